// hc11-vboard: the virtual board served on a pseudo-terminal.
//
//   hc11-vboard --link PATH [--state DIR] [--chip a1|e1|e9|e2] [--mode boot|run] [--fast] [--panel]
//               [--debug PORT] ...
//
// The options and the commands on standard input are one table
// (commands.h); --help lists them. Standard output says "ready PTY" once the
// link exists, then answers each command with a line. The control channel
// LINK.ctl (controlchannel.h) takes the same lines and answers its own.
// --panel adds a window of the board whose controls send the same commands;
// closing it is quit. --debug PORT lets a debugger attach (debugport.h);
// while it holds the board, the board does not run.
// SIGINT, SIGTERM, SIGHUP and quit end it; the state is saved, the link and
// the channel removed.

#include "board.h"
#include "boardstatus.h"
#include "commands.h"
#include "controlchannel.h"
#include "debugport.h"
#include "panel.h"
#include "ptyhost.h"
#include "statefiles.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/prctl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Time through which the board runs between looks at the line in --fast mode
// (10 ms of E time), and how often (wall time) the line is looked at then.
constexpr uint64_t kFastChunk = 20'000;
constexpr auto kFastIoInterval = std::chrono::microseconds(200);
// Real-time pacing: the board sleeps until its next own event (a character
// completing on either wire, a timer, the code memory's write cycle) or
// input; a program busy with work of its own is woken at least once a slice,
// short while the line carries traffic, longer once it has been quiet.
constexpr auto kBusySlice = std::chrono::milliseconds(2);
constexpr auto kQuietSlice = std::chrono::milliseconds(10);
constexpr auto kQuietAfter = std::chrono::milliseconds(200);
constexpr uint64_t kMaxLag = 200'000; // 100 ms behind real time: give up catching up
// After a wake-up the program may run this far ahead of real time (100 us)
// while it is not just waiting, so that a reply it sends at once is on the
// wire, and its end known, before the loop sleeps again.
constexpr uint64_t kLookahead = 200;
// A program busy with work of its own runs up to this far ahead (2 ms) while
// it sends nothing: a reply it starts is then found before its time, not
// after a sleep, and reaches the PC on time. The price: a byte from the PC
// in that stretch starts when the board has got there.
constexpr uint64_t kRunAhead = 4'000;
// Running ahead goes in steps of 20 us, to stop soon after the program
// starts waiting for the line: time run ahead then would delay the PC's
// next byte.
constexpr uint64_t kAheadStep = 40;
// How often a running board leaves a snapshot for the panel.
constexpr auto kStatusInterval = std::chrono::milliseconds(50);

// The board's E clock against the wall clock: E cycle `e` was, or is to
// be, wall time `wall`.
struct RealTime {
    static constexpr int64_t kNanosPerE = 500;

    static uint64_t cycles(Clock::duration d)
    {
        return uint64_t(std::max<int64_t>(0, std::chrono::nanoseconds(d).count() / kNanosPerE));
    }
    static std::chrono::nanoseconds duration(uint64_t cycles)
    {
        return std::chrono::nanoseconds(int64_t(cycles) * kNanosPerE);
    }
    uint64_t eAt(Clock::time_point t) const { return e + cycles(t - wall); }
    Clock::time_point wallAt(uint64_t cycle) const { return wall + duration(cycle - e); }

    Clock::time_point wall;
    uint64_t e = 0;
};

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &c, 1);
}

int usageError(const std::string &msg)
{
    std::fprintf(stderr, "hc11-vboard: %s\n%s", msg.c_str(), vb::usage().c_str());
    return 2;
}

int fail(const std::string &msg)
{
    std::fprintf(stderr, "hc11-vboard: %s\n", msg.c_str());
    return 1;
}

class Tool {
public:
    Tool(const vb::StartOptions &options, vb::PtyHost &host, vb::ControlChannel &channel, FILE *trace)
        : m_options(options), m_host(host), m_channel(channel), m_board(&host, options.board),
          m_console(m_board, host, options.state), m_trace(trace)
    {
        if (m_trace)
            m_board.beforeStep = [this](vb::Board &b) { traceStep(b); };
    }

