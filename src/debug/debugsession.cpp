/*
 * Attaches a debugger to a virtual board and keeps a local copy of its registers and memory for a
 * window to show. attach() asks the control socket for a port, connects the remote-protocol client
 * there, and ends in a first stop once registers and the code around PC are read. Run commands go
 * out through resumeBoard(); the stop reply comes back to onStop(), which reads registers, then
 * memory, and only then announces the halt. Requests are asynchronous, so each next step sits in
 * the callback of the one before. User and temporary breakpoints are separate lists that share one
 * breakpoint on the board per address. Failures and detach() both end in teardown().
 */
#include "debug/debugsession.h"

#include "debug/rspclient.h"

#include "disasm.h"

#include <QDir>
#include <QHash>
#include <QLocalSocket>
#include <QMap>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <vector>

namespace holvar {

namespace {

// While the board runs, what the window shows is read again at most this often.
constexpr int kPollMs = 100;
// The board answers on its channel and port at once; past this it is stuck.
constexpr int kAttachLimitMs = 10000;
// The answer to "debug" is one short line.
constexpr qint64 kControlLimit = 4096;
// The code read around PC at each stop, for the disassembly.
constexpr int kCodeBefore = 64;
constexpr int kCodeAfter = 192;
// Bytes in one memory packet: 2048 hex digits, well inside the board's 4096.
constexpr int kChunk = 1024;
// Register widths in hex digits, in `g` order: A B X Y SP PC CCR.
constexpr int kRegisterDigits[] = {2, 2, 4, 4, 4, 4, 2};

// `digits` is a minimum width, not a limit: hex(0x1f, 4) gives "001f" and hex(0x1f) gives "1f".
QByteArray hex(uint value, int digits = 0)
{
    return QByteArray::number(value, 16).rightJustified(digits, '0');
}

// The whole text must be hex digits. Eight of them fill 32 bits, so the shift below cannot lose
// any; empty text gives nothing rather than zero.
std::optional<uint> parseHex(const QByteArray &text)
{
    if (text.isEmpty() || text.size() > 8)
        return std::nullopt;
    uint v = 0;
    for (const char c : text) {
        const int d = hexDigit(c);
        if (d < 0)
            return std::nullopt;
        v = v << 4 | uint(d);
    }
    return v;
}

// The length is an int because a range over the whole address space, 0x10000 bytes, would not fit
// in 16 bits.
struct Range {
    quint16 start = 0;
    int length = 0;
};

} // namespace

// 22 is the sum of kRegisterDigits, so every mid() below finds its full field: A at digit 0, B at
// 2, X at 4, Y at 8, SP at 12, PC at 16 and CCR at 20. The field widths also make the narrowing
// casts lossless.
std::optional<CpuRegisters> CpuRegisters::parse(const QByteArray &hex)
{
    if (hex.size() != 22)
        return std::nullopt;
    uint v[7] = {};
    int at = 0;
    for (int i = 0; i < 7; ++i) {
        const std::optional<uint> field = parseHex(hex.mid(at, kRegisterDigits[i]));
        if (!field)
            return std::nullopt;
        v[i] = *field;
        at += kRegisterDigits[i];
    }
    CpuRegisters r;
    r.a = quint8(v[0]);
    r.b = quint8(v[1]);
    r.x = quint16(v[2]);
    r.y = quint16(v[3]);
    r.sp = quint16(v[4]);
    r.pc = quint16(v[5]);
    r.ccr = quint8(v[6]);
    return r;
}

// "S05" gives Step, and "T05watch:0040;" gives Watch with address 0x0040. An X reply other than
// "X0f", a W reply and anything malformed stay Unknown; onStop() looks at the first letter itself
// to tell the ones that end the session.
StopEvent StopEvent::parse(const QByteArray &reply)
{
    StopEvent e;
    e.kind = Kind::Unknown;
    if (reply == "X0f") {
        e.kind = Kind::PowerOff;
        return e;
    }
    if (reply.size() < 3 || (reply[0] != 'T' && reply[0] != 'S'))
        return e;
    // Bad digits become 0, which no case takes, so the kind stays Unknown.
    switch (parseHex(reply.mid(1, 2)).value_or(0)) {
    case 0x02: e.kind = Kind::Halted; break;
    case 0x04: e.kind = Kind::Illegal; break;
    case 0x0e: e.kind = Kind::Watchdog; break;
    case 0x05: {
        // Step is the default for signal 5; a pair below may refine it. The empty piece after the
        // last ';' has an empty key and changes nothing.
        e.kind = Kind::Step;
        // T05 with "key:value;" pairs telling a breakpoint or a watchpoint.
        for (const QByteArray &pair : reply.mid(3).split(';')) {
            const qsizetype colon = pair.indexOf(':');
            const QByteArray key = pair.left(colon);
            const std::optional<uint> at = parseHex(pair.mid(colon + 1));
            if (key == "swbreak" || key == "hwbreak")
                e.kind = Kind::Breakpoint;
            else if ((key == "watch" || key == "rwatch" || key == "awatch") && at && *at <= 0xFFFF) {
                // Both "rwatch" and "awatch" are told as ReadWatch. An address missing or above
                // 0xFFFF fails the test above and leaves the kind as it was.
                e.kind = key == "watch" ? Kind::Watch : Kind::ReadWatch;
                e.address = quint16(*at);
            }
        }
        break;
    }
    default: break;
    }
    return e;
}

QString StopEvent::text() const
{
    // Padded to four digits and upper case: 0x40 reads "$0040", 0xb600 reads "$B600".
    const QString at = QStringLiteral("$%1").arg(address, 4, 16, QLatin1Char('0')).toUpper();
    switch (kind) {
    case Kind::Halted: return QStringLiteral("Halted");
    case Kind::Step: return QStringLiteral("Step");
    case Kind::Breakpoint: return QStringLiteral("Breakpoint");
    case Kind::Watch: return QStringLiteral("Write to %1").arg(at);
    case Kind::ReadWatch: return QStringLiteral("Read of %1").arg(at);
    case Kind::Illegal: return QStringLiteral("Illegal opcode");
    case Kind::Watchdog: return QStringLiteral("Watchdog reset");
    case Kind::PowerOff: return QStringLiteral("Power off");
    case Kind::Unknown: break;
    }
    return QStringLiteral("Stopped");
}

// `state` and `awaitingStop` differ for a while at each stop: once the stop reply is in,
// awaitingStop is false, yet state stays Running until registers and memory have been read. Code
// that needs the copies to match the CPU must test for Halted.
struct DebugSession::Impl {
    explicit Impl(DebugSession &session) : q(session) {}

