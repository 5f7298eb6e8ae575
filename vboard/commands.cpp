/*
 * Holds the table of settings and commands and the code that reads options and lines through it.
 * An argument takes two steps: a parser checks the text and returns an Action with the value
 * inside, and that Action later runs on a Console. Options with a `configure` function fill
 * StartOptions at once; the others wait there as text until readSettings has the EEPROM window to
 * check them against, and Console::apply then runs them in order. A typed line takes both steps in
 * a single call of Console::execute.
 */
#include "commands.h"

#include "boardstatus.h"
#include "ptyhost.h"
#include "statefiles.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace vb {

namespace {

// The first pass measures, the second writes into a string of that length. The first uses up its
// va_list, so the second needs the copy. A format error gives a negative length, which becomes an
// empty string.
[[gnu::format(printf, 1, 2)]] std::string format(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    std::string text(size_t(std::max(0, std::vsnprintf(nullptr, 0, fmt, args))), '\0');
    std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    va_end(args);
    return text;
}

// An address in hex (0x, $ or nothing before it) within first..last.
std::optional<uint16_t> parseAddress(std::string text, unsigned long first, unsigned long last)
{
    if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0)
        text.erase(0, 2);
    else if (text.rfind('$', 0) == 0)
        text.erase(0, 1);
    // Four digits at most keep the value within FFFF, so strtoul cannot overflow and the cast
    // below loses nothing. Checking the characters first also refuses the signs and spaces strtoul
    // would accept.
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    const unsigned long a = std::strtoul(text.c_str(), nullptr, 16);
    if (a < first || a > last)
        return std::nullopt;
    return uint16_t(a);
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
    // Nothing may follow the number: "1%" has lost its percent sign by now and gives 0.01, "1x"
    // leaves `end` on the x and is refused, and a lone "%" leaves an empty text.
    if (text.empty() || !end || *end)
        return std::nullopt;
    if (percent)
        v /= 100.0;
    // Written as a negated test so that NaN, which strtod reads from "nan" and which fails both
    // comparisons, is refused as well.
    if (!(v >= 0.0 && v <= 1.0))
        return std::nullopt;
    return v;
}

