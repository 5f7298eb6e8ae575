#pragma once
// The command line of holvar-cli: what to do, on which port, and how quietly.
// Plain parsing, no I/O, so the rules are tested on their own.

#include "image/memimage.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace holvar::cli {

// Exit status of every run.
enum ExitCode : int {
    kExitOk = 0,
    kExitRefused = 1,      // the board said no, or a check failed
    kExitUsage = 2,        // a usage, file or device error (the serial port
                           // missing or in use): nothing was sent
    kExitNoBoard = 3,      // no answer from the board, or the line was lost
    kExitDeclined = 4,     // a question answered no (or left unanswered):
                           // nothing more was sent
    kExitInterrupted = 130 // Ctrl+C (128 + SIGINT): ended cleanly
};

enum class Command { None, Program, Read, Verify, Config, EepromRead, EepromWrite, EepromErase, Term, Run };

struct Options {
    Command command = Command::None;
    QStringList operands;   // what follows the command word(s)
    QString port;           // --port DEVICE
    int com = 0;            // --com N, 1..4; 0 = the program's own choice
    int timeoutMs = 0;      // --timeout MS for each byte; 0 = the program's own
    bool yes = false;       // skip the reset prompt
    bool quiet = false;     // no progress, no notes
    bool verbose = false;   // every difference of a failed verify
    bool fill = false;      // program: bytes the file leaves out become FF
    bool ignoreChecksums = false;
    bool force = false;     // config: a value that turns security on; B600-B7FF untold
    bool verify = false;    // program: read back what was written, same loader run
    int baud = 9600;        // --baud: program, read and verify at this speed
    QString log;            // term, run: --log FILE, what the board sent appended
    bool help = false;
    bool version = false;
};

// The program's own wait for a byte from the board, at most: 4 ticks of 20 ms.
constexpr int kDefaultTimeoutMs = 80;

struct ParsedCommandLine {
    Options options;
    QString error;          // empty when the line is usable
    QString usage;          // printed instead of an error (a command word alone)
};

// An operand that stands for standard input or output.
inline bool isStdStream(const QString &operand) { return operand == QLatin1String("-"); }

// arguments: everything after the program's name.
ParsedCommandLine parseCommandLine(const QStringList &arguments);

// An address or byte as the hex field writes it: C000, 0xC000 or $C000; at
// most four digits. Nothing for anything else. The program's own parser.
inline std::optional<int32_t> parseHex(const QString &text) { return parseHexAddress(text); }

// The command's name as typed ("eeprom read"), for messages.
QString commandName(Command command);

QString usageText();
// The eeprom commands alone.
QString eepromUsageText();

} // namespace holvar::cli