    DebugSession &q;
    State state = State::Detached;
    StopEvent lastStop;
    // `previous` is what `registers` held before the last command that set the board going.
    CpuRegisters registers, previous;
    std::vector<quint8> memory = std::vector<quint8>(0x10000);
    // Tells which bytes of `memory` have really been read. It is cleared at each new connection
    // and by runFree().
    std::vector<bool> known = std::vector<bool>(0x10000);
    QMap<int, Range> watches;
    int nextWatch = 1;
    struct Breakpoint {
        quint16 address;
        // Empty for a breakpoint set at an address where no line's code starts; setLineMap() then
        // leaves it at its address.
        std::optional<SourceLine> line;
    };
    QList<Breakpoint> breakpoints;
    // Set for a step over, a run to or Build and Run's first stop; gone at
    // the next stop.
    QList<quint16> temporary;
    // A step over a call: it ends at the return, back at this stack depth.
    struct Over {
        quint16 returnTo;
        quint16 sp;
    };
    std::optional<Over> over;
    LineMap lineMap;
    // The sources as they were when the line map came: an edit since moves
    // a breakpoint's line with its text.
    QHash<QString, QStringList> sources;

    QLocalSocket control;
    QByteArray controlIn;
    bool askingPort = false;
    RspClient rsp;
    bool awaitingStop = false; // a c or s went out, its stop reply not in yet
    // Set by runFree() when a stop is in but not yet announced; stoppedHere() then runs on instead
    // of announcing it.
    bool runOnAtStop = false;
    QTimer poll;
    // A round of poll requests is out and its last answer has not come.
    bool polling = false;
    QTimer attachLimit;
    bool changePending = false;

