#pragma once
// How holvar-cli tells what happened: one failure line on standard error,
// named after the command, notes that --quiet silences, and the one table
// from what a board operation came to to the exit status. A board result's
// message is quoted, never read: a reworded message changes no status.

#include "cli/commandline.h"
#include "platform/boardresult.h"

#include <QString>
#include <cstdio>

namespace holvar::cli {

// The exit status for a board result's kind (ExitCode).
int exitStatus(BoardResult::Kind kind);

// A message the board code showed, as one line.
QString oneLine(const QString &text);
// " (the result's message)", or nothing for a silent one.
QString reason(const BoardResult &result);

class Report {
public:
    Report(Command command, bool quiet, std::FILE *err) : m_command(command), m_quiet(quiet), m_err(err) {}

    // "holvar-cli: COMMAND: text"; returns code.
    int fail(int code, const QString &text) const;
    // A line of its own, unless --quiet.
    void note(const QString &text) const;

private:
    Command m_command;
    bool m_quiet;
    std::FILE *m_err;
};

} // namespace holvar::cli
