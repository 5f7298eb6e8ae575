#include "boardinprocess.h"

#include "board.h"
#include "linefaults.h"
#include "platform/eventwait.h"
#include "serial/seriallink.h"
#include "statefiles.h"

#include <QCoreApplication>
#include <cmath>
#include <deque>

namespace holvar::test {

namespace {
constexpr int64_t kNsPerE = 500;            // E = 2 MHz
constexpr int64_t kTickNs = 20'000'000;     // Timer1
constexpr int64_t kPumpSliceNs = 2'000'000; // a busy board's step while nobody waits
constexpr int64_t kSettleLimitNs = 60'000'000'000;

std::optional<unsigned> hexValue(const QString &text, unsigned max)
{
    bool ok = false;
    const unsigned v = text.trimmed().toUInt(&ok, 16);
    return ok && v <= max ? std::optional<unsigned>(v) : std::nullopt;
}
} // namespace

// The PC's end of the line, as the board sees it.
class InProcessBoard::Host final : public vb::HostPort {
public:
    std::deque<uint8_t> toBoard;
    QByteArray toPc;       // delivered, for the PC to read
    QByteArray held;       // kept back by "hold"
    int holdAfter = -1;    // bytes the PC still gets before the hold; -1: none
    bool pcOpen = false;
    int pcBaud = 9600;     // the speed the line runs at
    int askedBaud = 9600;  // the speed the PC set on its end
    int rateLimit = 0;     // "maxrate": an adapter that makes no faster rate
    bool changed = false;
    quint64 taken = 0;
    vb::LineFaults faults;   // "noise", "seed"

    void setSpeed(int baud)
    {
        askedBaud = baud;
        if (rateLimit <= 0 || baud <= rateLimit)
            pcBaud = baud;   // beyond the limit the line keeps its speed
        changed = true;
    }
    std::optional<Char> take() override
    {
        for (;;) {
            if (toBoard.empty())
                return std::nullopt;
            uint8_t v = toBoard.front();
            toBoard.pop_front();
            ++taken;
            const vb::LineFaults::Fault fault = faults.apply(vb::LineFaults::ToBoard, v);
            if (fault != vb::LineFaults::Fault::Drop)
                return Char{v, format(), fault == vb::LineFaults::Fault::Framing};
        }
    }
    vb::LineFormat format() override
    {
        vb::LineFormat f;
        f.bitTime = vb::bitTimeOf(pcBaud);
        return f;
    }
    void deliver(uint8_t v) override
    {
        if (!pcOpen)
            return;   // nobody listens: lost, as on the wire
        switch (faults.apply(vb::LineFaults::ToPc, v)) {
        case vb::LineFaults::Fault::Drop:
            return;
        case vb::LineFaults::Fault::Framing:
            v = 0x00;   // what a serial driver hands on for a broken frame
            break;
        default:
            break;
        }
        if (holdAfter == 0) {
            held.append(char(v));
            return;
        }
        if (holdAfter > 0)
            --holdAfter;
        toPc.append(char(v));
    }
    int baud() override { return pcBaud; }
    bool lineChanged() override { return std::exchange(changed, false); }
};

// What SerialLink talks through.
class InProcessBoard::Device final : public ByteLink {
public:
    explicit Device(InProcessBoard &board) : m_board(&board) {}
    ~Device() override
    {
        if (m_board) {
            m_board->m_device = nullptr;
            m_board->m_ctx = nullptr;
            m_board->m_host->pcOpen = false;
        }
    }
    void detach() { m_board = nullptr; }

    bool open(const QString &path, int baud) override
    {
        if (!m_board || path != m_board->linkPath() || !m_board->m_board) {
            m_error = QStringLiteral("No such file or directory");
            return false;
        }
        Host &h = *m_board->m_host;
        h.pcOpen = true;
        h.toPc.clear();
        h.setSpeed(baud);
        m_error.clear();
        m_board->kick();
        return true;
    }
    void close() override
    {
        if (!m_board)
            return;
        m_board->m_host->pcOpen = false;
        m_board->m_host->toBoard.clear();
    }
    bool isOpen() const override { return m_board && m_board->m_host->pcOpen; }
    int baud() const override { return m_board ? m_board->m_host->askedBaud : 0; }
    bool setBaud(int baud) override
    {
        if (!isOpen())
            return false;
        m_board->m_host->setSpeed(baud);
        m_board->kick();
        return true;
    }
    void drain() override {}
    qint64 write(const QByteArray &bytes) override
    {
        if (!isOpen())
            return -1;
        for (const char c : bytes)
            m_board->m_host->toBoard.push_back(uint8_t(c));
        m_board->kick();
        return bytes.size();
    }
    QByteArray readAll() override { return m_board ? std::exchange(m_board->m_host->toPc, {}) : QByteArray(); }
    qint64 pendingOutput() const override { return isOpen() ? qint64(m_board->m_host->toBoard.size()) : 0; }
    void discardOutput() override
    {
        if (m_board)
            m_board->m_host->toBoard.clear();
    }
    bool lowLatency() const override { return true; }
    QString errorString() const override { return m_error; }

