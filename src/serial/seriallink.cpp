#include "serial/seriallink.h"

#include "serial/linerate.h"

#include "platform/eventwait.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "serial/portholder.h"

#include <QFileInfo>

#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>

namespace holvar {

namespace {
constexpr qint64 kPortBufferSize = 4096;
// A line that takes no byte at all for this long is held, not slow.
constexpr qint64 kStallNs = 1'000'000'000;

// Notices a line that takes no byte at all for kStallNs: the bytes waiting
// to leave never get fewer.
class StallWatch {
public:
    StallWatch(qint64 pending, qint64 nowNs) : m_pending(pending), m_movedAtNs(nowNs) {}
    bool held(qint64 pending, qint64 nowNs)
    {
        if (pending == 0 || pending < m_pending)
            m_movedAtNs = nowNs;
        m_pending = pending;
        return nowNs - m_movedAtNs >= kStallNs;
    }

private:
    qint64 m_pending;
    qint64 m_movedAtNs;
};

int advance(int16_t index)
{
    return index >= kRxRingSize - 1 ? 0 : index + 1;
}
} // namespace

void rxStore(LinkState &link, uint8_t byte)
{
    // A full ring overwrites its oldest byte and stays full.
    link.RxRing[size_t(link.RxWriteIndex)] = byte;
    if (link.RxCount < kRxRingSize)
        ++link.RxCount;
    link.RxWriteIndex = int16_t(advance(link.RxWriteIndex));
}

bool rxTake(LinkState &link, uint8_t &byte)
{
    if (link.RxCount <= 0)
        return false;
    byte = link.RxRing[size_t(link.RxReadIndex)];
    --link.RxCount;
    link.RxReadIndex = int16_t(advance(link.RxReadIndex));
    return true;
}

SerialLink::SerialLink(AppContext &ctx, QObject *parent) : QObject(parent), m_ctx(ctx)
{
    m_ctx.serial = this;
    m_port.setObjectName(QStringLiteral("Comm1"));
    m_timer.setObjectName(QStringLiteral("Timer1"));
    m_timer.setInterval(20);
    m_timer.setTimerType(Qt::PreciseTimer);

    m_lineClock.start();
    m_paceTimer.setSingleShot(true);
    m_paceTimer.setTimerType(Qt::PreciseTimer);

    connect(&m_timer, &QTimer::timeout, this, &SerialLink::Timer1_Timer);
    connect(&m_port, &QSerialPort::readyRead, this, &SerialLink::HandleCommEvent);
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialLink::onError);
    m_timer.start();
}

SerialLink::~SerialLink()
{
    if (m_ctx.serial == this)
        m_ctx.serial = nullptr;
}

void SerialLink::configurePort()
{
    bool ok = false;
    const int index = m_ctx.link.PortIndex.trimmed().toInt(&ok);
    m_portPath = ok && index >= 0 && index < int(m_ctx.link.PortPaths.size())
        ? m_ctx.link.PortPaths[size_t(index)]
        : QString();
    if (!m_portPath.isEmpty())
        m_port.setPortName(m_portPath);
    m_ctx.link.SpeedRefused = false;
    m_port.setFlowControl(QSerialPort::HardwareControl);
    m_port.setReadBufferSize(kPortBufferSize);
}

uint8_t SerialLink::choosePort(const PortChoice &choice)
{
    if (m_port.isOpen())
        m_port.close();
    m_ctx.link.PortIndex = choice.index;
    m_ctx.link.PortPaths = choice.paths;
    configurePort();
    return OpenPort(QStringLiteral("9600"));
}

