#pragma once
// hc11-vboard's settings and commands in one table. Each is read, applied
// and answered in one place, whether it comes as an option at start
// (--noise 1%) or as a line on standard input or from the panel (noise 1%):
//
//     StartOptions start;
//     readCommandLine(args, start);                  // --link, --chip ... and the settings, unread
//     std::vector<Action> settings;
//     readSettings(start, window, settings);         // once the chip's EEPROM is known
//     Console console(board, host, start.state);
//     console.apply(settings);
//     const Reply r = console.execute("noise 1%");   // r.text == "noise 0.01"
//
// A line answers with one line on standard output: the setting as taken
// ("romfail E000" with the page's first address, "noise 0.01" with the rate
// as a fraction), "WORD failed" for a value it cannot take, "dumped",
// "stats k=v ...", "status k=v ...", "peek ADDR HEX"; "settle" and "hold N"
// are answered later by the run loop ("settled", "held").

#include "board.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vb {

class Console;
class PtyHost;

struct Reply {
    std::string text;  // the line for standard output; empty: none
    std::string error; // why, for standard error (without the tool's name); empty: none
};

// Where the chip has its internal EEPROM (CONFIG moves it on the E2), which
// an EEPROM address is checked against.
struct EepromWindow {
    uint16_t base = 0xB600;
    uint16_t size = 512;
};

struct StartOptions;

// What a command does once its argument is read.
using Action = std::function<Reply(Console &)>;
// The argument read: what to do, or nothing when it is refused.
using Parse = std::function<std::optional<Action>(const std::string &arg, const EepromWindow &)>;
// What a refused argument should have been ("a rate, 0..1 or 0%..100%").
using Wants = std::function<std::string(const EepromWindow &)>;

// One setting or command. A line is WORD, or WORD and its argument after
// one space; an option is OPTION, followed by its value unless it stands
// for a fixed argument (--cop is "cop on").
struct Command {
    const char *word = nullptr;   // on a line; nullptr: an option only
    const char *option = nullptr; // at start; nullptr: a line only
    const char *syntax = "";      // the argument as the help shows it; "": none
    const char *flag = nullptr;   // the argument an option without a value stands for
    const char *help = "";        // what it does; '\n' between the help's lines
    Parse parse{};                // a line's argument, or an option's once the chip's EEPROM is known
    Action off{};                 // "WORD off" on a line
    Wants wants{};                // a refused line's; none: the line is an unknown command
    Wants optionWants{};          // a refused option's; none: as wants
    // An option that only sets up the start (the link, the chip): false refuses it.
    std::function<bool(const std::string &arg, StartOptions &)> configure{};
};

const std::vector<Command> &commands();

// What the command line sets up before the board starts.
struct StartOptions {
    std::string link;
    std::string state;
    std::string trace;
    BoardOptions board; // the chip and the code memory's write cycle
    bool fast = false;
    bool panel = false;
    bool help = false;
    int debugPort = 0; // a debugger's TCP port on 127.0.0.1; 0: none
    std::optional<std::chrono::milliseconds> bootIdle;
    // The options that are also commands, with their values, in the order
    // given: read once the chip's EEPROM is known.
    std::vector<std::pair<const Command *, std::string>> settings;
};

// The arguments after the program's name into `out`; what is wrong with
// them, or empty.
std::string readCommandLine(const std::vector<std::string> &args, StartOptions &out);
// The settings the command line gave, read as their lines would be; what
// is wrong with one ("--noise wants ..."), or empty.
std::string readSettings(const StartOptions &start, const EepromWindow &window, std::vector<Action> &out);
// --help: every option and every command, from the table.
std::string usage();

// What the commands act on: the board, its line and the tool's own state.
class Console {
public:
    Console(Board &board, PtyHost &host, std::string stateDir);

    // One line, without its line end.
    Reply execute(const std::string &line);
    void apply(const std::vector<Action> &settings);

    Board &board() { return m_board; }
    PtyHost &host() { return m_host; }
    // Off, the state files already hold what the board keeps.
    bool powered() const { return m_powered; }
    bool quitWanted() const { return m_quit; }
    void quit() { m_quit = true; }
    // Answers the run loop owes: "settled" once the board goes quiet,
    // "held" once a hold keeps its first byte back.
    bool settleWanted = false;
    bool holdPending = false;
    // The tool owns the debug port: "debug" is answered there.
    bool debugWanted = false;

    // The board's memories into the state files: what went wrong, or empty.
    std::string dump();
    // What went wrong, or empty.
    std::string power(bool on);

private:
    EepromWindow eepromWindow() const;

    Board &m_board;
    PtyHost &m_host;
    std::string m_stateDir;
    bool m_quit = false;
    bool m_powered = true;
    bool m_reloadAtPowerOn = false; // the files hold what the board had at power off
};

} // namespace vb
