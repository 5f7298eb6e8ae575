#pragma once
// A serial device through QSerialPort, with what Qt leaves to termios: any
// integer speed, the driver's queue, low latency, exclusive use.

#include "serial/bytelink.h"

#include <QSerialPort>

namespace holvar {

class PortLink final : public ByteLink {
    Q_OBJECT
public:
    explicit PortLink(QObject *parent = nullptr);

    bool open(const QString &path, int baud) override;
    void close() override { m_port.close(); }
    bool isOpen() const override { return m_port.isOpen(); }
    int baud() const override { return m_baud; }
    bool setBaud(int baud) override;
    void drain() override;
    qint64 write(const QByteArray &bytes) override { return m_port.write(bytes); }
    void flush() override { m_port.flush(); }
    QByteArray readAll() override { return m_port.readAll(); }
    qint64 pendingOutput() const override;
    void discardOutput() override;
    bool lowLatency() const override { return m_lowLatency; }
    QString inUse() const override { return m_inUse; }
    QString errorString() const override { return m_port.errorString(); }

private:
    void onError(QSerialPort::SerialPortError error);
    bool deviceGone() const;
    void askLowLatency();

    QSerialPort m_port;
    int m_baud = 9600;
    bool m_lowLatency = false;
    QString m_inUse;
};

} // namespace holvar