    void markChanged();
    void teardown();
    void fail(const QString &message);
    void onControlAnswer(const QString &line);
    void onConnected();
    void onLost(const QString &why);
    void onStop(const QByteArray &reply);
    void stoppedHere(const StopEvent &why);
    void resumeBoard(const QByteArray &packet);
    void runOn();
    void pollRunning();
    void stepOverAtPc();

    qsizetype indexOfBreakpoint(quint16 address) const;
    // To be asked before adding to a list and after removing from one, so that the board is told
    // only when the first holder of an address comes or the last one goes.
    bool onBoard(quint16 address) const { return indexOfBreakpoint(address) >= 0 || temporary.contains(address); }
    void boardBreakpoint(quint16 address, bool on);
    void setUserBreakpoint(quint16 address, const std::optional<SourceLine> &line, bool on);
    void addTemporary(quint16 address);
    void clearTemporary();

    Range codeAroundPc() const;
    QList<Range> watchedRanges() const;
    void readRegisters(std::function<void()> then);
    void readRanges(const QList<Range> &ranges, std::function<void()> then);
    void store(quint16 start, int length, const QByteArray &hexBytes);
};

void DebugSession::Impl::markChanged()
{
    if (changePending)
        return;
    changePending = true;
    QMetaObject::invokeMethod(
        &q,
        [this] {
            // Cleared before the signal, so a change made by a slot queues another changed()
            // instead of being swallowed.
            changePending = false;
            emit q.changed();
        },
        Qt::QueuedConnection);
}

// Everything of the connection goes; the user's breakpoints and the line
// map stay for the next attach.
void DebugSession::Impl::teardown()
{
    // Cleared first: the control socket's error handler is queued and tests this flag when it
    // runs, so a late error does not fail a session already torn down.
    askingPort = false;
    control.abort();
    rsp.close();
    poll.stop();
    attachLimit.stop();
    temporary.clear();
    over.reset();
    // A `polling` left true would make pollRunning() return at once in the next session.
    awaitingStop = runOnAtStop = polling = false;
    state = State::Detached;
    markChanged();
}

void DebugSession::Impl::fail(const QString &message)
{
    // Before the signal, so that a slot of failed() finds the session Detached and may call
    // attach() again.
    teardown();
    emit q.failed(message);
}

// One answer is all the channel is needed for, so it is closed here. "debug 4711" leads to a
// connection on port 4711; other text, port 0, a number too large for toUInt() (which gives 0) and
// one such as 70000 all fail.
void DebugSession::Impl::onControlAnswer(const QString &line)
{
    askingPort = false;
    control.abort();
    static const QRegularExpression kPort(QStringLiteral("^debug (\\d+)$"));
    const QRegularExpressionMatch m = kPort.match(line);
    const uint port = m.hasMatch() ? m.captured(1).toUInt() : 0;
    if (port == 0 || port > 0xFFFF) {
        fail(QStringLiteral("The virtual board did not open its debug port: it answered \"%1\".").arg(line));
        return;
    }
    rsp.connectTo(quint16(port));
}

void DebugSession::Impl::onConnected()
{
    // The breakpoints kept from before go out ahead of the first reads, so they are on the board
    // before anything can resume it. Registers must be read before memory, because PC decides
    // which code range is asked for.
    rsp.request("QStartNoAckMode");
    for (const Breakpoint &b : std::as_const(breakpoints))
        boardBreakpoint(b.address, true);
    std::fill(known.begin(), known.end(), false);
    readRegisters([this] {
        // At the first stop nothing counts as changed.
        previous = registers;
        readRanges(QList<Range>{codeAroundPc()} + watchedRanges(), [this] {
            attachLimit.stop();
            stoppedHere(StopEvent{});
        });
    });
}

void DebugSession::Impl::onLost(const QString &why)
{
    // State leaves Attaching only at the first stop, so a connection lost before that is reported
    // as a refusal.
    if (state == State::Attaching)
        fail(QStringLiteral("The virtual board's debug port refused the debugger (%1): is another debugger "
                            "attached to it?")
                 .arg(why));
    else
        fail(QStringLiteral("The connection to the virtual board's debug port was lost (%1).").arg(why));
}

// Replies starting with X or W end the session without a read. For others the register answer
// comes first, since the decisions below depend on the new PC and SP.
void DebugSession::Impl::onStop(const QByteArray &reply)
{
    const StopEvent why = StopEvent::parse(reply);
    if (reply.startsWith('X') || reply.startsWith('W')) {
        // Set before fail(), which leaves it alone, so lastStop() can still tell the reason after
        // the detach.
        lastStop = why;
        fail(why.kind == StopEvent::Kind::PowerOff
                 ? QStringLiteral("The virtual board was switched off; the debugger let go of it.")
                 : QStringLiteral("The virtual board ended the debug session (%1).").arg(QString::fromLatin1(reply)));
        return;
    }
    // From here halt() sends no interrupt and a poll tick does nothing, although state is still
    // Running.
    awaitingStop = false;
    poll.stop();
    readRegisters([this, why] {
        StopEvent told = why;
        const bool atTemporary = why.kind == StopEvent::Kind::Breakpoint && temporary.contains(registers.pc);
        // The stack grows downward, so a lower SP means a deeper call. With SP $00FF at the
        // stepped call, a recursive call from the same place returns with, say, $00FD and the
        // board goes on; the stop with $00FF ends the step. The temporary breakpoint and
        // `previous` are kept for it.
        if (atTemporary && over && registers.pc == over->returnTo && registers.sp < over->sp) {
            // The call came back to itself deeper down: on to its own return.
            resumeBoard("c");
            poll.start();
            return;
        }
        if (atTemporary && over && registers.pc == over->returnTo)
            told.kind = StopEvent::Kind::Step; // even on a breakpoint of the user's: the step ended there
        // Any other stop drops the step over or run to as well, even if it came before its target.
        over.reset();
        clearTemporary();
        readRanges(QList<Range>{codeAroundPc()} + watchedRanges(), [this, told] { stoppedHere(told); });
    });
}

void DebugSession::Impl::stoppedHere(const StopEvent &why)
{
    // The board is halted but nobody is told: state stays Running and neither stopped() nor
    // lastStop changes.
    if (runOnAtStop) {
        runOnAtStop = false;
        runOn();
        return;
    }
    // State and reason are set before stopped() goes out, so a slot may query the session or
    // resume it directly.
    state = State::Halted;
    lastStop = why;
    emit q.stopped(why);
    markChanged();
}

// The answer to this packet is the stop reply, which arrives through the stopReply signal and not
// through a callback. Callers save `previous` first and start the poll timer themselves if they
// want one.
void DebugSession::Impl::resumeBoard(const QByteArray &packet)
{
    awaitingStop = true;
    state = State::Running;
    rsp.send(packet);
    markChanged();
}

// Runs with a request behind the c: its answer tells that the board took it.
void DebugSession::Impl::runOn()
{
    previous = registers;
    resumeBoard("c");
    poll.start();
    // The empty callback still leaves the new registers stored, and the open request keeps busy()
    // true until the board has answered.
    readRegisters([] {});
}

void DebugSession::Impl::pollRunning()
{
    // A tick is skipped while the last round is unanswered, so a slow board does not gather a
    // growing queue of requests.
    if (polling || !awaitingStop)
        return;
    polling = true;
    readRegisters([this] {
        readRanges(watchedRanges(), [this] {
            polling = false;
            markChanged();
        });
    });
}

// Expects the bytes at PC to be in `memory`; stepOver() sees to that. A three-byte JSR at $B600
// puts a temporary breakpoint at $B603 and runs. SP is saved as it is before the call pushes its
// return address, which is the value the matching return restores.
void DebugSession::Impl::stepOverAtPc()
{
    const quint16 pc = registers.pc;
    const vb::Disassembly at = vb::disassemble([this](uint16_t a) { return memory[a]; }, pc);
    if (at.op != vb::Op::JSR && at.op != vb::Op::BSR) {
        q.step();
        return;
    }
    previous = registers;
    over = Over{quint16(pc + at.length), registers.sp};
    addTemporary(over->returnTo);
    resumeBoard("c");
    poll.start();
}

qsizetype DebugSession::Impl::indexOfBreakpoint(quint16 address) const
{
    for (qsizetype i = 0; i < breakpoints.size(); ++i)
        if (breakpoints[i].address == address)
            return i;
    return -1;
}

// Sends "Z0,b600,1" to set and "z0,b600,1" to remove. Without a connection nothing is sent;
// onConnected() sends the whole user list later.
void DebugSession::Impl::boardBreakpoint(quint16 address, bool on)
{
    if (rsp.isConnected())
        rsp.request((on ? "Z0," : "z0,") + hex(address) + ",1");
}

// Keeps one entry per address. Setting an existing one again only updates its line, and only when
// a line is given; removing one that is not there changes no breakpoint.
void DebugSession::Impl::setUserBreakpoint(quint16 address, const std::optional<SourceLine> &line, bool on)
{
    const qsizetype i = indexOfBreakpoint(address);
    if (on && i >= 0) {
        if (line)
            breakpoints[i].line = line;
    } else if (on) {
        // Asked before the append, after which onBoard() would be true in any case.
        const bool there = onBoard(address);
        breakpoints.append({address, line});
        if (!there)
            boardBreakpoint(address, true);
    } else if (i >= 0) {
        breakpoints.removeAt(i);
        // A temporary breakpoint at the same address still needs the one on the board.
        if (!onBoard(address))
            boardBreakpoint(address, false);
    }
    markChanged();
}

void DebugSession::Impl::addTemporary(quint16 address)
{
    if (temporary.contains(address))
        return;
    const bool there = onBoard(address);
    temporary.append(address);
    if (!there)
        boardBreakpoint(address, true);
}

void DebugSession::Impl::clearTemporary()
{
    // The list is emptied first, so onBoard() below sees the user's breakpoints alone and those
    // stay set.
    const QList<quint16> gone = std::exchange(temporary, {});
    for (const quint16 address : gone)
        if (!onBoard(address))
            boardBreakpoint(address, false);
}

// PC $B600 gives 256 bytes from $B5C0. At the edges the range is cut, not wrapped: PC $0010 gives
// 208 bytes from 0, and PC $FFF0 gives 80 bytes from $FFB0.
Range DebugSession::Impl::codeAroundPc() const
{
    const int from = std::max(0, int(registers.pc) - kCodeBefore);
    return {quint16(from), std::min(0x10000, int(registers.pc) + kCodeAfter) - from};
}

QList<Range> DebugSession::Impl::watchedRanges() const
{
    return watches.values();
}

void DebugSession::Impl::readRegisters(std::function<void()> then)
{
    rsp.request("g", [this, then = std::move(then)](const QByteArray &answer) {
        if (const std::optional<CpuRegisters> r = CpuRegisters::parse(answer))
            registers = *r;
        // Runs after a malformed answer too, with the old registers kept; otherwise a stop would
        // never be announced.
        then();
    });
}

// Each range in packets the board takes; `then` after the last answer.
void DebugSession::Impl::readRanges(const QList<Range> &ranges, std::function<void()> then)
{
    // 2500 bytes from $1000 become 1024 at $1000, 1024 at $1400 and 452 at $1800. A range of
    // length 0 adds no packet, and the end is cut at 0x10000.
    QList<Range> chunks;
    for (const Range &r : ranges) {
        const int end = std::min(0x10000, int(r.start) + r.length);
        for (int at = r.start; at < end; at += kChunk)
            chunks.append({quint16(at), std::min(kChunk, end - at)});
    }
    if (chunks.isEmpty()) {
        // With nothing to read, `then` runs before this function returns, not later as in the
        // other case.
        then();
        return;
    }
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        const Range c = chunks[i];
        // Only the last packet carries the continuation, which counts on answers coming in the
        // order of the requests.
        const bool last = i == chunks.size() - 1;
        rsp.request("m" + hex(c.start) + ',' + hex(uint(c.length)), [this, c, last, then](const QByteArray &answer) {
            store(c.start, c.length, answer);
            if (last)
                then();
        });
    }
}