    vb::Console &console() { return m_console; }
    // Commands also come from `fd` (the panel), snapshots go to `box`.
    void attachPanel(int fd, vb::StatusBox *box)
    {
        m_panelFd = fd;
        m_statusBox = box;
    }
    // A debugger may attach at `port`.
    bool openDebugPort(int port, std::string &error)
    {
        m_debug = vb::DebugPort::open(port, m_board, error);
        return m_debug != nullptr;
    }
    int run();

private:
    // A debugger holds the board: its clocks stand still.
    bool debugHalted() const { return m_debug && m_debug->halted(); }
    void emulate();
    void report(bool idle, Clock::time_point wall);
    std::optional<Clock::time_point> wakeTime(bool idle, Clock::time_point wall);
    bool waitAndServe(const std::optional<Clock::time_point> &wake, bool idle);
    std::chrono::nanoseconds bootIdle() const;
    void readCommands(int fd, std::string &buffer, bool &open);
    void serveLine(const std::string &line, uint64_t client);
    void tell(uint64_t client, const std::string &line);
    void traceStep(vb::Board &b);
    void discardHostInput();

    const vb::StartOptions &m_options;
    vb::PtyHost &m_host;
    vb::ControlChannel &m_channel;
    vb::Board m_board;
    vb::Console m_console;
    FILE *m_trace;
    bool m_stdinOpen = true;
    std::string m_stdinBuffer;
    int m_panelFd = -1;
    bool m_panelOpen = true;
    std::string m_panelBuffer;
    vb::StatusBox *m_statusBox = nullptr;
    std::unique_ptr<vb::DebugPort> m_debug;
    bool m_wasPowered = true;
    // Who gets "settled" and "held": a client of the channel, or 0 for
    // standard output.
    uint64_t m_settleTo = 0;
    uint64_t m_holdTo = 0;

    RealTime m_realTime;
    Clock::time_point m_lastIo;
    Clock::time_point m_lastStatus;
    Clock::time_point m_lastTraffic;
    Clock::time_point m_lastAnswer; // the PC's last byte
    uint64_t m_traffic = 0;
    uint64_t m_taken = 0;
};

void Tool::traceStep(vb::Board &b)
{
    const vb::Regs &r = b.cpu().r;
    const auto d = vb::disassemble([&b](uint16_t a) { return b.peek(a); }, r.pc);
    std::fprintf(m_trace, "%12llu %04X  %-24s A=%02X B=%02X X=%04X Y=%04X SP=%04X CCR=%02X\n",
                 static_cast<unsigned long long>(b.now()), r.pc, d.text.c_str(), r.a, r.b, r.x, r.y, r.sp,
                 r.ccr);
}

// Lines from standard input and the panel alike, each answered on standard output.
void Tool::readCommands(int fd, std::string &buffer, bool &open)
{
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            open = false;
        return;
    }
    buffer.append(buf, size_t(n));
    size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
        const std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        serveLine(line, 0);
        if (m_console.quitWanted())
            return;
    }
}

// One command, answered where it came from: standard output (client 0) or
// the channel's client. The channel has no standard error: a command
// refused without a reply line answers with why.
void Tool::serveLine(const std::string &line, uint64_t client)
{
    const vb::Reply reply = m_console.execute(line);
    const std::string word = line.substr(0, line.find_first_of(" \t\r"));
    if (word == "settle" && m_console.settleWanted)
        m_settleTo = client;
    if (word == "hold" && m_console.holdPending)
        m_holdTo = client;
    if (word == "debug" && m_console.debugWanted) {
        m_console.debugWanted = false;
        std::string err;
        if (!m_debug)
            m_debug = vb::DebugPort::open(0, m_board, err);
        if (m_debug) {
            tell(client, "debug " + std::to_string(m_debug->port()));
        } else if (client != 0) {
            tell(client, "debug failed");
        } else {
            std::fprintf(stderr, "hc11-vboard: %s\n", err.c_str());
        }
        return;
    }
    if (client != 0) {
        if (!reply.text.empty() || !reply.error.empty())
            tell(client, reply.text.empty() ? reply.error : reply.text);
        return;
    }
    if (!reply.error.empty())
        std::fprintf(stderr, "hc11-vboard: %s\n", reply.error.c_str());
    if (!reply.text.empty())
        tell(0, reply.text);
}