std::optional<uint64_t> parseSeed(const std::string &text)
{
    // Nineteen digits are at most 9999999999999999999, below the 64-bit limit of
    // 18446744073709551615, so the conversion cannot overflow.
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

// The sum is made in a type wider than uint16_t, so F800 with 2048 bytes gives F800-FFFF without
// wrapping.
std::string range(const EepromWindow &w)
{
    return format("%04X-%04X", unsigned(w.base), unsigned(w.base + w.size - 1u));
}

// The closure keeps the pointer, not a copy, so `text` must live as long as the table; the callers
// here pass string literals.
Wants says(const char *text)
{
    return [text](const EepromWindow &) { return std::string(text); };
}

// An argument that is one of two words, `first` or the other; the reply is
// the line, with what went wrong beside it.
Parse either(const char *word, const char *first, const char *second,
             std::function<std::string(Console &, bool first)> set)
{
    // Any other word is refused without an Action. The inner closure copies the argument and
    // `set`, since it may run long after this call has returned.
    return [=](const std::string &arg, const EepromWindow &) -> std::optional<Action> {
        if (arg != first && arg != second)
            return std::nullopt;
        return [=](Console &t) { return Reply{std::string(word) + ' ' + arg, set(t, arg == first)}; };
    };
}

// A value that `read` takes (an optional of it); `set` applies it and says
// what it took.
template <typename Read, typename Set>
Parse value(Read read, Set set)
{
    return [=](const std::string &arg, const EepromWindow &) -> std::optional<Action> {
        const auto v = read(arg);
        if (!v)
            return std::nullopt;
        return [=, v = *v](Console &t) { return Reply{set(t, v), {}}; };
    };
}

// A command without an argument.
Parse plain(Action action)
{
    // The argument can be ignored because execute refuses a line that has one when the command's
    // syntax is empty.
    return [action](const std::string &, const EepromWindow &) { return std::optional<Action>(action); };
}

Reply said(std::string text) { return {std::move(text), {}}; }

// An entry has either `configure` or `parse`, and readCommandLine picks its path by that. An
// option that can be refused needs `optionWants`, or at least `wants` if it has a parser, because
// calling an empty std::function throws. The table is const, so the pointers StartOptions keeps
// into it stay valid.
const std::vector<Command> kCommands = {
    // Options that only set up the start.
    {.option = "--link", .syntax = "PATH",
     .help = "make PATH a symbolic link to the board's serial line",
     .configure = [](const std::string &a, StartOptions &o) {
         o.link = a;
         return true;
     }},
    {.option = "--state", .syntax = "DIR",
     .help = "keep code.bin, eeprom.bin and config.bin in DIR (must exist)",
     .configure = [](const std::string &a, StartOptions &o) {
         o.state = a;
         return true;
     }},
    {.option = "--chip", .syntax = "a1|e1|e9|e2",
     .help = "the chip on the board (default a1): 68HC11A1; E1 (512 bytes RAM,\n"
             "downloads of up to 512 bytes that end on an idle line, BPROT); E9\n"
             "(the E1 with its ROM at D000-FFFF on, CONFIG.ROMON set); 68HC811E2\n"
             "(2 KiB EEPROM at F800, placed by CONFIG bits 7..4)",
     .optionWants = says("a1, e1, e9 or e2"),
     .configure = [](const std::string &a, StartOptions &o) {
         const auto chip = chipByName(a);
         if (chip)
             o.board.chip = *chip;
         return chip.has_value();
     }},

    // Settings: an option at start, a line while the board runs.
    {.word = "mode", .option = "--mode", .syntax = "boot|run",
     .help = "jumper: bootstrap download (default) or run the program in code memory",
     .parse = either("mode", "boot", "run",
                     [](Console &t, bool boot) {
                         t.board().setJumper(boot ? Jumper::Boot : Jumper::Run);
                         return std::string();
                     }),
     .optionWants = says("boot or run")},
    {.option = "--fast", .flag = "", .help = "do not pace the board to real time",
     .configure = [](const std::string &, StartOptions &o) { return o.fast = true; }},
    {.option = "--trace", .syntax = "FILE", .help = "write every instruction executed to FILE",
     .configure = [](const std::string &a, StartOptions &o) {
         o.trace = a;
         return true;
     }},
    {.word = "cop", .option = "--cop", .syntax = "on|off", .flag = "on",
     .help = "let CONFIG.NOCOP=0 start the watchdog in the special modes too",
     .parse = either("cop", "on", "off",
                     [](Console &t, bool on) {
                         t.board().setCopInSpecialModes(on);
                         return std::string();
                     })},
    {.option = "--rom-write-ms", .syntax = "MS",
     .help = "write cycle of the code memory EEPROM (default 5)",
     .optionWants = says("milliseconds between 0 and 1000"),
     .configure = [](const std::string &a, StartOptions &o) {
         char *end = nullptr;
         const double ms = std::strtod(a.c_str(), &end);
         if (!end || *end || !(ms >= 0.0 && ms <= 1000.0))
             return false;
         // The time is stored as cycles, 2000 to the millisecond: 5 ms becomes 10000. NaN has
         // already failed the range test.
         o.board.romWriteCycles = uint64_t(ms * 2000.0);
         return true;
     }},
    {.word = "romfail", .option = "--rom-fail", .syntax = "ADDR",
     .help = "the code memory page holding ADDR (hex, 8000-FFFF) keeps its\n"
             "contents whatever is written to it",
     .parse = value([](const std::string &arg) { return parseAddress(arg, 0x8000, 0xFFFF); },
                    [](Console &t, uint16_t a) {
                        t.board().codeMemory().setFailingPage(a);
                        // The mask clears the offset within the page, so the reply names the
                        // page's first address; this holds as long as kPageSize is a power of two.
                        return format("romfail %04X", unsigned(a & ~(PageEeprom::kPageSize - 1)));
                    }),
     .off = [](Console &t) { t.board().codeMemory().setFailingPage(); return said("romfail off"); },
     .wants = says("a code memory address (8000-FFFF) or off"),
     .optionWants = says("a code memory address in hex, 8000-FFFF")},
    {.word = "romblind", .option = "--rom-blind", .syntax = "on|off", .flag = "on",
     .help = "a read of the code memory inside its byte-load window (150 us\n"
             "after a byte is loaded) returns the old contents, no status",
     .parse = either("romblind", "on", "off",
                     [](Console &t, bool on) {
                         t.board().codeMemory().setBlindLoad(on);
                         return std::string();
                     })},
    {.word = "eepfail", .option = "--eep-fail", .syntax = "ADDR",
     .help = "the internal EEPROM cell ADDR (hex, B600-B7FF; on the E2 where\n"
             "CONFIG puts it) keeps its contents whatever is programmed into\n"
             "it (erasing still works)",
     .parse = [](const std::string &arg, const EepromWindow &w) -> std::optional<Action> {
         // The bounds come from the window, not from fixed numbers: base B600 with 512 bytes
         // accepts B600 to B7FF, base F800 with 2048 accepts F800 to FFFF.
         const auto a = parseAddress(arg, w.base, w.base + w.size - 1u);
         if (!a)
             return std::nullopt;
         return [a = *a, base = w.base](Console &t) {
             // Cells are counted from the window's start: B610 with base B600 is cell 10 hex. The
             // range check above keeps the difference from going negative.
             t.board().eeprom().setFailingCell(uint16_t(a - base));
             return said(format("eepfail %04X", unsigned(a)));
         };
     },
     .off = [](Console &t) { t.board().eeprom().setFailingCell(); return said("eepfail off"); },
     .wants = [](const EepromWindow &w) { return "an internal EEPROM address (" + range(w) + ") or off"; },
     .optionWants =
         [](const EepromWindow &w) { return "an internal EEPROM address in hex, " + range(w); }},
    {.word = "noise", .option = "--noise", .syntax = "RATE",
     .help = "spoil each byte on the line, either way, with this probability\n"
             "(0.01 or 1%): a flipped bit, a lost byte or a framing error",
     .parse = value(parseRate,
                    [](Console &t, double r) {
                        t.host().faults().setRate(r);
                        return format("noise %g", r);
                    }),
     .wants = says("a rate, 0..1 or 0%..100%")},
    {.word = "seed", .option = "--seed", .syntax = "N",
     .help = "start the noise from N (default 1), so a run can be replayed",
     .parse = value(parseSeed,
                    [](Console &t, uint64_t n) {
                        t.host().faults().setSeed(n);
                        return format("seed %llu", static_cast<unsigned long long>(n));
                    }),
     .wants = says("a whole number")},
    {.word = "latency", .option = "--latency", .syntax = "MS",
     .help = "hold each direction's bytes back and hand them on in bursts,\n"
             "the first byte of a burst waiting MS milliseconds (as a USB\n"
             "adapter's latency timer does); 0 (default) is off",
     .parse = value(parseLatency,
                    [](Console &t, double ms) {
                        // Adding 0.5 before the cut to an integer rounds to the nearest
                        // microsecond: 1.5 ms becomes 1500, 0.0006 ms becomes 1.
                        t.host().setLatency(std::chrono::microseconds(int64_t(ms * 1000.0 + 0.5)));
                        return format("latency %g", ms);
                    }),
     .wants = says("milliseconds, 0..1000")},
    {.word = "maxrate", .option = "--max-rate", .syntax = "BAUD",
     .help = "the PC's end makes no rate above BAUD: asked for one, its line\n"
             "stays at the speed it had (an adapter that cannot make it)",
     .parse = value(parseBaud,
                    [](Console &t, int b) {
                        // A limit of 0 means none, as `off` below uses it; parseBaud takes nothing
                        // under 50, so a typed number cannot switch the limit off.
                        t.host().setRateLimit(b);
                        return format("maxrate %d", b);
                    }),
     .off = [](Console &t) { t.host().setRateLimit(0); return said("maxrate off"); },
     .wants = says("a speed in baud, 50..4000000, or off"),
     .optionWants = says("a speed in baud, 50..4000000")},
    {.word = "reserved", .option = "--reserved", .syntax = "VALUE",
     .help = "what the chip's reserved register addresses read (hex byte,\n"
             "default 00; the manuals leave it open), 1035 on the A1 among them",
     .parse = value([](const std::string &arg) { return parseAddress(arg, 0x00, 0xFF); },
                    [](Console &t, uint16_t v) {
                        t.board().setReservedValue(uint8_t(v));
                        return format("reserved %02X", unsigned(v));
                    }),
     .wants = says("a byte in hex, 00-FF")},
    // The PC silent on the wall clock ends an E boot ROM's download in
    // --fast, not the chip's own four character times, which go by in
    // microseconds there. The test suite, whose program waits longer after
    // a download, asks for more.
    {.option = "--boot-idle", .syntax = "MS",
     .help = "with --fast: the PC's silence that ends an E part's boot ROM\n"
             "download, on the wall clock (default: twice four character\n"
             "times at the ROM's speed, 66 ms at 1200 baud, 10 at 7812.5)",
     .optionWants = says("milliseconds, 1..10000"),
     .configure = [](const std::string &a, StartOptions &o) {
         char *end = nullptr;
         const long ms = std::strtol(a.c_str(), &end, 10);
         // strtol stops at the first character it cannot use, so `*end` catches "50ms"; a number
         // too big for a long comes back as the largest long and fails the upper bound.
         if (a.empty() || *end != '\0' || ms < 1 || ms > 10000)
             return false;
         o.bootIdle = std::chrono::milliseconds(ms);
         return true;
     }},
    {.option = "--debug", .syntax = "PORT",
     .help = "let a debugger attach at 127.0.0.1:PORT (GDB's remote protocol)",
     .optionWants = says("a TCP port, 1..65535"),
     .configure = [](const std::string &a, StartOptions &o) {
         char *end = nullptr;
         const long port = std::strtol(a.c_str(), &end, 10);
         if (a.empty() || *end != '\0' || port < 1 || port > 65535)
             return false;
         o.debugPort = int(port);
         return true;
     }},
    {.option = "--panel", .flag = "", .help = "show the board's front panel (needs a display)",
     .configure = [](const std::string &, StartOptions &o) { return o.panel = true; }},

    // Commands of the running board.
    {.word = "reset", .help = "press the reset button (\"reset failed\" while the power is off)",
     .parse = plain([](Console &t) -> Reply {
         if (!t.powered())
             return {"reset failed", "reset: the board is off"};
         t.board().reset();
         return said("reset");
     })},
    {.word = "power", .syntax = "on|off",
     .help = "the power switch: off writes the memories to the state files, on\n"
             "starts from them, RAM cleared",
     .parse = either("power", "on", "off", [](Console &t, bool on) { return t.power(on); })},
    {.word = "settle",
     .help = "\"settled\" once the board has nothing left to do until the PC\n"
             "sends (no byte on either wire or held back, the program waiting\n"
             "for the line)",
     .parse = plain([](Console &t) {
         t.settleWanted = true; // answered by the run loop
         return Reply{};
     })},
    {.word = "debug",
     .help = "\"debug PORT\": where a debugger attaches; opens the debug port\n"
             "on a free port of 127.0.0.1 unless --debug gave one",
     .parse = plain([](Console &t) {
         t.debugWanted = true; // answered by the tool, which owns the port
         return Reply{};
     })},
    {.word = "status", .help = "\"status k=v ...\": what the panel shows",
     .parse = plain([](Console &t) {
         return said("status " + formatStatus(takeStatus(t.board(), t.host(), t.powered())));
     })},
    {.word = "stats", .help = "\"stats k=v ...\": the board's and the line's counters",
     .parse = plain([](Console &t) {
         // rx and tx are seen from the board: rx is the way to it, tx the way to the PC. The three
         // kinds are added up, so 2, 1 and 3 show as 6.
         const LineFaults &f = t.host().faults();
         const auto &in = f.counts(LineFaults::ToBoard);
         const auto &out = f.counts(LineFaults::ToPc);
         return said(format("stats %s line_faults_rx=%llu line_faults_tx=%llu",
                            formatStats(t.board().stats()).c_str(),
                            static_cast<unsigned long long>(in.flips + in.drops + in.framing),
                            static_cast<unsigned long long>(out.flips + out.drops + out.framing)));
     })},
    {.word = "dump", .help = "write the state files now: \"dumped\"",
     .parse = plain([](Console &t) {
         const std::string err = t.dump();
         return err.empty() ? said("dumped") : Reply{"dump failed", "dump: " + err};
     })},
    {.word = "hold", .syntax = "N",
     .help = "the PC gets N more bytes from the board, then none until hold\n"
             "off; \"held\" once one is kept back",
     .parse = value(
         [](const std::string &n) {
             const bool count = !n.empty() && n.size() <= 9
                 && n.find_first_not_of("0123456789") == std::string::npos;
             return count ? std::optional<std::string>(n) : std::nullopt;
         },
         [](Console &t, const std::string &n) {
             t.host().holdAfter(std::strtoull(n.c_str(), nullptr, 10));
             t.holdPending = true;
             return "hold " + n;
         }),
     .off = [](Console &t) {
         t.host().releaseHold();
         t.holdPending = false;
         return said("hold off");
     },
     .wants = says("a count of bytes or off")},
    // What the CPU would read, without side effects: RAM after a download,
    // registers, memories.
    {.word = "peek", .syntax = "ADDR N",
     .help = "\"peek ADDR HEX\": the N bytes (1-256) the chip reads from ADDR\n"
             "(hex) up",
     .parse = [](const std::string &arg, const EepromWindow &) -> std::optional<Action> {
         // The argument still has its own space, since execute splits at the first one: "peek B600
         // 4" arrives as "B600 4".
         unsigned a = 0, n = 0;
         if (std::sscanf(arg.c_str(), "%x %u", &a, &n) != 2 || a > 0xFFFF || n < 1 || n > 256)
             return std::nullopt;
         return [a, n](Console &t) {
             std::string text = format("peek %04X ", a);
             // The cast wraps the address at the end of memory, so "peek FFFF 2" shows the bytes
             // at FFFF and 0000.
             for (unsigned i = 0; i < n; ++i)
                 text += format("%02X", unsigned(t.board().peek(uint16_t(a + i))));
             return said(text);
         };
     },
     .wants = says("a hex address and a count (1-256)")},
    {.word = "quit", .help = "save the state, remove the link and end, as a signal does",
     .parse = plain([](Console &t) {
         t.quit();
         return Reply{};
     })},
};

// Entries without a word are options only and must be passed over: comparing a std::string with a
// null pointer is undefined.
const Command *byWord(const std::string &word)
{
    for (const Command &c : commands())
        if (c.word && word == c.word)
            return &c;
    return nullptr;
}

// A line of the help: the option or command, then its help in a column of its own.
void addHelp(std::string &out, std::string left, const char *help)
{
    constexpr size_t kColumn = 21;
    left.insert(0, "  ");
    // At least one space follows the left part, even when it is longer than the column: "  --chip
    // a1|e1|e9|e2" is 20 characters and is padded to exactly 21.
    left.resize(std::max(left.size() + 1, kColumn), ' ');
    out += left;
    for (const char *p = help; *p; ++p) {
        out += *p;
        if (*p == '\n')
            out.append(kColumn, ' ');
    }
    out += '\n';
}

} // namespace