uint8_t SerialLink::OpenPort(const QString &speed)
{
    if (m_port.isOpen()) {
        waitLineQuiet();
        m_port.close();
    }
    bool speedOk = false;
    const int baud = speed.trimmed().toInt(&speedOk);
    if (speedOk && baud > 0) {
        m_port.setBaudRate(baud);
        m_lineBaud = baud;
    }
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);

    m_lossPending = false;
    m_portInUse.clear();
    // What the closing left unsent is gone: the new line starts free.
    m_lineFreeAtNs = m_lineClock.nsecsElapsed();
    // The lock file is named after the device itself, so a link to it (a
    // by-id name) and the device's own name take the same lock.
    if (!m_portPath.isEmpty()) {
        const QString device = QFileInfo(m_portPath).canonicalFilePath();
        m_port.setPortName(device.isEmpty() ? m_portPath : device);
    }
    const bool opened =
        speedOk && baud > 0 && !m_portPath.isEmpty() && m_port.open(QIODevice::ReadWrite);
    // Qt reports a device another program holds (its lock file, or the
    // device opened for one user only) as a permission error.
    if (!opened && m_port.error() == QSerialPort::PermissionError) {
        if (const auto holder = findPortHolder(m_portPath))
            m_portInUse = portInUseText(m_portPath, *holder);
    }
    if (opened) {
        // No second opener, whatever name it uses and whether or not it
        // looks for lock files (root is let through by the kernel).
        ::ioctl(int(m_port.handle()), TIOCEXCL);
        // A pseudo-terminal has no modem lines and refuses this; the port
        // stays usable all the same.
        m_port.setDataTerminalReady(true);
        m_port.clearError();
        m_lost = false;
        askLowLatency();
    }
    if (!opened) {
        QString text = messages::kPortMissing;
        if (!m_portInUse.isEmpty())
            text += QStringLiteral("\n\n") + m_portInUse;
        m_ctx.platform.messageBox({text, kAppTitle, MsgIcon::None, MsgButtons::Ok});
        return 1;
    }
    return 0;
}

bool SerialLink::setLineSpeed(int baud)
{
    if (!m_port.isOpen() || baud <= 0)
        return false;
    if (pendingOutput() > 0 || m_lineClock.nsecsElapsed() < m_lineFreeAtNs) {
        if (!waitOutputDrained() || m_ctx.link.CancelFlag)
            discardOutput();
    }
    const int fd = int(m_port.handle());
    ::tcdrain(fd);
    // A driver may take a speed and set the nearest it can make: what it
    // reports afterwards decides.
    const auto runsAt = [fd, baud] {
        const int got = lineRate(fd);
        return got > 0 && std::abs(got - baud) * 100 <= baud;
    };
    const int before = lineRate(fd);
    bool set = m_port.setBaudRate(baud) && runsAt();
    if (!set)
        set = setLineRate(fd, baud) && runsAt();
    if (!set) {
        if (before > 0 && !setLineRate(fd, before))
            m_port.setBaudRate(m_lineBaud);
        m_port.clearError();
        return false;
    }
    m_lineBaud = baud;
    m_lineFreeAtNs = m_lineClock.nsecsElapsed();
    return true;
}

// A USB adapter holds what it receives until its latency timer runs out (16
// ms by default) unless the driver asks it to hand each byte on at once.
// Drivers without the mode (a pseudo-terminal, some adapters) refuse, and
// the port works as before: the README tells what a user can do then.
void SerialLink::askLowLatency()
{
    m_lowLatency = false;
    const int fd = int(m_port.handle());
    serial_struct info{};
    if (fd < 0 || ::ioctl(fd, TIOCGSERIAL, &info) != 0)
        return;
    if (!(info.flags & ASYNC_LOW_LATENCY)) {
        info.flags |= ASYNC_LOW_LATENCY;
        if (::ioctl(fd, TIOCSSERIAL, &info) != 0 || ::ioctl(fd, TIOCGSERIAL, &info) != 0)
            return;
    }
    m_lowLatency = (info.flags & ASYNC_LOW_LATENCY) != 0;
}

void SerialLink::ClearRxRing()
{
    m_ctx.link.RxCount = 0;
    m_ctx.link.RxReadIndex = 0;
    m_ctx.link.RxWriteIndex = 0;
}

void SerialLink::HandleCommEvent()
{
    QString S;
    while (m_port.bytesAvailable() > 0) {
        QByteArray chunk = m_port.read(m_port.bytesAvailable());
        if (chunk.isEmpty())
            break;
        received(chunk);
        S.reserve(S.size() + chunk.size());
        for (const char c : chunk) {
            const auto b = uint8_t(c);
            rxStore(m_ctx.link, b);
            if (b != 0)
                S.append(QChar(b));   // single-byte code = Latin-1
        }
    }
    if (m_ctx.link.TermActive == 255 && m_sink && !S.isEmpty())
        m_sink(S);
}

