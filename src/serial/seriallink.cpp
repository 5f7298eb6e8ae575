#include "serial/seriallink.h"

#include "platform/eventwait.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "serial/portlink.h"

#include <algorithm>

namespace holvar {

namespace {
// A line that takes no byte at all for this long is held, not slow.
constexpr qint64 kStallNs = 1'000'000'000;

// Notices a line that takes no byte at all for kStallNs: the bytes waiting
// to leave never get fewer. Its deadline moves on whenever they do.
class StallWatch {
public:
    StallWatch(qint64 pending, qint64 nowNs) : m_pending(pending), m_deadline{nowNs + kStallNs} {}
    void look(qint64 pending, qint64 nowNs)
    {
        if (pending == 0 || pending < m_pending)
            m_deadline.atNs = nowNs + kStallNs;
        m_pending = pending;
    }
    const Deadline &deadline() const { return m_deadline; }

private:
    qint64 m_pending;
    Deadline m_deadline;
};

// When a wait for the line looks again: at `dueNs`, at least a millisecond
// on and at most a tick.
qint64 nextLook(qint64 nowNs, qint64 dueNs)
{
    constexpr qint64 kMs = 1'000'000;
    return nowNs + std::clamp<qint64>((dueNs - nowNs + kMs - 1) / kMs, 1, 20) * kMs;
}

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

SerialLink::SerialLink(AppContext &ctx, QObject *parent) : SerialLink(ctx, std::make_unique<PortLink>(), parent) {}

SerialLink::SerialLink(AppContext &ctx, std::unique_ptr<ByteLink> device, QObject *parent)
    : QObject(parent), m_ctx(ctx), m_port(std::move(device))
{
    m_ctx.serial = this;
    m_port->setObjectName(QStringLiteral("Comm1"));
    m_timer.setObjectName(QStringLiteral("Timer1"));
    m_timer.setInterval(20);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_lineFreeAtNs = now();

    connect(&m_timer, &QTimer::timeout, this, &SerialLink::Timer1_Timer);
    connect(m_port.get(), &ByteLink::readyRead, this, &SerialLink::HandleCommEvent);
    connect(m_port.get(), &ByteLink::gone, this, &SerialLink::onGone);
    connect(m_port.get(), &ByteLink::writeFailed, this, [this](const QString &error) {
        if (!m_lossPending)
            m_writeError = error;
    });
    if (!m_ctx.clock)
        m_timer.start();
}

qint64 SerialLink::now() { return nowNs(m_ctx); }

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
    m_ctx.link.SpeedRefused = false;
}

uint8_t SerialLink::choosePort(const PortChoice &choice)
{
    if (m_port->isOpen())
        m_port->close();
    m_ctx.link.PortIndex = choice.index;
    m_ctx.link.PortPaths = choice.paths;
    configurePort();
    return released() ? 0 : OpenPort(QStringLiteral("9600"));
}

void SerialLink::releasePort()
{
    if (m_port->isOpen()) {
        waitLineQuiet();
        m_port->close();
    }
    m_lossPending = false;
    m_ctx.link.PortReleased = true;
}

uint8_t SerialLink::reopenPort()
{
    m_ctx.link.PortReleased = false;
    const uint8_t result = OpenPort(QStringLiteral("9600"));
    m_ctx.link.PortReleased = result != 0;
    return result;
}

bool SerialLink::saysReleased()
{
    if (released())
        m_ctx.platform.messageBox({messages::kPortReleased, kAppTitle, MsgIcon::None, MsgButtons::Ok});
    return released();
}

uint8_t SerialLink::OpenPort(const QString &speed)
{
    if (saysReleased())
        return 1;
    if (m_port->isOpen()) {
        waitLineQuiet();
        m_port->close();
    }
    bool speedOk = false;
    const int baud = speed.trimmed().toInt(&speedOk);
    if (speedOk && baud > 0)
        m_lineBaud = baud;

    m_lossPending = false;
    m_portInUse.clear();
    // What the closing left unsent is gone: the new line starts free.
    m_lineFreeAtNs = now();
    const bool opened = speedOk && baud > 0 && !m_portPath.isEmpty() && m_port->open(m_portPath, baud);
    if (opened)
        m_lost = false;
    else
        m_portInUse = m_port->inUse();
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
    if (!m_port->isOpen() || baud <= 0)
        return false;
    if (pendingOutput() > 0 || now() < m_lineFreeAtNs) {
        if (!waitOutputDrained() || m_ctx.link.CancelFlag)
            discardOutput();
    }
    m_port->drain();
    if (!m_port->setBaud(baud))
        return false;
    m_lineBaud = baud;
    m_lineFreeAtNs = now();
    return true;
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
    for (;;) {
        QByteArray chunk = m_port->readAll();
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
    if (!m_port->isOpen())
        return;
    m_port->discardOutput();
    m_lineFreeAtNs = now();
}

bool SerialLink::writeBytes(const QByteArray &bytes)
{
    if (!m_port->isOpen() || m_lossPending)
        return false;
    m_lineFreeAtNs = std::max(now(), m_lineFreeAtNs) + bytes.size() * charTimeNs();
    return m_port->write(bytes) == bytes.size();
}

void SerialLink::setTerminalSink(std::function<void(const QString &)> displayTermText)
{
    m_sink = std::move(displayTermText);
}

void SerialLink::onGone()
{
    // Closed outside this signal, which fires from inside the port's own
    // notifier.
    if (m_port->isOpen() && !m_lossPending) {
        m_lossPending = true;
        QMetaObject::invokeMethod(this, &SerialLink::closeLostPort, Qt::QueuedConnection);
    }
}

void SerialLink::closeLostPort()
{
    if (!m_lossPending)
        return;   // reopened meanwhile
    m_lossPending = false;
    m_port->close();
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
        yieldUntil(m_ctx);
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
    if (!m_port->isOpen() || m_lossPending || !m_writeError.isEmpty())
        return true;
    if (m_port->pendingOutput() > 0)
        return false;
    return nowNs(m_ctx) >= m_lineFreeAtNs - lineSlackNs;
}

// Bytes written but not yet on the wire: Qt's buffer and the kernel's queue.
qint64 SerialLink::pendingOutput() const
{
    return m_port->isOpen() ? m_port->pendingOutput() : 0;
}

// Waits for the output to drain, or Cancel. False when the line took not one
// byte for a second: flow control holds the output (CTS never comes), and
// waiting longer would wait for ever.
bool SerialLink::waitOutputDrained()
{
    // A UART takes the next byte into its holding register while the one
    // before shifts out: two bytes may still be on their way. The PC wakes
    // to whole milliseconds, and one byte's time (1.04 ms at 9600 baud)
    // would leave gaps on the line.
    const qint64 slackNs = 2 * charTimeNs();
    StallWatch watch(pendingOutput(), now());
    const auto drained = [&] {
        if (outputDrained(slackNs))
            return Look::done();
        const qint64 at = now();
        watch.look(pendingOutput(), at);
        // Nothing signals a draining line: look when it should be free, and
        // at least every tick to see whether it moved.
        return Look::notYet(nextLook(at, m_lineFreeAtNs - slackNs));
    };
    return waitUntil(m_ctx, drained, watch.deadline(), Stops().onCancel()) != WaitEnd::TimedOut;
}

// One message for a held line; what it holds is dropped, so that nothing
// leaves later, in the middle of another conversation.
void SerialLink::reportStall()
{
    ++m_stallCount;
    discardOutput();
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
    StallWatch watch(pendingOutput(), now());
    const auto quiet = [&] {
        if (outputDrained(-kSettleNs))
            return Look::done();
        const qint64 at = now();
        watch.look(pendingOutput(), at);
        return Look::notYet(nextLook(at, m_lineFreeAtNs + kSettleNs));
    };
    if (waitUntil(m_ctx, quiet, watch.deadline(), Stops().onCancel()) == WaitEnd::TimedOut)
        discardOutput();
}

uint8_t SerialLink::SendByte(uint8_t lsbyte)
{
    const LinkState &link = m_ctx.link;
    if (!m_port->isOpen())
        return 1;
    const int lostAtStart = m_lostCount;
    m_writeError.clear();
    bool moving = waitOutputDrained();
    // Once cancelled nothing more goes out: a loader left mid-command would
    // take the next byte as data (a cancelled EEPROM program, then Read,
    // would otherwise write the command byte into the EEPROM).
    if (link.CancelFlag)
        return 1;

    if (moving && m_port->isOpen() && !m_lossPending && m_writeError.isEmpty()) {
        if (m_port->write(QByteArray(1, char(lsbyte))) != 1 && m_writeError.isEmpty())
            m_writeError = m_port->errorString();
        m_port->flush();
        m_lineFreeAtNs = std::max(now(), m_lineFreeAtNs) + charTimeNs();
        // Let the byte leave the PC before the caller reads the answer.
        moving = waitOutputDrained();
    }

    if (m_lossPending)
        closeLostPort();
    if (m_lostCount != lostAtStart || !m_port->isOpen())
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
    const auto passed = [this, waittime] { return Look{m_ctx.link.TimerCount > waittime}; };
    waitUntil(m_ctx, passed, Deadline::none(), Stops().onCancel());
}

SerialLink::Paced SerialLink::writePaced(const QByteArray &bytes, QString &error, int stallMs)
{
    // A loss seen but not yet handled gets its own message only.
    if (m_lossPending) {
        closeLostPort();
        return Paced::Closed;
    }
    if (!m_port->isOpen()) {
        error = tr("The serial port is not open.");
        return Paced::Failed;
    }
    const int lostAtStart = m_lostCount;
    m_writeError.clear();
    if (!writeBytes(bytes)) {
        error = m_port->errorString();
        return Paced::Failed;
    }
    // A line held back (flow control, a stuck device) takes no byte; one
    // that takes any keeps the wait going, however slowly.
    const qint64 stallNs = qint64(stallMs) * 1'000'000;
    qint64 held = pendingOutput();
    Deadline stalled{now() + stallNs + 1};   // held for more than stallMs
    const auto sent = [&] {
        if (outputDrained(charTimeNs()))
            return Look::done();
        const qint64 at = now();
        const qint64 nowHeld = pendingOutput();
        if (nowHeld == 0 || nowHeld < held) {
            held = nowHeld;
            stalled.atNs = at + stallNs + 1;
        }
        // Bytes still held past their reckoned time leave no sooner than
        // their own wire time: no need to look before then.
        return Look::notYet(nextLook(at, std::max(m_lineFreeAtNs - charTimeNs(), at + nowHeld * charTimeNs())));
    };
    if (waitUntil(m_ctx, sent, stalled, Stops()) == WaitEnd::TimedOut) {
        discardOutput();   // the dropped bytes never leave
        error = tr("The serial port has accepted no data for %1 seconds.").arg(double(stallMs) / 1000.0);
        return Paced::Failed;
    }
    if (m_lossPending)
        closeLostPort();
    if (m_lostCount != lostAtStart || !m_port->isOpen())
        return Paced::Closed;
    if (!m_writeError.isEmpty()) {
        error = m_writeError;
        m_writeError.clear();
        return Paced::Failed;
    }
    return Paced::Sent;
}

} // namespace holvar