const std::vector<Command> &commands() { return kCommands; }

// Goes through the arguments once. A repeated start option overwrites the earlier value, while
// repeated settings are queued in the order given. On an error `out` keeps what was read before
// it.
std::string readCommandLine(const std::vector<std::string> &args, StartOptions &out)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Help wins at once: later arguments are not looked at and a missing --link is not
        // reported.
        if (a == "--help" || a == "-h") {
            out.help = true;
            return {};
        }
        const Command *command = nullptr;
        for (const Command &c : commands())
            if (c.option && a == c.option)
                command = &c;
        // A null `flag` means the option needs a value, so it may not be the last argument. An
        // empty flag, as --fast has, still counts as a flag.
        if (!command || (!command->flag && i + 1 >= args.size()))
            return "unknown or incomplete argument: " + a;
        // The increment steps over the value, so the loop does not read it as an option even if it
        // begins with dashes.
        const std::string value = command->flag ? command->flag : args[++i];
        if (command->configure) {
            if (!command->configure(value, out))
                return a + " wants " + command->optionWants({});
        } else {
            // Kept as text because --chip may still follow, and the range of --eep-fail depends on
            // the chip.
            out.settings.emplace_back(command, value);
        }
    }
    if (out.link.empty())
        return "--link PATH is required";
    return {};
}