void SerialLink::discardOutput()
{
    if (!m_port.isOpen())
        return;
    m_port.clear(QSerialPort::Output);
    ::tcflush(int(m_port.handle()), TCOFLUSH);
    m_lineFreeAtNs = m_lineClock.nsecsElapsed();
}

bool SerialLink::writeBytes(const QByteArray &bytes)
{
    if (!m_port.isOpen() || m_lossPending)
        return false;
    m_lineFreeAtNs = std::max(m_lineClock.nsecsElapsed(), m_lineFreeAtNs) + bytes.size() * charTimeNs();
    return m_port.write(bytes) == bytes.size();
}

void SerialLink::setTerminalSink(std::function<void(const QString &)> displayTermText)
{
    m_sink = std::move(displayTermText);
}

bool SerialLink::deviceGone() const
{
    // A hung-up terminal (adapter pulled, pseudo-terminal peer closed) polls
    // as HUP/ERR; a mere read hiccup does not.
    pollfd p {int(m_port.handle()), POLLIN, 0};
    if (p.fd < 0)
        return false;
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

void SerialLink::onError(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
        // A device that went away shows up as any of these (a hung-up pty
        // reads end-of-file, which the port reports with a stale errno)
        // while the port still says it is open. Close it outside this
        // signal, which fires from inside the port's own notifier.
        if (m_port.isOpen() && !m_lossPending
            && (error == QSerialPort::ResourceError || deviceGone())) {
            m_lossPending = true;
            QMetaObject::invokeMethod(this, &SerialLink::closeLostPort, Qt::QueuedConnection);
        } else if (error == QSerialPort::WriteError && !m_lossPending) {
            m_writeError = m_port.errorString();
        }
        break;
    default:
        break;   // modem-line refusals, framing and the like change nothing
    }
}

void SerialLink::closeLostPort()
{
    if (!m_lossPending)
        return;   // reopened meanwhile
    m_lossPending = false;
    m_port.close();
    m_lost = true;
    ++m_lostCount;
    emit portLost();
    m_ctx.platform.message(
        tr("Serial port %1 is no longer available and has been closed.\n"
           "Reconnect it, then select the port again in Options.")
            .arg(m_portPath),
        MsgIcon::Exclamation);
}

void SerialLink::Timer1_Timer()
{
    ++m_ctx.link.TimerCount;
}

SerialLink::Wait SerialLink::waitByte()
{
    LinkState &link = m_ctx.link;
    const int lostAtStart = m_lostCount;
    const bool wasLost = m_lost;
    link.TimerCount = 0;
    // A byte already in the ring is taken at once: the yield sleeps until
    // the next event, which would cost a tick per byte of a burst.
    if (rxTake(link, link.RxByte))
        return Wait::Byte;
    for (;;) {
        yieldToEvents();
        if (rxTake(link, link.RxByte))
            return Wait::Byte;
        // A port that went away ends the wait, with its own message only.
        if (m_lossPending)
            closeLostPort();
        if (m_lostCount != lostAtStart || wasLost)
            return Wait::Stopped;
        if (link.TimerCount > link.TimeoutTicks)
            return Wait::Quiet;
        if (link.CancelFlag)
            return Wait::Stopped;
    }
}

uint8_t SerialLink::GetByte()
{
    switch (waitByte()) {
    case Wait::Byte:
        return 0;
    case Wait::Quiet:
        m_ctx.platform.messageBox({messages::kTimeout, QStringLiteral("ERROR"), MsgIcon::Critical, MsgButtons::Ok});
        return 1;
    case Wait::Stopped:
        break;
    }
    return 1;
}

bool SerialLink::takeByteQuietly() { return waitByte() == Wait::Byte; }

qint64 SerialLink::charTimeNs() const
{
    // Start bit, 8 data bits, stop bit.
    return 10'000'000'000LL / std::max<qint64>(1, m_lineBaud);
}

// The output buffer counts as empty once all but the bytes in the
// transmitter have gone (lineSlackNs: their wire time): the bytes Qt holds,
// the kernel's queue, and the wire time of what was written before.
bool SerialLink::outputDrained(qint64 lineSlackNs) const
{
    if (!m_port.isOpen() || m_lossPending || !m_writeError.isEmpty())
        return true;
    if (m_port.bytesToWrite() > 0)
        return false;
    int queued = 0;
    if (::ioctl(int(m_port.handle()), TIOCOUTQ, &queued) == 0 && queued > 0)
        return false;
    return m_lineClock.nsecsElapsed() >= m_lineFreeAtNs - lineSlackNs;
}