// Callers keep start + length within 0x10000. "E01" has an odd number of characters and so can
// never match 2 * length. A bad digit ends the loop, with the bytes before it already stored.
void DebugSession::Impl::store(quint16 start, int length, const QByteArray &hexBytes)
{
    if (hexBytes.size() != 2 * length) // an error answer ("E01") keeps what was known
        return;
    for (int i = 0; i < length; ++i) {
        const int high = hexDigit(hexBytes[2 * i]), low = hexDigit(hexBytes[2 * i + 1]);
        if (high < 0 || low < 0)
            return;
        memory[size_t(start + i)] = quint8(high << 4 | low);
        known[size_t(start + i)] = true;
    }
}

DebugSession::DebugSession(QObject *parent) : QObject(parent), d(std::make_unique<Impl>(*this))
{
    d->poll.setInterval(kPollMs);
    d->attachLimit.setSingleShot(true);
    connect(&d->poll, &QTimer::timeout, this, [this] { d->pollRunning(); });
    connect(&d->attachLimit, &QTimer::timeout, this, [this] {
        d->fail(QStringLiteral("The virtual board did not let the debugger attach within %1 s.")
                    .arg(kAttachLimitMs / 1000));
    });
    connect(&d->control, &QLocalSocket::connected, this, [this] { d->control.write("debug\n"); });
    connect(&d->control, &QLocalSocket::readyRead, this, [this] {
        // The answer may come in pieces, so it is gathered until a line end shows up or the limit
        // is reached.
        d->controlIn += d->control.read(kControlLimit);
        const qsizetype nl = d->controlIn.indexOf('\n');
        if (d->askingPort && nl < 0 && d->controlIn.size() >= kControlLimit)
            return d->fail(QStringLiteral("The virtual board's control channel answered with no line end."));
        if (d->askingPort && nl >= 0)
            d->onControlAnswer(QString::fromUtf8(d->controlIn.left(nl)));
    });
    // Queued: a path with no socket fails inside connectToServer, and
    // attach() tells nothing before it returns.
    connect(
        &d->control, &QLocalSocket::errorOccurred, this,
        [this] {
            // Once the port is known or the attempt given up, what happens to this socket no
            // longer matters.
            if (d->askingPort)
                d->fail(QStringLiteral("The virtual board's control channel %1 cannot be reached (%2).")
                            .arg(d->control.serverName(), d->control.errorString()));
        },
        Qt::QueuedConnection);
    connect(&d->rsp, &RspClient::connected, this, [this] { d->onConnected(); });
    connect(&d->rsp, &RspClient::stopReply, this, [this](const QByteArray &reply) { d->onStop(reply); });
    connect(&d->rsp, &RspClient::lost, this, [this](const QString &why) { d->onLost(why); });
}

