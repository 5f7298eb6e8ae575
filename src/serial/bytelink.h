#pragma once
// The device under SerialLink: a serial port (PortLink), or, in a test, a
// board running in the same process on the context's clock.

#include <QByteArray>
#include <QObject>
#include <QString>

namespace holvar {

class ByteLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Opens `path` at `baud`, 8N1 with hardware handshaking and DTR on, for
    // this program only. False: errorString() says why, and inUse() names
    // another program holding the device where one can be found.
    virtual bool open(const QString &path, int baud) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // The speed the line runs at.
    virtual int baud() const = 0;
    // Moves the open line to `baud`: true once it runs within 1 % of it;
    // false leaves it as it was.
    virtual bool setBaud(int baud) = 0;
    // Returns once the driver has put on the wire what it holds.
    virtual void drain() = 0;
    // Hands the bytes on; how many it took.
    virtual qint64 write(const QByteArray &bytes) = 0;
    // Moves what it can towards the wire without waiting.
    virtual void flush() {}
    virtual QByteArray readAll() = 0;
    // Written but not yet on the wire: the library's buffer and the driver's queue.
    virtual qint64 pendingOutput() const = 0;
    // Drops what is written but not yet on the wire.
    virtual void discardOutput() = 0;
    // The driver hands each received byte on at once.
    virtual bool lowLatency() const { return false; }
    virtual QString inUse() const { return {}; }
    virtual QString errorString() const = 0;

signals:
    void readyRead();
    // The device went away while open (adapter pulled, peer closed).
    void gone();
    // A write failed for another reason.
    void writeFailed(const QString &error);
};

} // namespace holvar