// Turns the queued options into Actions without running them. It stops at the first refused value,
// so after an error `out` is a partial list.
std::string readSettings(const StartOptions &start, const EepromWindow &window, std::vector<Action> &out)
{
    for (const auto &[command, value] : start.settings) {
        auto action = command->parse(value, window);
        // "--noise 2" gives "--noise wants a rate, 0..1 or 0%..100%": noise has no `optionWants`,
        // so `wants` steps in.
        if (!action)
            return std::string(command->option) + " wants "
                + (command->optionWants ? command->optionWants : command->wants)(window);
        out.push_back(std::move(*action));
    }
    return {};
}

std::string usage()
{
    std::string out = "usage: hc11-vboard --link PATH [OPTION]...\n";
    for (const Command &c : commands())
        if (c.option)
            addHelp(out, c.flag ? std::string(c.option) : std::string(c.option) + ' ' + c.syntax, c.help);
    out += "Standard input takes one command a line (as does the panel), each\n"
           "answered with a line on standard output: a setting with itself as\n"
           "taken, or \"WORD failed\" for a value it cannot take. The control\n"
           "channel PATH.ctl, a Unix socket beside the link, takes the same lines\n"
           "and answers each there (a refused one with why).\n";
    for (const Command &c : commands()) {
        if (!c.word)
            continue;
        std::string left = c.word;
        if (*c.syntax)
            left += std::string(" ") + c.syntax + (c.off ? "|off" : "");
        // A setting that is also an option just points to it, as in "as --noise". The temporary
        // string behind c_str() lives until the call ends, and addHelp copies its characters.
        addHelp(out, left, c.option ? (std::string("as ") + c.option).c_str() : c.help);
    }
    return out;
}

