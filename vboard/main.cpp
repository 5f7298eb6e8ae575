// hc11-vboard: the virtual board served on a pseudo-terminal.
//
//   hc11-vboard --link PATH [--state DIR] [--chip a1|e1|e9|e2] [--mode boot|run] [--fast] [--trace FILE]
//               [--cop] [--rom-write-ms MS] [--rom-fail ADDR] [--rom-blind] [--eep-fail ADDR]
//               [--noise RATE] [--seed N] [--latency MS] [--max-rate BAUD] [--reserved VALUE] [--panel]
//
// Commands on standard input, one per line: reset, mode boot, mode run, dump,
// stats, status, settle, power off, power on, cop on, cop off, romfail ADDR,
// romfail off, romblind on, romblind off, eepfail ADDR, eepfail off, noise
// RATE, seed N, latency MS, maxrate BAUD, maxrate off, reserved VALUE, hold
// N, hold off, peek ADDR N, quit. Replies on standard output: "ready PTY"
// once the link exists, "dumped" after each dump, "settled" once the board
// has nothing left to do until the PC sends (no byte on either wire or held
// back, the program waiting for the line), "held" once a hold keeps its
// first byte back (hold N: the PC gets N more bytes from the board, then
// none until hold off), "stats k=v ..." for stats, "status k=v ..." for
// status, "peek ADDR HEX" with the N bytes the chip sees from ADDR up, the
// command itself for the others ("romfail E000" with the page's first
// address, "noise 0.01" with the rate as a fraction; "romfail failed" and
// the like for a value it cannot take, "reset failed" while the power is
// off).
// --panel adds a window of the board whose controls send the same commands;
// closing it is quit.
// SIGINT, SIGTERM, SIGHUP and quit end it; the state is saved, the link removed.