// Bytes written but not yet on the wire: Qt's buffer and the kernel's queue.
qint64 SerialLink::pendingOutput() const
{
    if (!m_port.isOpen())
        return 0;
    int queued = 0;
    if (::ioctl(int(m_port.handle()), TIOCOUTQ, &queued) != 0)
        queued = 0;
    return m_port.bytesToWrite() + queued;
}

// Waits for the output to drain, or Cancel. False when the line took not one
// byte for a second: flow control holds the output (CTS never comes), and
// waiting longer would wait for ever.
bool SerialLink::waitOutputDrained()
{
    const LinkState &link = m_ctx.link;
    // A UART takes the next byte into its holding register while the one
    // before shifts out: two bytes may still be on their way. The PC wakes
    // to whole milliseconds, and one byte's time (1.04 ms at 9600 baud)
    // would leave gaps on the line.
    const qint64 slackNs = 2 * charTimeNs();
    StallWatch watch(pendingOutput(), m_lineClock.nsecsElapsed());
    while (!outputDrained(slackNs) && !link.CancelFlag) {
        const qint64 nowNs = m_lineClock.nsecsElapsed();
        if (watch.held(pendingOutput(), nowNs))
            return false;
        // Nothing signals a draining line: wake when it should be free, and
        // at least every tick to see whether it moved.
        const qint64 leftNs = m_lineFreeAtNs - slackNs - nowNs;
        m_paceTimer.start(int(std::clamp<qint64>((leftNs + 999'999) / 1'000'000, 1, 20)));
        yieldToEvents();
    }
    return true;
}

// One message for a held line; what it holds is dropped, so that nothing
// leaves later, in the middle of another conversation.
void SerialLink::reportStall()
{
    ++m_stallCount;
    m_port.clear(QSerialPort::Output);
    m_lineFreeAtNs = m_lineClock.nsecsElapsed();
    m_ctx.platform.messageBox(
        {tr("The serial port has not sent a byte for a second, so the transfer has stopped.\n\n"
            "The port waits for the board's CTS line (hardware handshaking). Most likely the cable "
            "or USB adapter does not connect CTS, or the board does not drive it: use a cable "
            "with RTS/CTS wired through, or loop RTS to CTS at the board's connector."),
         QStringLiteral("ERROR"), MsgIcon::Critical, MsgButtons::Ok});
}

// Closing the port puts the line back to the settings found at opening and
// the next opening sets new ones: a byte still on its way would leave at the
// wrong speed. Wait for the last one to clear the wire, then a tick more for
// buffers the PC cannot see (a USB adapter's, a pseudo-terminal's hand-over).
// It ends on Cancel, and when the line has taken nothing for a second (the
// bytes are then dropped with the closing: a held line never clears).
void SerialLink::waitLineQuiet()
{
    constexpr qint64 kSettleNs = 20'000'000;
    StallWatch watch(pendingOutput(), m_lineClock.nsecsElapsed());
    while (!outputDrained(-kSettleNs) && !m_ctx.link.CancelFlag) {
        const qint64 nowNs = m_lineClock.nsecsElapsed();
        if (watch.held(pendingOutput(), nowNs)) {
            m_port.clear(QSerialPort::Output);
            return;
        }
        const qint64 leftNs = m_lineFreeAtNs + kSettleNs - nowNs;
        m_paceTimer.start(int(std::clamp<qint64>((leftNs + 999'999) / 1'000'000, 1, 20)));
        yieldToEvents();
    }
}

uint8_t SerialLink::SendByte(uint8_t lsbyte)
{
    const LinkState &link = m_ctx.link;
    if (!m_port.isOpen())
        return 1;
    const int lostAtStart = m_lostCount;
    m_writeError.clear();
    bool moving = waitOutputDrained();
    // Once cancelled nothing more goes out: a loader left mid-command would
    // take the next byte as data (a cancelled EEPROM program, then Read,
    // would otherwise write the command byte into the EEPROM).
    if (link.CancelFlag)
        return 1;

    if (moving && m_port.isOpen() && !m_lossPending && m_writeError.isEmpty()) {
        const char byte = char(lsbyte);
        if (m_port.write(&byte, 1) != 1 && m_writeError.isEmpty())
            m_writeError = m_port.errorString();
        m_port.flush();
        m_lineFreeAtNs = std::max(m_lineClock.nsecsElapsed(), m_lineFreeAtNs) + charTimeNs();
        // Let the byte leave the PC before the caller reads the answer.
        moving = waitOutputDrained();
    }

    if (m_lossPending)
        closeLostPort();
    if (m_lostCount != lostAtStart || !m_port.isOpen())
        return 1;
    if (!moving) {
        reportStall();
        return 1;
    }
    if (!m_writeError.isEmpty()) {
        m_ctx.platform.message(m_writeError, MsgIcon::Exclamation);
        m_writeError.clear();
        return 1;
    }
    return link.CancelFlag ? 1 : 0;
}

uint8_t SerialLink::SendWord(int32_t lsword)
{
    if (SendByte(uint8_t((lsword & 0xFF00) / 256)) == 1)
        return 1;
    return SendByte(uint8_t(lsword & 0xFF));
}

uint8_t SerialLink::SendEEPCommand(uint8_t code)
{
    if (m_ctx.link.LoaderMidCommand) {
        // The command would be programmed into the EEPROM as data.
        m_ctx.platform.messageBox(
            {tr("The board is still inside the EEPROM programming that stopped, and would take "
                "anything sent now for EEPROM data.\n\nClose this window, reset the board and "
                "open the EEPROM utilities again."),
             QStringLiteral("ERROR"), MsgIcon::Critical, MsgButtons::Ok});
        return 1;
    }
    if (SendByte(0xB6) == 1)
        return 1;
    return SendByte(code) == 1 ? 1 : 0;
}

void SerialLink::WaitFor(int16_t waittime)
{
    // Cancel ends it too: every wait inside a transfer answers the button.
    m_ctx.link.TimerCount = 0;
    while (m_ctx.link.TimerCount <= waittime && !m_ctx.link.CancelFlag)
        yieldToEvents();
}

SerialLink::Paced SerialLink::writePaced(const QByteArray &bytes, QString &error, int stallMs)
{
    // A loss seen but not yet handled gets its own message only.
    if (m_lossPending) {
        closeLostPort();
        return Paced::Closed;
    }
    if (!m_port.isOpen()) {
        error = tr("The serial port is not open.");
        return Paced::Failed;
    }
    const int lostAtStart = m_lostCount;
    m_writeError.clear();
    if (!writeBytes(bytes)) {
        error = m_port.errorString();
        return Paced::Failed;
    }
    // A line held back (flow control, a stuck device) takes no byte; one
    // that takes any keeps the wait going, however slowly.
    QElapsedTimer still;
    still.start();
    qint64 held = pendingOutput();
    while (!outputDrained(charTimeNs())) {
        const qint64 nowHeld = pendingOutput();
        if (nowHeld == 0 || nowHeld < held) {
            held = nowHeld;
            still.restart();
        } else if (still.hasExpired(stallMs)) {
            m_port.clear(QSerialPort::Output);
            m_lineFreeAtNs = m_lineClock.nsecsElapsed();   // the dropped bytes never leave
            error = tr("The serial port has accepted no data for %1 seconds.")
                        .arg(double(stallMs) / 1000.0);
            return Paced::Failed;
        }
        // Bytes still held past their reckoned time leave no sooner than
        // their own wire time: no need to look before then.
        const qint64 leftNs = std::max(m_lineFreeAtNs - charTimeNs() - m_lineClock.nsecsElapsed(),
                                       nowHeld * charTimeNs());
        m_paceTimer.start(int(std::clamp<qint64>((leftNs + 999'999) / 1'000'000, 1, 20)));
        yieldToEvents();
    }
    if (m_lossPending)
        closeLostPort();
    if (m_lostCount != lostAtStart || !m_port.isOpen())
        return Paced::Closed;
    if (!m_writeError.isEmpty()) {
        error = m_writeError;
        m_writeError.clear();
        return Paced::Failed;
    }
    return Paced::Sent;
}

} // namespace holvar