DebugSession::~DebugSession()
{
    // teardown() is not used here, since it would queue a changed() for an object that is going
    // away.
    if (d->rsp.isConnected())
        d->rsp.close("D");
    // Sockets closing with the session tell it nothing.
    d->control.disconnect(this);
    d->rsp.disconnect(this);
}

void DebugSession::attach(const QString &controlPath)
{
    if (d->state != State::Detached)
        return;
    d->state = State::Attaching;
    d->markChanged();
    // One limit covers the whole way: control answer, connection and first reads. onConnected()
    // stops it when those are done.
    d->attachLimit.start(kAttachLimitMs);
    d->controlIn.clear();
    // Must be set before connectToServer(): an error from it is reported only while this flag is
    // true.
    d->askingPort = true;
    d->control.abort();
    d->control.connectToServer(controlPath);
}

void DebugSession::detach()
{
    if (d->state == State::Detached)
        return;
    // While still asking for the port there is no connection to send "D" on, and teardown() alone
    // gives up the attempt.
    if (d->rsp.isConnected())
        d->rsp.close("D");
    d->teardown();
}

DebugSession::State DebugSession::state() const
{
    return d->state;
}

StopEvent DebugSession::lastStop() const
{
    return d->lastStop;
}

const CpuRegisters &DebugSession::registers() const
{
    return d->registers;
}