#include "board.h"
#include "boardstatus.h"
#include "panel.h"
#include "ptyhost.h"
#include "statefiles.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/prctl.h>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kUsage =
    "usage: hc11-vboard --link PATH [--state DIR] [--chip a1|e1|e9|e2] [--mode boot|run] [--fast] [--trace FILE]\n"
    "                   [--cop] [--rom-write-ms MS] [--rom-fail ADDR] [--rom-blind] [--eep-fail ADDR]\n"
    "                   [--noise RATE] [--seed N] [--latency MS] [--max-rate BAUD] [--reserved VALUE]\n"
    "                   [--panel]\n"
    "  --link PATH        make PATH a symbolic link to the board's serial line\n"
    "  --state DIR        keep code.bin, eeprom.bin and config.bin in DIR (must exist)\n"
    "  --chip a1|e1|e9|e2 the chip on the board (default a1): 68HC11A1; E1 (512 bytes RAM,\n"
    "                     downloads of up to 512 bytes that end on an idle line, BPROT); E9\n"
    "                     (the E1 with its ROM at D000-FFFF on, CONFIG.ROMON set); 68HC811E2\n"
    "                     (2 KiB EEPROM at F800, placed by CONFIG bits 7..4)\n"
    "  --mode boot|run    jumper: bootstrap download (default) or run the program in code memory\n"
    "  --fast             do not pace the board to real time\n"
    "  --trace FILE       write every instruction executed to FILE\n"
    "  --cop              let CONFIG.NOCOP=0 start the watchdog in the special modes too\n"
    "  --rom-write-ms MS  write cycle of the code memory EEPROM (default 5)\n"
    "  --rom-fail ADDR    the code memory page holding ADDR (hex, 8000-FFFF) keeps its\n"
    "                     contents whatever is written to it\n"
    "  --rom-blind        a read of the code memory inside its byte-load window (150 us\n"
    "                     after a byte is loaded) returns the old contents, no status\n"
    "  --eep-fail ADDR    the internal EEPROM cell ADDR (hex, B600-B7FF; on the E2 where\n"
    "                     CONFIG puts it) keeps its contents whatever is programmed into\n"
    "                     it (erasing still works)\n"
    "  --noise RATE       spoil each byte on the line, either way, with this probability\n"
    "                     (0.01 or 1%): a flipped bit, a lost byte or a framing error\n"
    "  --seed N           start the noise from N (default 1), so a run can be replayed\n"
    "  --latency MS       hold each direction's bytes back and hand them on in bursts,\n"
    "                     the first byte of a burst waiting MS milliseconds (as a USB\n"
    "                     adapter's latency timer does); 0 (default) is off\n"
    "  --max-rate BAUD    the PC's end makes no rate above BAUD: asked for one, its line\n"
    "                     stays at the speed it had (an adapter that cannot make it)\n"
    "  --reserved VALUE   what the chip's reserved register addresses read (hex byte,\n"
    "                     default 00; the manuals leave it open), 1035 on the A1 among them\n"
    "  --boot-idle MS     with --fast: the PC's silence that ends an E part's boot ROM\n"
    "                     download, on the wall clock (default: twice four character\n"
    "                     times at the ROM's speed, 66 ms at 1200 baud, 10 at 7812.5)\n"
    "  --panel            show the board's front panel (needs a display)\n"
    "stdin: reset | mode boot | mode run | dump | stats | status | settle | power off | power on\n"
    "       | cop on | cop off\n"
    "       | romfail ADDR | romfail off | romblind on | romblind off | eepfail ADDR | eepfail off\n"
    "       | noise RATE | seed N | latency MS | maxrate BAUD | maxrate off | reserved VALUE\n"
    "       | hold N | hold off\n"
    "       | peek ADDR N (hex address, up to 256 bytes) | quit\n";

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
// Bytes to the PC in a conversation (the PC sent something within the last
// 50 ms) leave on the microsecond: the loop wakes this early and waits out
// the rest awake, as a sleep may overrun by tens of microseconds (more on a
// virtual machine).
constexpr auto kWakeMargin = std::chrono::microseconds(150);
constexpr auto kConversation = std::chrono::milliseconds(50);
constexpr int64_t kNanosPerE = 500;
// --fast: the PC silent on the wall clock ends an E boot ROM's download,
// not the chip's own four character times, which go by in microseconds
// there. By default twice those at the ROM's speed (66 ms at 1200 baud,
// 10 ms at 7812.5): a busy machine's gap between an echo and the next byte
// must not pass for the end. The test suite, whose program waits longer
// after a download, asks for more (--boot-idle).
// How often a running board leaves a snapshot for the panel.
constexpr auto kStatusInterval = std::chrono::milliseconds(50);

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &c, 1);
}

struct Options {
    std::string link;
    std::string state;
    std::string trace;
    vb::BoardOptions board;
    std::string eepFailText;
    bool fast = false;
    bool panel = false;
    std::optional<uint16_t> romFail;
    bool romBlind = false;
    std::optional<uint16_t> eepFail;
    double noise = 0;
    uint64_t seed = 1;
    double latencyMs = 0;
    int maxRate = 0;
    std::optional<std::chrono::milliseconds> bootIdle;
};

// An address in hex (0x, $ or nothing before it) within first..last.
std::optional<uint16_t> parseAddress(std::string text, unsigned long first, unsigned long last)
{
    if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0)
        text.erase(0, 2);
    else if (text.rfind('$', 0) == 0)
        text.erase(0, 1);
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    const unsigned long a = std::strtoul(text.c_str(), nullptr, 16);
    if (a < first || a > last)
        return std::nullopt;
    return uint16_t(a);
}

// A byte in hex, as an address is written.
std::optional<uint8_t> parseByte(const std::string &text)
{
    const auto v = parseAddress(text, 0x00, 0xFF);
    return v ? std::optional<uint8_t>(uint8_t(*v)) : std::nullopt;
}

// A code memory address, 8000-FFFF.
std::optional<uint16_t> parseCodeAddress(const std::string &text)
{
    return parseAddress(text, 0x8000, 0xFFFF);
}

// An internal EEPROM address where the chip has its EEPROM now (B600-B7FF
// but on the E2).
std::optional<uint16_t> parseEepromAddress(const std::string &text, uint16_t base, uint16_t size)
{
    return parseAddress(text, base, base + size - 1u);
}

std::string hex4(unsigned v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
    return buf;
}