// The board and the host are held by reference and must outlive the Console. An empty `stateDir`
// means that nothing is saved.
Console::Console(Board &board, PtyHost &host, std::string stateDir)
    : m_board(board), m_host(host), m_stateDir(std::move(stateDir))
{
}

// Worked out afresh for a line, because the base depends on the CONFIG latch and a value kept from
// the start could be out of date.
EepromWindow Console::eepromWindow() const
{
    const InternalEeprom &e = m_board.eeprom();
    return {eepromBase(m_board.chip(), e.configLatch()), e.size()};
}

// Trailing blanks go, the first space splits word from argument, and the parsed Action is run on
// the spot. An empty line gets an empty reply, which prints nothing.
Reply Console::execute(const std::string &raw)
{
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    if (line.empty())
        return {};
    const size_t space = line.find(' ');
    const Command *command = byWord(line.substr(0, space));
    const Reply unknown{{}, "unknown command: " + line};
    // An argument must be there exactly when the syntax names one: "noise" alone and "reset now"
    // are both unknown commands. That reply has an error but no text.
    if (!command || (space != std::string::npos) != (*command->syntax != '\0'))
        return unknown;
    const std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);
    // `off` comes before the parser, which would refuse the word as an address or number. "power
    // off" and "cop off" have no `off` action and go through `either`.
    if (command->off && arg == "off")
        return command->off(*this);
    const EepromWindow window = eepromWindow();
    if (const auto action = command->parse(arg, window))
        return (*action)(*this);
    // Without a `wants` there is nothing to suggest, so "mode x" is answered like a word that does
    // not exist.
    if (!command->wants)
        return unknown;
    return {std::string(command->word) + " failed", std::string(command->word) + " wants " + command->wants(window)};
}