const CpuRegisters &DebugSession::previousRegisters() const
{
    return d->previous;
}

void DebugSession::setRegister(int index, quint16 value)
{
    if (!halted() || index < 0 || index > 6)
        return;
    const int digits = kRegisterDigits[index];
    // An 8-bit register takes the low byte: 0x1234 written to A becomes 0x34.
    const quint16 v = digits == 2 ? quint16(value & 0xFF) : value;
    // PC set to $B600 goes out as "P5=b600". The local copy changes only after "OK", so a refused
    // write leaves the old value showing.
    d->rsp.request("P" + hex(uint(index)) + '=' + hex(v, digits), [this, index, v](const QByteArray &answer) {
        if (answer != "OK")
            return;
        CpuRegisters &r = d->registers;
        // The null entries stand for the 8-bit registers 0, 1 and 6, which the branches below take
        // first; the range check at the top keeps the index inside the table.
        quint16 *const wide[] = {nullptr, nullptr, &r.x, &r.y, &r.sp, &r.pc, nullptr};
        if (index == 0)
            r.a = quint8(v);
        else if (index == 1)
            r.b = quint8(v);
        else if (index == 6)
            r.ccr = quint8(v);
        else
            *wide[index] = v;
        if (index == 5) // the disassembly follows PC
            d->readRanges({d->codeAroundPc()}, [this] { d->markChanged(); });
        d->markChanged();
    });
}