// A fault rate as a fraction (0.01) or a percentage (1%), 0..1.
std::optional<double> parseRate(std::string text)
{
    bool percent = false;
    if (!text.empty() && text.back() == '%') {
        percent = true;
        text.pop_back();
    }
    char *end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || !end || *end)
        return std::nullopt;
    if (percent)
        v /= 100.0;
    if (!(v >= 0.0 && v <= 1.0))
        return std::nullopt;
    return v;
}

std::optional<uint64_t> parseSeed(const std::string &text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19)
        return std::nullopt;
    return std::strtoull(text.c_str(), nullptr, 10);
}

// Milliseconds, 0..1000.
std::optional<double> parseLatency(const std::string &text)
{
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || !end || *end || !(v >= 0.0 && v <= 1000.0))
        return std::nullopt;
    return v;
}

// A line speed, 50..4000000 baud.
std::optional<int> parseBaud(const std::string &text)
{
    if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (v < 50 || v > 4'000'000)
        return std::nullopt;
    return int(v);
}

std::chrono::microseconds latencyOf(double ms)
{
    return std::chrono::microseconds(int64_t(ms * 1000.0 + 0.5));
}

int usageError(const std::string &msg)
{
    std::fprintf(stderr, "hc11-vboard: %s\n%s", msg.c_str(), kUsage);
    return 2;
}

int fail(const std::string &msg)
{
    std::fprintf(stderr, "hc11-vboard: %s\n", msg.c_str());
    return 1;
}

class Tool {
public:
    Tool(Options options, vb::PtyHost &host, FILE *trace)
        : m_options(std::move(options)), m_host(host), m_board(&host, m_options.board), m_trace(trace)
    {
        if (m_trace)
            m_board.beforeStep = [this](vb::Board &b) { traceStep(b); };
    }

    vb::Board &board() { return m_board; }
    // Commands also come from `fd` (the panel), snapshots go to `box`.
    void attachPanel(int fd, vb::StatusBox *box)
    {
        m_panelFd = fd;
        m_statusBox = box;
    }
    int run();
    // Off, the state files already hold what the board keeps.
    bool powered() const { return m_powered; }

private:
    void command(const std::string &line);
    bool dump();
    void readCommands(int fd, std::string &buffer, bool &open);
    void traceStep(vb::Board &b);
    void power(bool on);
    void discardHostInput();

    Options m_options;
    vb::PtyHost &m_host;
    vb::Board m_board;
    FILE *m_trace;
    bool m_quit = false;
    bool m_settleWanted = false; // "settle" waits for the board to go quiet
    bool m_holdTold = true;      // "held" said for the last hold (or none armed)
    bool m_stdinOpen = true;
    std::string m_stdinBuffer;
    int m_panelFd = -1;
    bool m_panelOpen = true;
    std::string m_panelBuffer;
    vb::StatusBox *m_statusBox = nullptr;
    bool m_powered = true;
    bool m_reloadAtPowerOn = false; // the files hold what the board had at power off
};

void Tool::traceStep(vb::Board &b)
{
    const vb::Regs &r = b.cpu().r;
    const auto d = vb::disassemble([&b](uint16_t a) { return b.peek(a); }, r.pc);
    std::fprintf(m_trace, "%12llu %04X  %-24s A=%02X B=%02X X=%04X Y=%04X SP=%04X CCR=%02X\n",
                 static_cast<unsigned long long>(b.now()), r.pc, d.text.c_str(), r.a, r.b, r.x, r.y, r.sp,
                 r.ccr);
}

bool Tool::dump()
{
    if (m_options.state.empty()) {
        std::fprintf(stderr, "hc11-vboard: dump: no --state directory\n");
        return false;
    }
    const std::string err = vb::saveState(m_options.state, vb::captureState(m_board));
    if (!err.empty()) {
        std::fprintf(stderr, "hc11-vboard: dump: %s\n", err.c_str());
        return false;
    }
    return true;
}