// Replies are thrown away, so nothing from them is printed for settings given at start. They run
// in the order given.
void Console::apply(const std::vector<Action> &settings)
{
    for (const Action &a : settings)
        a(*this);
}

std::string Console::dump()
{
    if (m_stateDir.empty())
        return "no --state directory";
    return saveState(m_stateDir, captureState(m_board));
}

// Off, the board keeps only what a real one keeps: its EEPROMs, written to
// the state files as they stand. On again, it starts from those files (which
// may have been replaced meanwhile), with RAM cleared, from its reset.
std::string Console::power(bool on)
{
    // Repeating the present state does nothing, so a second "power on" neither restarts the board
    // nor clears its RAM.
    if (on == m_powered)
        return {};
    // Set before the dump, so the board counts as off even when saving fails.
    m_powered = on;
    if (!on) {
        if (m_stateDir.empty())
            return {};
        const std::string err = dump();
        // The files are read back only if this dump succeeded. After a failed one they may be
        // older than the memory, and loading them would undo what the board has stored since.
        m_reloadAtPowerOn = err.empty();
        return err.empty() ? std::string() : "dump: " + err;
    }
    std::string err;
    if (m_reloadAtPowerOn) {
        // Loaded into a separate state first, so that a failed read leaves the board's memory
        // alone. Power on goes ahead all the same, and the error is returned at the end.
        NvState state(m_board.chip());
        err = loadState(m_stateDir, state);
        if (err.empty())
            applyState(m_board, state);
        else
            err = "power on: " + err + "; the memory stays as it was";
    }
    // RAM is cleared before powerOn, so that the board starts with nothing left there from its
    // last run.
    m_board.internalRam().fill(0);
    m_board.externalRam().fill(0);
    m_board.powerOn();
    return err;
}

} // namespace vb
