#pragma once
// The one serial port (Comm1), its 20 ms tick (Timer1) and the byte
// primitives the board operations talk through. Everything runs on the UI
// thread; every wait yields through holvar::yieldUntil() and measures time
// on the context's clock.

#include "serial/bytelink.h"
#include "state/appcontext.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>

namespace holvar {

class SerialLink : public QObject {
    Q_OBJECT
public:
    // Sets ctx.serial = this. The device is a serial port unless given.
    // Timer1 runs on the wall clock; on a clock of a test's, that clock
    // calls Timer1_Timer itself.
    explicit SerialLink(AppContext &ctx, QObject *parent = nullptr);
    SerialLink(AppContext &ctx, std::unique_ptr<ByteLink> device, QObject *parent = nullptr);
    ~SerialLink() override;

    ByteLink &Comm1() { return *m_port; }
    QTimer &Timer1() { return m_timer; }

    // Fixed line configuration plus the device behind COM(PortIndex+1).
    // Takes effect at the next OpenPort; run again after PortIndex or
    // PortPaths change.
    void configurePort();
    // Options' OK: the port closed, `choice` taken as PortIndex and
    // PortPaths, and the port opened at 9600. OpenPort's result. A
    // released port stays released: reopenPort opens the one chosen.
    uint8_t choosePort(const PortChoice &choice);
    // (Re)opens at the speed given as text, 8N1, DTR on. 0 open, 1 failed
    // (the user has been told); a released port stays closed and says so.
    uint8_t OpenPort(const QString &speed);
    // File > Release Port: the device closed for another program to use,
    // and nothing opens it again but reopenPort. reopenPort is OpenPort at
    // 9600; on failure the port stays released.
    void releasePort();
    uint8_t reopenPort();
    bool released() const { return m_ctx.link.PortReleased; }
    // True, having told the user, when the port is released.
    bool saysReleased();
    // Moves the open port to `baud`, a speed beyond the standard ones too:
    // QSerialPort where it can, termios2 otherwise. True once the device
    // reports running within 1 % of it; false leaves the port as it was.
    // Virtual for a driver that refuses a speed, which no pseudo-terminal
    // does. What was written before goes out at the old speed first (or,
    // when the line holds it, goes nowhere): no tail at another speed.
    virtual bool setLineSpeed(int baud);
    // Drops what is written but not yet on the line: Qt's buffer and the
    // driver's queue.
    void discardOutput();
    void ClearRxRing();
    void HandleCommEvent();
    bool isOpen() const { return m_port->isOpen(); }
    // Bytes the terminal sends (key presses, Paste); false when the port is
    // closed or refused them. Virtual, as is received(), for a test's line
    // that spoils chosen bytes.
    virtual bool writeBytes(const QByteArray &bytes);
    // Text paced by the transmit buffer (Send file): hands the bytes to the
    // port, then waits, yielding, until the output buffer counts as empty.
    // Failed: `error` says why (port not open, a write error, or the line
    // took no byte for stallMs; what it still held is dropped). Closed: the
    // port went away (the user has been told) or was closed meanwhile.
    enum class Paced { Sent, Failed, Closed };
    Paced writePaced(const QByteArray &bytes, QString &error, int stallMs = 10000);
    // Where received text goes while TermActive is 255 (Term's DisplayTermText).
    void setTerminalSink(std::function<void(const QString &)> displayTermText);

    // Byte primitives: 0 done, 1 failed or cancelled.
    uint8_t GetByte();
    // GetByte without its message: true with RxByte taken; false once the
    // line has been quiet for TimeoutTicks, on Cancel or a lost port.
    bool takeByteQuietly();
    uint8_t SendByte(uint8_t lsbyte);
    uint8_t SendWord(int32_t lsword);
    uint8_t SendEEPCommand(uint8_t code);
    void WaitFor(int16_t waittime);
    void Timer1_Timer();

    // Device path the next OpenPort uses; empty when PortIndex names no port.
    QString portPath() const { return m_portPath; }
    // Why the last OpenPort failed when another program holds the device,
    // naming it where it can be found; empty otherwise.
    QString portInUse() const { return m_portInUse; }
    // Counts every loss of an open port (device gone, peer closed).
    int lostCount() const { return m_lostCount; }
    // Counts the sends stopped because the line took nothing for a second.
    int stallCount() const { return m_stallCount; }
    // The driver answers each received byte at once (ASYNC_LOW_LATENCY took
    // at the last opening); false where it refused, a pseudo-terminal say.
    bool lowLatency() const { return m_port->lowLatency(); }

signals:
    // The port went away while open and has been closed.
    void portLost();

protected:
    // What the port hands on, before the ring takes it.
    virtual void received(QByteArray &chunk) { Q_UNUSED(chunk); }

private:
    enum class Wait { Byte, Quiet, Stopped };
    Wait waitByte();
    void onGone();
    void closeLostPort();
    bool outputDrained(qint64 lineSlackNs) const;
    qint64 pendingOutput() const;
    bool waitOutputDrained();
    void reportStall();
    void waitLineQuiet();
    qint64 charTimeNs() const;
    qint64 now();

    AppContext &m_ctx;
    std::unique_ptr<ByteLink> m_port;
    QTimer m_timer;
    QString m_portPath;
    QString m_portInUse;
    std::function<void(const QString &)> m_sink;
    bool m_lossPending = false;   // ResourceError seen, close queued
    bool m_lost = false;          // lost and not reopened since
    int m_lostCount = 0;
    int m_stallCount = 0;
    QString m_writeError;         // error text reported while writing
    // Where the line is, on the context's clock: the kernel hands bytes on at
    // once (a pseudo-terminal never reports pending output), so the wire
    // time is reckoned here.
    qint64 m_lineFreeAtNs = 0;    // when the last byte written leaves the wire
    int m_lineBaud = 9600;        // what the line runs at, custom speeds included
};

// Receive ring rules on LinkState, shared by the handler and GetByte.
void rxStore(LinkState &link, uint8_t byte);
bool rxTake(LinkState &link, uint8_t &byte);

} // namespace holvar