std::optional<quint8> DebugSession::byteAt(quint16 address) const
{
    if (!d->known[address])
        return std::nullopt;
    return d->memory[address];
}

int DebugSession::watch(quint16 start, int length)
{
    const int handle = d->nextWatch++;
    // Cut at the end of memory: 32 bytes from $FFF0 become 16. A negative length becomes 0 and
    // reads nothing.
    d->watches.insert(handle, {start, std::clamp(length, 0, 0x10000 - int(start))});
    // In other states the next poll or stop reads the range, as it is now in `watches`.
    if (halted())
        d->readRanges({d->watches.value(handle)}, [this] { d->markChanged(); });
    return handle;
}

void DebugSession::unwatch(int handle)
{
    // Only later reads leave the range out; bytes already read stay known to byteAt().
    d->watches.remove(handle);
}

void DebugSession::writeMemory(quint16 address, const QByteArray &bytes)
{
    if (!halted())
        return;
    // Bytes that would go past $FFFF are dropped and do not wrap to address 0.
    const int end = std::min(0x10000, int(address) + int(bytes.size()));
    for (int at = address; at < end; at += kChunk) {
        const QByteArray part = bytes.mid(at - address, std::min(kChunk, end - at));
        const quint16 start = quint16(at);
        d->rsp.request("M" + hex(start) + ',' + hex(uint(part.size())) + ':' + part.toHex(),
                       [this, start, part](const QByteArray &answer) {
                           if (answer != "OK")
                               return;
                           // Each packet is stored on its own "OK", so if one is refused, the
                           // others still show as written.
                           d->store(start, int(part.size()), part.toHex());
                           d->markChanged();
                       });
    }
}

void DebugSession::resume()
{
    if (!halted())
        return;
    d->previous = d->registers;
    d->resumeBoard("c");
    d->poll.start();
}

void DebugSession::halt()
{
    if (d->state == State::Running && d->awaitingStop)
        d->rsp.interrupt();
}

void DebugSession::step()
{
    if (!halted())
        return;
    d->previous = d->registers;
    // No poll timer for a single instruction: its stop reply brings registers and memory anyway.
    d->resumeBoard("s");
}

void DebugSession::stepOver()
{
    if (!halted())
        return;
    const quint16 pc = d->registers.pc;
    // The longest instruction has 5 bytes.
    bool known = true;
    // The cast wraps the address, which keeps the index inside `known` when PC is near $FFFF.
    for (int i = 0; i < 5; ++i)
        known = known && d->known[quint16(pc + i)];
    if (known) {
        d->stepOverAtPc();
        return;
    }
    d->readRanges({{pc, 5}}, [this] {
        // The read takes time and the board may have been resumed or detached meanwhile.
        if (halted())
            d->stepOverAtPc();
    });
}

void DebugSession::runTo(quint16 address)
{
    if (!halted())
        return;
    d->previous = d->registers;
    // `over` stays empty, so the first arrival at the address ends the run at whatever stack
    // depth.
    d->addTemporary(address);
    d->resumeBoard("c");
    d->poll.start();
}

void DebugSession::setBreakpoint(quint16 address, bool on)
{
    // At the start of a line's code it is that line's, and moves with it.
    std::optional<SourceLine> line;
    // Elsewhere the breakpoint gets no line and stays at its address when the line map changes.
    if (d->lineMap.startsLine(address))
        line = d->lineMap.lineAt(address);
    d->setUserBreakpoint(address, line, on);
}