void Tool::command(const std::string &raw)
{
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    if (line.empty())
        return;
    if (line == "quit") {
        m_quit = true;
    } else if (line == "reset") {
        if (m_powered) {
            m_board.reset();
            std::printf("reset\n");
        } else {
            std::fprintf(stderr, "hc11-vboard: reset: the board is off\n");
            std::printf("reset failed\n");
        }
    } else if (line == "power off" || line == "power on") {
        power(line == "power on");
        std::printf("%s\n", line.c_str());
    } else if (line == "settle") {
        m_settleWanted = true; // answered by the run loop
    } else if (line == "status") {
        std::printf("status %s\n", vb::formatStatus(vb::takeStatus(m_board, m_host, m_powered)).c_str());
    } else if (line == "mode boot" || line == "mode run") {
        m_board.setJumper(line == "mode boot" ? vb::Jumper::Boot : vb::Jumper::Run);
        std::printf("%s\n", line.c_str());
    } else if (line == "dump") {
        std::printf(dump() ? "dumped\n" : "dump failed\n");
    } else if (line == "stats") {
        const vb::LineFaults &f = m_host.faults();
        const auto &in = f.counts(vb::LineFaults::ToBoard);
        const auto &out = f.counts(vb::LineFaults::ToPc);
        std::printf("stats %s line_faults_rx=%llu line_faults_tx=%llu\n", vb::formatStats(m_board.stats()).c_str(),
                    static_cast<unsigned long long>(in.flips + in.drops + in.framing),
                    static_cast<unsigned long long>(out.flips + out.drops + out.framing));
    } else if (line == "cop on" || line == "cop off") {
        m_board.setCopInSpecialModes(line == "cop on");
        std::printf("%s\n", line.c_str());
    } else if (line == "romblind on" || line == "romblind off") {
        m_board.codeMemory().setBlindLoad(line == "romblind on");
        std::printf("%s\n", line.c_str());
    } else if (line == "romfail off") {
        m_board.codeMemory().setFailingPage();
        std::printf("romfail off\n");
    } else if (line.rfind("romfail ", 0) == 0) {
        if (const auto a = parseCodeAddress(line.substr(8))) {
            m_board.codeMemory().setFailingPage(*a);
            std::printf("romfail %04X\n", unsigned(*a & ~(vb::PageEeprom::kPageSize - 1)));
        } else {
            std::fprintf(stderr, "hc11-vboard: romfail wants a code memory address (8000-FFFF) or off\n");
            std::printf("romfail failed\n");
        }
    } else if (line == "eepfail off") {
        m_board.eeprom().setFailingCell();
        std::printf("eepfail off\n");
    } else if (line.rfind("eepfail ", 0) == 0) {
        const vb::InternalEeprom &e = m_board.eeprom();
        const uint16_t base = vb::eepromBase(m_board.chip(), e.configLatch());
        if (const auto a = parseEepromAddress(line.substr(8), base, e.size())) {
            m_board.eeprom().setFailingCell(uint16_t(*a - base));
            std::printf("eepfail %04X\n", unsigned(*a));
        } else {
            std::fprintf(stderr, "hc11-vboard: eepfail wants an internal EEPROM address (%s-%s) or off\n",
                         hex4(base).c_str(), hex4(base + e.size() - 1u).c_str());
            std::printf("eepfail failed\n");
        }
    } else if (line.rfind("reserved ", 0) == 0) {
        if (const auto v = parseByte(line.substr(9))) {
            m_board.setReservedValue(*v);
            std::printf("reserved %02X\n", unsigned(*v));
        } else {
            std::fprintf(stderr, "hc11-vboard: reserved wants a byte in hex, 00-FF\n");
            std::printf("reserved failed\n");
        }
    } else if (line.rfind("peek ", 0) == 0) {
        // What the CPU would read, without side effects: RAM after a
        // download, registers, memories.
        unsigned a = 0, n = 0;
        if (std::sscanf(line.c_str() + 5, "%x %u", &a, &n) == 2 && a <= 0xFFFF && n >= 1 && n <= 256) {
            std::printf("peek %04X ", a);
            for (unsigned i = 0; i < n; ++i)
                std::printf("%02X", unsigned(m_board.peek(uint16_t(a + i))));
            std::printf("\n");
        } else {
            std::fprintf(stderr, "hc11-vboard: peek wants a hex address and a count (1-256)\n");
            std::printf("peek failed\n");
        }
    } else if (line.rfind("noise ", 0) == 0) {
        if (const auto r = parseRate(line.substr(6))) {
            m_host.faults().setRate(*r);
            std::printf("noise %g\n", *r);
        } else {
            std::fprintf(stderr, "hc11-vboard: noise wants a rate, 0..1 or 0%%..100%%\n");
            std::printf("noise failed\n");
        }
    } else if (line.rfind("seed ", 0) == 0) {
        if (const auto n = parseSeed(line.substr(5))) {
            m_host.faults().setSeed(*n);
            std::printf("seed %llu\n", static_cast<unsigned long long>(*n));
        } else {
            std::fprintf(stderr, "hc11-vboard: seed wants a whole number\n");
            std::printf("seed failed\n");
        }
    } else if (line.rfind("latency ", 0) == 0) {
        if (const auto ms = parseLatency(line.substr(8))) {
            m_host.setLatency(latencyOf(*ms));
            std::printf("latency %g\n", *ms);
        } else {
            std::fprintf(stderr, "hc11-vboard: latency wants milliseconds, 0..1000\n");
            std::printf("latency failed\n");
        }
    } else if (line == "hold off") {
        m_host.releaseHold();
        m_holdTold = true;
        std::printf("hold off\n");
    } else if (line.rfind("hold ", 0) == 0) {
        const std::string n = line.substr(5);
        if (!n.empty() && n.size() <= 9 && n.find_first_not_of("0123456789") == std::string::npos) {
            m_host.holdAfter(std::strtoull(n.c_str(), nullptr, 10));
            m_holdTold = false;
            std::printf("hold %s\n", n.c_str());
        } else {
            std::fprintf(stderr, "hc11-vboard: hold wants a count of bytes or off\n");
            std::printf("hold failed\n");
        }
    } else if (line == "maxrate off") {
        m_host.setRateLimit(0);
        std::printf("maxrate off\n");
    } else if (line.rfind("maxrate ", 0) == 0) {
        if (const auto b = parseBaud(line.substr(8))) {
            m_host.setRateLimit(*b);
            std::printf("maxrate %d\n", *b);
        } else {
            std::fprintf(stderr, "hc11-vboard: maxrate wants a speed in baud, 50..4000000, or off\n");
            std::printf("maxrate failed\n");
        }
    } else {
        std::fprintf(stderr, "hc11-vboard: unknown command: %s\n", line.c_str());
    }
    std::fflush(stdout);
}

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
        command(line);
        if (m_quit)
            return;
    }
}

