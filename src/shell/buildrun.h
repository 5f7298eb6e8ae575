#pragma once
// Build and Run (F5): from a saved source to its program running on the
// board, in one command beside Assemble and Program Code Memory.
//
//     source    the one assembled last (BuildRunSource); the first time
//               the Assemble dialog asks
//     assemble  do_asm.bat --here, waited for (Cancel stops it); its
//               messages become rows; a failure stops here
//     program   NAME.s19 at the transfer speed, with no file picker; a
//               virtual board (PORT.ctl beside the port) is set to Boot and
//               reset through its channel, a real one by the reset prompt
//     start     the terminal marked (or cleared), then the virtual board set
//               to Run and reset; a real board: one message asks for both
//
// Under the debugger (the Debug Board window attached) the board runs while
// its loaders program it, keeping the breakpoints; the new program then
// stops at its first instruction, or runs to the first breakpoint, each
// breakpoint moved to where its source line's code now is (NAME.lines).
//
// It is one board command: nothing else starts on the board meanwhile.

#include "shell/buildmessages.h"

#include <QString>
#include <QTime>
#include <cstdint>
#include <functional>

namespace holvar {

struct AppContext;
class DebugSession;

// The terminal as Build and Run uses it.
struct BuildRunTerminal {
    std::function<QString()> text;                 // what it shows, CR LF line breaks
    std::function<void(const QString &)> show;     // DisplayTermText
    std::function<void()> clear;
};

struct BuildRunResult {
    enum End {
        NotRun,           // a command holds the line, or no source was chosen: nothing done
        Refused,          // the source or the script cannot be used (its message shown)
        AssemblyFailed,   // the rows say why
        NotProgrammed,    // the transfer failed (its message shown)
        NotStarted,       // programmed, but the virtual board's channel failed (its message shown)
        Cancelled,        // at `stage`
        Ran,
    };
    enum Stage { Assembling, Programming, Starting };
    End end = NotRun;
    Stage stage = Assembling;
    QString source;                  // full path
    QList<BuildMessage> messages;    // the assembler's and linker's
    int exitStatus = -1;             // the script's
    int bytes = 0;                   // the program's bytes in code memory (those not FF)
    int64_t stageNs[3] = {-1, -1, -1};   // by Stage; -1: not reached
};

// `debugger`: the Debug Board window's session, none when it is not open.
BuildRunResult buildAndRun(AppContext &ctx, const BuildRunTerminal &terminal, DebugSession *debugger = nullptr);

// The result line: what ran, its size and each stage's time; or where and
// why it stopped. Empty for NotRun.
QString buildRunSummary(const BuildRunResult &result);

// The line the terminal gets before the program's output, on a line of its
// own.
QString buildRunMarker(const QString &termText, const QString &sourceName, const QTime &at);

// A real board: the one message after programming (lines joined by CR).
QString startPromptText();

} // namespace holvar