QList<quint16> DebugSession::breakpoints() const
{
    QList<quint16> addresses;
    for (const Impl::Breakpoint &b : d->breakpoints)
        addresses.append(b.address);
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}

bool DebugSession::setBreakpointAt(const SourceLine &line, bool on)
{
    // Breakpoints set here keep their path in this form, so the comparison below must use it too.
    const SourceLine clean{QDir::cleanPath(line.file), line.line};
    if (!on) {
        // Looked up by line first, so a breakpoint can be removed even when the present map has no
        // code for its line. Failing that, the code below removes whatever breakpoint is at the
        // line's address.
        for (const Impl::Breakpoint &b : std::as_const(d->breakpoints))
            if (b.line == clean) {
                d->setUserBreakpoint(b.address, std::nullopt, false);
                // The loop must end here, because the removal has changed the list it walks.
                return true;
            }
    }
    const std::optional<quint16> address = d->lineMap.addressOf(clean);
    if (!address)
        return false;
    d->setUserBreakpoint(*address, clean, on);
    return true;
}

void DebugSession::setLineMap(const LineMap &map)
{
    if (map == d->lineMap)
        return; // the same build: its lines are where they were
    d->lineMap = map;
    // `sources` is kept, so the next map with lines can still follow them from the text last
    // known.
    if (map.isEmpty()) { // nothing known of the lines: no better place for them
        d->markChanged();
        return;
    }
    QHash<QString, QStringList> sources;
    for (const QString &file : map.files())
        if (const std::optional<QStringList> lines = readSourceLines(file))
            sources.insert(file, *lines);
    const QList<Impl::Breakpoint> old = std::exchange(d->breakpoints, {});
    for (Impl::Breakpoint b : old) {
        std::optional<quint16> address = b.address;
        if (b.line && d->sources.contains(b.line->file) && sources.contains(b.line->file))
            b.line->line = followLine(d->sources[b.line->file], sources[b.line->file], b.line->line);
        // No address means that the line made no code, and the breakpoint is dropped below.
        if (b.line)
            address = map.addressOf(*b.line);
        // Two breakpoints that land on one address become one; the earlier in the list wins.
        if (address && d->indexOfBreakpoint(*address) < 0)
            d->breakpoints.append({*address, b.line});
    }
    // Replaced only now, since the loop above compares the old text with the new.
    d->sources = sources;
    // The board's breakpoints follow: those gone first, then the new ones.
    for (const Impl::Breakpoint &b : old)
        if (!d->onBoard(b.address))
            d->boardBreakpoint(b.address, false);
    // An address that had a user or temporary breakpoint before is already set on the board and
    // gets no second packet.
    for (const Impl::Breakpoint &b : std::as_const(d->breakpoints)) {
        const bool had = std::any_of(old.begin(), old.end(), [&b](const Impl::Breakpoint &o) { return o.address == b.address; });
        if (!had && !d->temporary.contains(b.address))
            d->boardBreakpoint(b.address, true);
    }
    d->markChanged();
}

const LineMap &DebugSession::lineMap() const
{
    return d->lineMap;
}

void DebugSession::runFree()
{
    if (d->state == State::Detached || d->state == State::Attaching)
        return;
    // Done before the state is looked at: a stop whose registers are still on their way then finds
    // no temporary breakpoint and goes straight on to stoppedHere().
    d->over.reset();
    d->clearTemporary();
    std::fill(d->known.begin(), d->known.end(), false);
    // Three cases: halted, so run now; stop reply in but not announced, so run on when it would
    // be; really running, so nothing more to send.
    if (halted())
        d->runOn();
    else if (!d->awaitingStop)
        d->runOnAtStop = true; // stopped, its registers on their way
    d->markChanged();
}

void DebugSession::stopOnceAt(quint16 address)
{
    // Needs a connection but no particular state. Because onStop() clears the whole temporary
    // list, a stop elsewhere takes this breakpoint away too.
    if (d->rsp.isConnected())
        d->addTemporary(address);
}

bool DebugSession::busy() const
{
    return d->rsp.waiting() > 0;
}

} // namespace holvar
