#pragma once
// The command line of holvar-cli: what to do, on which port, and how quietly.
// Plain parsing, no I/O, so the rules are tested on their own.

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
    kExitInterrupted = 130 // Ctrl+C (128 + SIGINT): ended cleanly
};

enum class Command { None, Program, Read, Verify, Config, EepromRead, EepromWrite, EepromErase };

struct Options {
    Command command = Command::None;
    QStringList operands;   // what follows the command word(s)
    QString port;           // --port DEVICE
    int com = 0;            // --com N, 1..4; 0 = the program's own choice
    bool yes = false;       // skip the reset prompt
    bool quiet = false;     // no progress, no notes
    bool help = false;
    bool version = false;
};

struct ParsedCommandLine {
    Options options;
    QString error;          // empty when the line is usable
};

// arguments: everything after the program's name.
ParsedCommandLine parseCommandLine(const QStringList &arguments);

// An address or byte as the hex field writes it: C000, 0xC000 or $C000; at
// most four digits. Nothing for anything else.
std::optional<int32_t> parseHex(const QString &text);

// The command's name as typed ("eeprom read"), for messages.
QString commandName(Command command);

QString usageText();

} // namespace holvar::cli