// Off, the board keeps only what a real one keeps: its EEPROMs, written to
// the state files as they stand. On again, it starts from those files (which
// may have been replaced meanwhile), with RAM cleared, from its reset.
void Tool::power(bool on)
{
    if (on == m_powered)
        return;
    m_powered = on;
    if (!on) {
        m_reloadAtPowerOn = !m_options.state.empty() && dump();
        return;
    }
    if (m_reloadAtPowerOn) {
        vb::NvState state(m_board.chip());
        if (const std::string err = vb::loadState(m_options.state, state); err.empty())
            vb::applyState(m_board, state);
        else
            std::fprintf(stderr, "hc11-vboard: power on: %s; the memory stays as it was\n", err.c_str());
    }
    m_board.internalRam().fill(0);
    m_board.externalRam().fill(0);
    m_board.powerOn();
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

    // Real time: E cycle anchorE is wall time anchorWall.
    auto anchorWall = Clock::now();
    uint64_t anchorE = m_board.now();
    auto eAt = [&](Clock::time_point t) {
        return anchorE + uint64_t(std::max<int64_t>(0, (t - anchorWall).count() / kNanosPerE));
    };
    auto lastIo = anchorWall;
    auto lastStatus = anchorWall - kStatusInterval;
    auto lastTraffic = anchorWall;
    uint64_t traffic = m_host.traffic();
    uint64_t taken = m_host.bytesTaken();
    auto lastAnswer = anchorWall - kConversation;
    m_board.setBootIdleByWallClock(m_options.fast);
    // The PC silent long enough: an E boot ROM's download is over.
    auto bootIdle = [&]() -> std::chrono::nanoseconds {
        if (m_options.bootIdle)
            return *m_options.bootIdle;
        return std::chrono::nanoseconds(2 * int64_t(m_board.bootIdleCycles()) * kNanosPerE);
    };
    auto bootIdleOver = [&](Clock::time_point now) {
        if (m_options.fast && m_powered && m_board.bootCounting() && m_board.idle()
            && now - lastAnswer >= bootIdle())
            m_board.endBootIdle();
    };

    while (!m_quit) {
        // Emulate.
        if (!m_powered) {
        } else if (m_options.fast) {
            m_board.run(m_board.now() + kFastChunk);
        } else {
            uint64_t target = eAt(Clock::now());
            if (target > m_board.now() + kMaxLag) {
                anchorE = m_board.now();
                anchorWall = Clock::now();
                target = anchorE;
            }
            m_board.run(target);
            auto runAhead = [&](uint64_t limit, bool whileQuiet) {
                while (m_board.now() < limit && !m_board.hostDue() && !m_board.settled()
                       && !(whileQuiet && (m_board.sending() || m_host.hasInput())))
                    m_board.run(std::min(limit, m_board.now() + kAheadStep));
            };
            // The lookahead always; further only while nothing is on its
            // way to the PC or waiting to come from it.
            runAhead(target + kLookahead, false);
            runAhead(target + kRunAhead, true);
        }

        // Look at the line, the commands and the signals.
        const auto wall = Clock::now();
        // Bytes already read from the master wait for the board, not for poll().
        const bool idle = !m_powered || (m_board.idle() && !m_host.hasInput());
        if (m_statusBox && (idle || wall - lastStatus >= kStatusInterval)) {
            m_statusBox->put(vb::takeStatus(m_board, m_host, m_powered));
            lastStatus = wall;
        }
        if (!m_holdTold && m_host.heldBytes() > 0) {
            m_holdTold = true;
            std::printf("held\n");
            std::fflush(stdout);
        }
        // An E boot ROM still counting the idle line has a loader to start.
        if (m_settleWanted && idle && !m_board.bootCounting() && !m_host.outputPending()
            && m_host.nextRelease() == vb::PtyHost::Clock::time_point::max() && m_host.heldBytes() == 0) {
            m_settleWanted = false;
            std::printf("settled\n");
            std::fflush(stdout);
        }
        if (m_options.fast && !idle && !m_board.hostDue() && wall - lastIo < kFastIoInterval)
            continue;
        lastIo = wall;

        if (m_host.bytesTaken() != taken) {
            taken = m_host.bytesTaken();
            lastAnswer = wall;
        }
        const bool conversing = wall - lastAnswer < kConversation;
        timespec timeout{0, 0};
        bool forever = false;
        auto awakeUntil = Clock::time_point::min();
        // Bytes the latency holds back wake the loop when they are let go.
        const auto release = m_host.nextRelease();
        const bool held = release != vb::PtyHost::Clock::time_point::max();
        if (idle && held) {
            const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(release - Clock::now()).count();
            if (wait > 0)
                timeout = timespec{time_t(wait / 1'000'000'000), long(wait % 1'000'000'000)};
        } else if (idle && m_options.fast && m_powered && m_board.bootCounting()) {
            const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(lastAnswer + bootIdle()
                                                                                   - Clock::now()).count();
            if (wait > 0)
                timeout = timespec{time_t(wait / 1'000'000'000), long(wait % 1'000'000'000)};
        } else if (idle) {
            forever = true; // nothing happens until the PC or a command says so
        } else if (!m_options.fast && !m_board.hostDue()) {
            if (m_host.traffic() != traffic) {
                traffic = m_host.traffic();
                lastTraffic = wall;
            }
            const auto slice = wall - lastTraffic < kQuietAfter ? kBusySlice : kQuietSlice;
            // Ahead of real time, the board waits for the clock to catch up.
            const bool ahead = m_board.now() > eAt(wall);
            const uint64_t next = ahead
                ? m_board.now()
                : std::min(m_board.nextEvent(),
                           m_board.now() + uint64_t(std::chrono::nanoseconds(slice).count() / kNanosPerE));
            if (ahead || next > m_board.now()) {
                auto wake = anchorWall + std::chrono::nanoseconds(int64_t(next - anchorE) * kNanosPerE);
                const bool precise = next == m_board.nextDelivery() && conversing && !(held && release < wake);
                if (precise) {
                    awakeUntil = wake;
                    wake -= kWakeMargin;
                }
                if (held)
                    wake = std::min(wake, release);
                const auto w = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - Clock::now()).count();
                if (w > 0)
                    timeout = timespec{time_t(w / 1'000'000'000), long(w % 1'000'000'000)};
            }
        }
        pollfd fds[5] = {
            {g_signalPipe[0], POLLIN, 0},
            {m_host.masterFd(),
             short(POLLPRI | (m_host.wantsInput() ? POLLIN : 0) | (m_host.outputPending() ? POLLOUT : 0)), 0},
            {m_host.notifyFd(), POLLIN, 0},
            {m_stdinOpen ? STDIN_FILENO : -1, POLLIN, 0},
            {m_panelOpen ? m_panelFd : -1, POLLIN, 0},
        };
        const int n = ppoll(fds, 5, forever ? nullptr : &timeout, nullptr);
        if (n < 0 && errno != EINTR)
            return fail(std::string("poll: ") + std::strerror(errno));
        if (n == 0)
            while (Clock::now() < awakeUntil) {
                // the last stretch before a byte reaches the PC, awake
            }
        if (idle) {
            // The board stood still while we waited: real time starts over from here.
            anchorWall = Clock::now();
            anchorE = m_board.now();
        }
        if (fds[0].revents & POLLIN)
            m_quit = true;
        if (fds[3].revents & (POLLIN | POLLHUP | POLLERR))
            readCommands(STDIN_FILENO, m_stdinBuffer, m_stdinOpen);
        if (!m_quit && (fds[4].revents & (POLLIN | POLLHUP | POLLERR)))
            readCommands(m_panelFd, m_panelBuffer, m_panelOpen);
        if (fds[1].revents & (POLLIN | POLLPRI))
            m_host.pump();
        m_host.flushOutput();
        if (!m_powered) {
            discardHostInput();
            continue;
        }
        bootIdleOver(Clock::now());
        // A byte from the PC goes on the wire at the moment it came, so the
        // board first catches up with the time spent waiting.
        if (!m_options.fast)
            m_board.run(std::min(eAt(Clock::now()), m_board.now() + kMaxLag));
        m_board.serviceHost();
    }
    m_host.flushOutput();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options opt;
    std::string mode = "boot";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string &out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--link" && value(opt.link)) {
        } else if (a == "--state" && value(opt.state)) {
        } else if (a == "--trace" && value(opt.trace)) {
        } else if (a == "--mode" && value(mode)) {
        } else if (a == "--chip" && value(v)) {
            const auto chip = vb::chipByName(v);
            if (!chip)
                return usageError("--chip wants a1, e1, e9 or e2");
            opt.board.chip = *chip;
        } else if (a == "--fast") {
            opt.fast = true;
        } else if (a == "--panel") {
            opt.panel = true;
        } else if (a == "--cop") {
            opt.board.copInSpecialModes = true;
        } else if (a == "--rom-blind") {
            opt.romBlind = true;
        } else if (a == "--rom-write-ms" && value(v)) {
            char *end = nullptr;
            const double ms = std::strtod(v.c_str(), &end);
            if (!end || *end || !(ms >= 0.0 && ms <= 1000.0))
                return usageError("--rom-write-ms wants milliseconds between 0 and 1000");
            opt.board.romWriteCycles = uint64_t(ms * 2000.0);
        } else if (a == "--rom-fail" && value(v)) {
            opt.romFail = parseCodeAddress(v);
            if (!opt.romFail)
                return usageError("--rom-fail wants a code memory address in hex, 8000-FFFF");
        } else if (a == "--eep-fail" && value(opt.eepFailText)) {
        } else if (a == "--noise" && value(v)) {
            const auto r = parseRate(v);
            if (!r)
                return usageError("--noise wants a rate, 0..1 or 0%..100%");
            opt.noise = *r;
        } else if (a == "--seed" && value(v)) {
            const auto n = parseSeed(v);
            if (!n)
                return usageError("--seed wants a whole number");
            opt.seed = *n;
        } else if (a == "--boot-idle" && value(v)) {
            char *end = nullptr;
            const long ms = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || ms < 1 || ms > 10000)
                return usageError("--boot-idle wants milliseconds, 1..10000");
            opt.bootIdle = std::chrono::milliseconds(ms);
        } else if (a == "--latency" && value(v)) {
            const auto ms = parseLatency(v);
            if (!ms)
                return usageError("--latency wants milliseconds, 0..1000");
            opt.latencyMs = *ms;
        } else if (a == "--max-rate" && value(v)) {
            const auto b = parseBaud(v);
            if (!b)
                return usageError("--max-rate wants a speed in baud, 50..4000000");
            opt.maxRate = *b;
        } else if (a == "--reserved" && value(v)) {
            const auto b = parseByte(v);
            if (!b)
                return usageError("--reserved wants a byte in hex, 00-FF");
            opt.board.reservedValue = *b;
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            return usageError("unknown or incomplete argument: " + a);
        }
    }
    if (opt.link.empty())
        return usageError("--link PATH is required");
    if (mode != "boot" && mode != "run")
        return usageError("--mode wants boot or run");
    opt.board.jumper = mode == "boot" ? vb::Jumper::Boot : vb::Jumper::Run;

    // Everything that can fail is checked before anything is written.
    const vb::ChipFacts &chip = vb::chipFacts(opt.board.chip);
    vb::NvState state(chip);
    if (!opt.state.empty())
        if (auto err = vb::loadState(opt.state, state); !err.empty())
            return fail(err);
    if (!opt.eepFailText.empty()) {
        // Where the EEPROM is depends on CONFIG on the E2.
        const uint16_t base = vb::eepromBase(chip, uint8_t(state.config & chip.configMask));
        opt.eepFail = parseEepromAddress(opt.eepFailText, base, chip.eepromSize);
        if (!opt.eepFail)
            return usageError("--eep-fail wants an internal EEPROM address in hex, " + hex4(base) + "-"
                              + hex4(base + chip.eepromSize - 1u));
    }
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
    std::string err;
    auto host = vb::PtyHost::open(opt.link, err);
    if (!host)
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
        Tool tool(opt, *host, trace);
        vb::applyState(tool.board(), state);
        if (opt.romFail)
            tool.board().codeMemory().setFailingPage(*opt.romFail);
        tool.board().codeMemory().setBlindLoad(opt.romBlind);
        if (opt.eepFail)
            tool.board().eeprom().setFailingCell(
                uint16_t(*opt.eepFail - vb::eepromBase(chip, uint8_t(state.config & chip.configMask))));
        host->faults().setSeed(opt.seed);
        host->faults().setRate(opt.noise);
        host->setLatency(latencyOf(opt.latencyMs));
        host->setRateLimit(opt.maxRate);
        tool.board().powerOn();
        if (opt.panel) {
            vb::StatusBox box;
            box.put(vb::takeStatus(tool.board(), *host, true)); // the panel's first look
            tool.attachPanel(commands[0], &box);
            rc = vb::runWithPanel(argc, argv, {opt.link, opt.state, commands[1], &box}, [&tool] { return tool.run(); });
        } else {
            rc = tool.run();
        }
        if (!opt.state.empty() && tool.powered()) {
            const std::string saveErr = vb::saveState(opt.state, vb::captureState(tool.board()));
            if (!saveErr.empty())
                rc = fail(saveErr);
        }
    }
    if (trace)
        std::fclose(trace);
    for (const int fd : commands)
        if (fd >= 0)
            close(fd);
    host.reset(); // removes the link
    return rc;
}