void Tool::tell(uint64_t client, const std::string &line)
{
    if (client != 0) {
        m_channel.answer(client, line);
        return;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// What the PC sends to a board that is off is lost, as on the wire.
void Tool::discardHostInput()
{
    for (;;) {
        const bool changed = m_host.lineChanged();
        if (!m_host.take() && !changed)
            return;
    }
}

int Tool::run()
{
    std::printf("ready %s\n", m_host.slavePath().c_str());
    std::fflush(stdout);

    m_realTime = {Clock::now(), m_board.now()};
    m_lastIo = m_lastTraffic = m_lastAnswer = m_realTime.wall;
    m_lastStatus = m_realTime.wall - kStatusInterval;
    m_traffic = m_host.traffic();
    m_taken = m_host.bytesTaken();
    m_board.setBootIdleByWallClock(m_options.fast);
    while (!m_console.quitWanted()) {
        if (m_debug && m_wasPowered && !m_console.powered())
            m_debug->poweredOff();
        m_wasPowered = m_console.powered();
        if (m_console.powered() && !debugHalted()) {
            emulate();
            if (m_debug)
                m_debug->afterRun();
        }
        // Look at the line, the commands and the signals.
        const auto wall = Clock::now();
        // Bytes already read from the master wait for the board, not for
        // poll(); a halted board keeps them for later.
        const bool idle = !m_console.powered() || debugHalted() || (m_board.idle() && !m_host.hasInput());
        report(idle, wall);
        if (m_options.fast && !idle && !m_board.hostDue() && wall - m_lastIo < kFastIoInterval)
            continue;
        m_lastIo = wall;
        if (m_host.bytesTaken() != m_taken) {
            m_taken = m_host.bytesTaken();
            m_lastAnswer = wall;
        }
        if (!waitAndServe(wakeTime(idle, wall), idle))
            return fail(std::string("poll: ") + std::strerror(errno));
        if (!m_console.powered()) {
            discardHostInput();
            continue;
        }
        if (debugHalted())
            continue;
        const auto now = Clock::now();
        if (m_options.fast && m_board.bootCounting() && m_board.idle() && now - m_lastAnswer >= bootIdle())
            m_board.endBootIdle();
        // A byte from the PC goes on the wire at the moment it came, so the
        // board first catches up with the time spent waiting.
        if (!m_options.fast)
            m_board.run(std::min(m_realTime.eAt(now), m_board.now() + kMaxLag));
        m_board.serviceHost();
    }
    m_host.flushOutput();
    return 0;
}

// --fast runs a chunk; real time runs to the wall clock, and a little ahead.
void Tool::emulate()
{
    if (m_options.fast) {
        m_board.run(m_board.now() + kFastChunk);
        return;
    }
    uint64_t target = m_realTime.eAt(Clock::now());
    if (target > m_board.now() + kMaxLag) {
        m_realTime = {Clock::now(), m_board.now()};
        target = m_realTime.e;
    }
    m_board.run(target);
    auto runAhead = [&](uint64_t limit, bool whileQuiet) {
        while (m_board.now() < limit && !m_board.hostDue() && !m_board.settled()
               && m_board.debugStop() == vb::DebugStop::None
               && !(whileQuiet && (m_board.sending() || m_host.hasInput())))
            m_board.run(std::min(limit, m_board.now() + kAheadStep));
    };
    // The lookahead always; further only while nothing is on its way to the
    // PC or waiting to come from it.
    runAhead(target + kLookahead, false);
    runAhead(target + kRunAhead, true);
}

// The panel's snapshot, and the answers "hold" and "settle" owe.
void Tool::report(bool idle, Clock::time_point wall)
{
    if (m_statusBox && (idle || wall - m_lastStatus >= kStatusInterval)) {
        m_statusBox->put(vb::takeStatus(m_board, m_host, m_console.powered()));
        m_lastStatus = wall;
    }
    if (m_console.holdPending && m_host.heldBytes() > 0) {
        m_console.holdPending = false;
        tell(m_holdTo, "held");
    }
    // An E boot ROM still counting the idle line has a loader to start.
    if (m_console.settleWanted && idle && !m_board.bootCounting() && !m_host.outputPending()
        && m_host.nextRelease() == vb::PtyHost::Clock::time_point::max() && m_host.heldBytes() == 0) {
        m_console.settleWanted = false;
        tell(m_settleTo, "settled");
    }
}

// --fast: the PC silent on the wall clock ends an E boot ROM's download, not
// the chip's own four character times, which go by in microseconds there. By
// default twice those at the ROM's speed (66 ms at 1200 baud, 10 ms at
// 7812.5): a busy machine's gap between an echo and the next byte must not
// pass for the end.
std::chrono::nanoseconds Tool::bootIdle() const
{
    if (m_options.bootIdle)
        return *m_options.bootIdle;
    return RealTime::duration(2 * m_board.bootIdleCycles());
}

// When to look again if nothing comes: at once (a past time), at a time, or
// never (none) when nothing happens until the PC or a command says so.
std::optional<Clock::time_point> Tool::wakeTime(bool idle, Clock::time_point wall)
{
    // Bytes the latency holds back wake the loop when they are let go.
    const auto release = m_host.nextRelease();
    const bool held = release != vb::PtyHost::Clock::time_point::max();
    if (idle && held)
        return release;
    if (idle && m_options.fast && m_console.powered() && m_board.bootCounting())
        return m_lastAnswer + bootIdle();
    if (idle)
        return std::nullopt;
    if (m_options.fast || m_board.hostDue())
        return wall;
    if (m_host.traffic() != m_traffic) {
        m_traffic = m_host.traffic();
        m_lastTraffic = wall;
    }
    const auto slice = wall - m_lastTraffic < kQuietAfter ? kBusySlice : kQuietSlice;
    // Ahead of real time, the board waits for the clock to catch up.
    const bool ahead = m_board.now() > m_realTime.eAt(wall);
    const uint64_t next =
        ahead ? m_board.now() : std::min(m_board.nextEvent(), m_board.now() + RealTime::cycles(slice));
    if (!ahead && next <= m_board.now())
        return wall;
    const auto wake = m_realTime.wallAt(next);
    return held ? std::min(wake, release) : wake;
}

// Sleeps until `wake` or until a signal, the line or a command wakes it,
// and serves what came; false when poll() fails.
bool Tool::waitAndServe(const std::optional<Clock::time_point> &wake, bool idle)
{
    timespec timeout{0, 0};
    if (wake) {
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(*wake - Clock::now()).count();
        if (wait > 0)
            timeout = timespec{time_t(wait / 1'000'000'000), long(wait % 1'000'000'000)};
    }
    pollfd fds[8] = {
        {g_signalPipe[0], POLLIN, 0},
        {m_host.masterFd(),
         short(POLLPRI | (m_host.wantsInput() ? POLLIN : 0) | (m_host.outputPending() ? POLLOUT : 0)), 0},
        {m_host.notifyFd(), POLLIN, 0},
        {m_stdinOpen ? STDIN_FILENO : -1, POLLIN, 0},
        {m_panelOpen ? m_panelFd : -1, POLLIN, 0},
        m_channel.pollEntry(),
        {-1, 0, 0},
        {-1, 0, 0},
    };
    if (m_debug)
        m_debug->pollEntries(&fds[6]);
    if (ppoll(fds, 8, wake ? &timeout : nullptr, nullptr) < 0 && errno != EINTR)
        return false;
    if (idle) // the board stood still while we waited: real time starts over from here
        m_realTime = {Clock::now(), m_board.now()};
    if (fds[0].revents & POLLIN)
        m_console.quit();
    if (fds[3].revents & (POLLIN | POLLHUP | POLLERR))
        readCommands(STDIN_FILENO, m_stdinBuffer, m_stdinOpen);
    if (!m_console.quitWanted() && (fds[4].revents & (POLLIN | POLLHUP | POLLERR)))
        readCommands(m_panelFd, m_panelBuffer, m_panelOpen);
    if (fds[5].revents)
        for (const std::string &line : m_channel.serve(fds[5].revents)) {
            if (m_console.quitWanted())
                break;
            serveLine(line, m_channel.client());
        }
    if (m_debug && !m_console.quitWanted())
        m_debug->serve(&fds[6]);
    if (fds[1].revents & (POLLIN | POLLPRI))
        m_host.pump();
    m_host.flushOutput();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    vb::StartOptions opt;
    if (const std::string err = vb::readCommandLine({argv + 1, argv + argc}, opt); !err.empty())
        return usageError(err);
    if (opt.help) {
        std::fputs(vb::usage().c_str(), stdout);
        return 0;
    }

    // Everything that can fail is checked before anything is written.
    const vb::ChipFacts &chip = vb::chipFacts(opt.board.chip);
    vb::NvState state(chip);
    if (!opt.state.empty())
        if (auto err = vb::loadState(opt.state, state); !err.empty())
            return fail(err);
    // Where the EEPROM is depends on CONFIG on the E2.
    const vb::EepromWindow eeprom{vb::eepromBase(chip, uint8_t(state.config & chip.configMask)), chip.eepromSize};
    std::vector<vb::Action> settings;
    if (const std::string err = vb::readSettings(opt, eeprom, settings); !err.empty())
        return usageError(err);
    FILE *trace = nullptr;
    if (!opt.trace.empty()) {
        trace = std::fopen(opt.trace.c_str(), "w");
        if (!trace)
            return fail("trace " + opt.trace + ": " + std::strerror(errno));
    }
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(std::string("pipe: ") + std::strerror(errno));
    int commands[2] = {-1, -1}; // the panel's commands to the board
    if (opt.panel && pipe2(commands, O_CLOEXEC) != 0)
        return fail(std::string("pipe: ") + std::strerror(errno));
    // A channel another board still answers at means the link is that
    // board's too, and stays.
    const std::string channelPath = opt.link + ".ctl";
    if (const std::string busy = vb::ControlChannel::occupied(channelPath); !busy.empty())
        return fail(busy);
    std::string err;
    auto host = vb::PtyHost::open(opt.link, err);
    if (!host)
        return fail(err);
    auto channel = vb::ControlChannel::open(channelPath, err);
    if (!channel)
        return fail(err);

    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Wake-ups are timed to the board's events; the default timer slack
    // (50 us) would be added to every reply.
    if (!opt.fast)
        prctl(PR_SET_TIMERSLACK, 1000UL);

    int rc = 0;
    {
        Tool tool(opt, *host, *channel, trace);
        if (opt.debugPort && !tool.openDebugPort(opt.debugPort, err))
            return fail(err);
        vb::Console &console = tool.console();
        vb::applyState(console.board(), state);
        console.apply(settings);
        console.board().powerOn();
        if (opt.panel) {
            vb::StatusBox box;
            box.put(vb::takeStatus(console.board(), *host, true)); // the panel's first look
            tool.attachPanel(commands[0], &box);
            rc = vb::runWithPanel(argc, argv, {opt.link, opt.state, commands[1], &box}, [&tool] { return tool.run(); });
        } else {
            rc = tool.run();
        }
        if (!opt.state.empty() && console.powered()) {
            const std::string saveErr = vb::saveState(opt.state, vb::captureState(console.board()));
            if (!saveErr.empty())
                rc = fail(saveErr);
        }
    }
    if (trace)
        std::fclose(trace);
    for (const int fd : commands)
        if (fd >= 0)
            close(fd);
    channel.reset(); // removes the socket
    host.reset();    // and the link
    return rc;
}