    void announce() { emit readyRead(); }

private:
    InProcessBoard *m_board;
    QString m_error;
};

InProcessBoard::InProcessBoard() : m_host(std::make_unique<Host>())
{
    m_pump.setInterval(0);
    QObject::connect(&m_pump, &QTimer::timeout, [this] { pump(); });
}

InProcessBoard::~InProcessBoard()
{
    if (m_device)
        m_device->detach();
    if (m_ctx && m_ctx->clock == this)
        m_ctx->clock = nullptr;
}

void InProcessBoard::setCode(const QByteArray &bytes) { m_code = bytes; }
void InProcessBoard::setEeprom(const QByteArray &bytes) { m_eeprom = bytes; }
void InProcessBoard::setConfig(quint8 value) { m_config = value; }

bool InProcessBoard::start(Mode mode, const QStringList &options)
{
    const auto part = vb::chipByName(chip().toStdString());
    if (!part) {
        m_error = QStringLiteral("no chip %1").arg(chip());
        return false;
    }
    vb::BoardOptions o;
    o.chip = *part;
    o.jumper = mode == Mode::Boot ? vb::Jumper::Boot : vb::Jumper::Run;
    vb::NvState state(vb::chipFacts(*part));
    std::copy_n(m_code.constData(), std::min<qsizetype>(m_code.size(), qsizetype(state.code.size())), state.code.begin());
    std::copy_n(m_eeprom.constData(), std::min<qsizetype>(m_eeprom.size(), qsizetype(state.eeprom.size())),
                state.eeprom.begin());
    if (m_config)
        state.config = *m_config;
    m_board = std::make_unique<vb::Board>(m_host.get(), o);
    vb::applyState(*m_board, state);
    for (int i = 0; i < options.size(); ++i) {
        const QString &opt = options[i];
        const QString arg = i + 1 < options.size() ? options[i + 1] : QString();
        bool ok = false;
        if (opt == QLatin1String("--rom-blind")) {
            ok = command(QStringLiteral("romblind on"));
        } else if (opt == QLatin1String("--max-rate")) {
            ok = command(QStringLiteral("maxrate ") + arg);
            ++i;
        } else if (opt == QLatin1String("--reserved") || opt == QLatin1String("--rom-fail")
                   || opt == QLatin1String("--eep-fail")) {
            m_board->powerOn();   // the EEPROM's place follows CONFIG
            ok = command(opt.mid(2).remove(QLatin1Char('-')) + QLatin1Char(' ') + arg);
            ++i;
        }
        if (!ok) {
            m_error = QStringLiteral("option refused: %1 %2").arg(opt, arg);
            return false;
        }
    }
    m_board->powerOn();
    m_powered = true;
    m_standStillNs = m_nowNs;
    return true;
}

std::unique_ptr<ByteLink> InProcessBoard::device(AppContext &ctx)
{
    if (m_device)
        m_device->detach();
    ctx.clock = this;
    m_ctx = &ctx;
    auto d = std::make_unique<Device>(*this);
    m_device = d.get();
    return d;
}

std::unique_ptr<SerialLink> InProcessBoard::link(AppContext &ctx)
{
    auto d = device(ctx);
    return std::make_unique<SerialLink>(ctx, std::move(d));
}

vb::Board &InProcessBoard::board() { return *m_board; }

bool InProcessBoard::command(const QString &raw)
{
    if (!m_board)
        return false;
    const QString line = raw.trimmed();
    const QString arg = line.section(QLatin1Char(' '), 1);
    bool ok = true;
    if (line == QLatin1String("reset")) {
        ok = m_powered;
        if (ok)
            m_board->reset();
    } else if (line == QLatin1String("power off") || line == QLatin1String("power on")) {
        const bool on = line.endsWith(QLatin1String("on"));
        if (on && !m_powered) {
            m_board->internalRam().fill(0);
            m_board->externalRam().fill(0);
            m_board->powerOn();
            m_standStillNs = m_nowNs - int64_t(m_board->now()) * kNsPerE;
        }
        m_powered = on;
    } else if (line == QLatin1String("mode boot") || line == QLatin1String("mode run")) {
        m_board->setJumper(line.endsWith(QLatin1String("boot")) ? vb::Jumper::Boot : vb::Jumper::Run);
    } else if (line == QLatin1String("hold off")) {
        m_host->holdAfter = -1;
        m_host->toPc += std::exchange(m_host->held, {});
        if (!m_host->toPc.isEmpty() && m_device)
            QMetaObject::invokeMethod(m_device, [this] { deliverToPc(); }, Qt::QueuedConnection);
    } else if (line.startsWith(QLatin1String("hold "))) {
        const int n = arg.toInt(&ok);
        ok = ok && n >= 0;
        if (ok)
            m_host->holdAfter = n;
    } else if (line == QLatin1String("romblind on") || line == QLatin1String("romblind off")) {
        m_board->codeMemory().setBlindLoad(line.endsWith(QLatin1String("on")));
    } else if (line == QLatin1String("romfail off")) {
        m_board->codeMemory().setFailingPage();
    } else if (line.startsWith(QLatin1String("romfail "))) {
        const auto a = hexValue(arg, 0xFFFF);
        ok = a && *a >= 0x8000;
        if (ok)
            m_board->codeMemory().setFailingPage(uint16_t(*a));
    } else if (line == QLatin1String("eepfail off")) {
        m_board->eeprom().setFailingCell();
    } else if (line.startsWith(QLatin1String("eepfail "))) {
        const vb::InternalEeprom &e = m_board->eeprom();
        const uint16_t base = vb::eepromBase(m_board->chip(), e.configLatch());
        const auto a = hexValue(arg, 0xFFFF);
        ok = a && *a >= base && *a < base + e.size();
        if (ok)
            m_board->eeprom().setFailingCell(uint16_t(*a - base));
    } else if (line.startsWith(QLatin1String("noise "))) {
        // A fraction, or a percentage: "noise 0.002", "noise 0.2%".
        const bool percent = arg.endsWith(QLatin1Char('%'));
        const double rate = (percent ? arg.chopped(1) : arg).toDouble(&ok) / (percent ? 100.0 : 1.0);
        ok = ok && rate >= 0 && rate <= 1;
        if (ok)
            m_host->faults.setRate(rate);
    } else if (line == QLatin1String("maxrate off")) {
        m_host->rateLimit = 0;
    } else if (line.startsWith(QLatin1String("maxrate "))) {
        const int baud = arg.toInt(&ok);
        ok = ok && baud >= 50;
        if (ok)
            m_host->rateLimit = baud;
    } else if (line.startsWith(QLatin1String("seed "))) {
        const qulonglong seed = arg.toULongLong(&ok);
        if (ok)
            m_host->faults.setSeed(seed);
    } else if (line.startsWith(QLatin1String("reserved "))) {
        const auto v = hexValue(arg, 0xFF);
        ok = bool(v);
        if (ok)
            m_board->setReservedValue(uint8_t(*v));
    } else {
        ok = false;
    }
    kick();
    return ok;
}

bool InProcessBoard::failRomPage(std::optional<quint16> address)
{
    return command(address ? QStringLiteral("romfail %1").arg(*address, 0, 16) : QStringLiteral("romfail off"));
}

void InProcessBoard::tick()
{
    // Timer1 on this clock: one call for each 20 ms that passed.
    while (m_nowNs >= m_nextTickNs) {
        m_nextTickNs += kTickNs;
        if (m_ctx && m_ctx->serial)
            m_ctx->serial->Timer1_Timer();
    }
}

void InProcessBoard::advance(int64_t targetNs)
{
    while (m_nowNs < targetNs && m_host->toPc.isEmpty()) {
        vb::Board &b = *m_board;
        if (!m_powered) {
            // What the PC sends to a board that is off is lost, as on the wire.
            m_host->toBoard.clear();
            m_host->changed = false;
        }
        if (!m_powered || (m_host->toBoard.empty() && !b.sending() && b.idle())) {
            // Nothing happens until the PC sends: the board stands still.
            m_standStillNs += targetNs - m_nowNs;
            m_nowNs = targetNs;
            break;
        }
        b.serviceHost();
        uint64_t until = uint64_t((targetNs - m_standStillNs + kNsPerE - 1) / kNsPerE);
        until = std::min(until, std::max(b.nextDelivery(), b.now() + 1));
        const uint64_t before = b.now();
        b.run(until);
        if (b.now() == before && !b.hostDue())
            b.run(before + 1);
        m_nowNs = std::max(m_nowNs, m_standStillNs + int64_t(b.now()) * kNsPerE);
    }
}

void InProcessBoard::deliverToPc()
{
    if (m_device && !m_host->toPc.isEmpty()) {
        ++m_deliveries;
        m_device->announce();
    }
    // What nobody reads is lost, as on a line with no listener.
    m_host->toPc.clear();
}

void InProcessBoard::yieldUntil(int64_t wakeNs)
{
    // What the PC has to do first (a click, a scripted answer), then the
    // board's time up to the wake, the next tick or a byte for the PC.
    // An answer held back stops the clock: no wait can time out before the
    // test has done what it holds the answer for (a Cancel, say).
    if (m_eachWait)
        m_eachWait();
    if (!m_host->held.isEmpty()) {
        yieldToEvents();
        return;
    }
    const quint64 delivered = m_deliveries;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    if (m_deliveries != delivered)
        return;   // the PC has bytes to look at first
    if (!m_board) {
        m_nowNs = std::min(wakeNs, m_nextTickNs);
    } else {
        advance(std::min(wakeNs, m_nextTickNs));
    }
    tick();
    deliverToPc();
}

void InProcessBoard::pump()
{
    if (!m_board || !m_powered
        || (m_host->toBoard.empty() && !m_board->sending() && m_board->idle() && m_host->toPc.isEmpty())) {
        m_pump.stop();
        return;
    }
    advance(m_nowNs + kPumpSliceNs);
    tick();
    deliverToPc();
}

void InProcessBoard::kick()
{
    if (!m_pump.isActive())
        m_pump.start();
}

bool InProcessBoard::settle()
{
    if (!m_board)
        return false;
    const int64_t limit = m_nowNs + kSettleLimitNs;
    while (m_nowNs < limit) {
        const bool quiet = !m_powered
            || (m_host->toBoard.empty() && !m_board->sending() && m_board->idle() && !m_board->bootCounting());
        if (quiet)
            return true;
        advance(std::min(limit, m_nowNs + kPumpSliceNs));
        tick();
        deliverToPc();
    }
    return false;
}

QByteArray InProcessBoard::codeMemory()
{
    if (!m_board)
        return {};
    const vb::NvState s = vb::captureState(*m_board);
    return QByteArray(reinterpret_cast<const char *>(s.code.data()), int(s.code.size()));
}

QByteArray InProcessBoard::eeprom()
{
    if (!m_board)
        return {};
    const vb::NvState s = vb::captureState(*m_board);
    return QByteArray(reinterpret_cast<const char *>(s.eeprom.data()), int(s.eeprom.size()));
}

int InProcessBoard::config()
{
    return m_board ? int(vb::captureState(*m_board).config) : -1;
}

QMap<QString, quint64> InProcessBoard::stats()
{
    QMap<QString, quint64> map;
    if (!m_board)
        return map;
    for (const QString &pair : QString::fromStdString(vb::formatStats(m_board->stats())).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const int eq = pair.indexOf(QLatin1Char('='));
        if (eq > 0)
            map.insert(pair.left(eq), pair.mid(eq + 1).toULongLong());
    }
    const auto faults = [this](vb::LineFaults::Direction d) {
        const auto &c = m_host->faults.counts(d);
        return quint64(c.flips + c.drops + c.framing);
    };
    map.insert(QStringLiteral("line_faults_rx"), faults(vb::LineFaults::ToBoard));
    map.insert(QStringLiteral("line_faults_tx"), faults(vb::LineFaults::ToPc));
    return map;
}

quint64 InProcessBoard::bytesFromPc() const { return m_host->taken; }

int InProcessBoard::chipBaud() const
{
    return m_board ? int(std::lround(vb::kEClockHz / m_board->sci().bitTime())) : 0;
}

QByteArray InProcessBoard::peek(quint16 address, int count)
{
    QByteArray out;
    if (!m_board)
        return out;
    for (int i = 0; i < count; ++i)
        out.append(char(m_board->peek(uint16_t(address + i))));
    return out;
}

} // namespace holvar::test
