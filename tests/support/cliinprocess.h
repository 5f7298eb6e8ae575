#pragma once
// holvar-cli's commands in the test's own process, on a board there too:
// what the executable does between its command line and its exit status,
// on emulated time. The executable itself is driven by clirun.h.

#include "boardinprocess.h"
#include "cli/boardcommands.h"
#include "cli/commandline.h"
#include "clirun.h"
#include "serial/seriallink.h"

#include <cstdio>
#include <cstdlib>

namespace holvar::test {

// `args` without --port: the board's own path goes first. The settings are
// the ones under $XDG_CONFIG_HOME; standard input is not read.
inline CliRun runCliInProcess(InProcessBoard &board, const QStringList &args)
{
    const cli::ParsedCommandLine parsed =
        cli::parseCommandLine(QStringList{QStringLiteral("--port"), board.linkPath()} + args);
    if (!parsed.error.isEmpty() || !parsed.usage.isEmpty())
        return {cli::kExitUsage, {}, parsed.error + parsed.usage};
    char *outText = nullptr, *errText = nullptr;
    size_t outSize = 0, errSize = 0;
    std::FILE *out = open_memstream(&outText, &outSize);
    std::FILE *err = open_memstream(&errText, &errSize);
    CliRun r;
    r.exitCode = cli::runCommand(parsed.options, holvarBinDir(), out, err,
                                 [&board](AppContext &ctx) { return board.link(ctx); });
    std::fclose(out);
    std::fclose(err);
    r.out = QString::fromLocal8Bit(outText, qsizetype(outSize));
    r.err = QString::fromLocal8Bit(errText, qsizetype(errSize));
    std::free(outText);
    std::free(errText);
    return r;
}

} // namespace holvar::test
