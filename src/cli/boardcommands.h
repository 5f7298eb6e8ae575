#pragma once
// The commands of holvar-cli on the board code the desktop program uses:
// loaders, code memory transfers, the CONFIG conversation, the S-record
// reader and writer.

#include "cli/commandline.h"

#include <QString>
#include <cstdio>

namespace holvar::cli {

// Runs one command; returns its exit status. out takes the results (the
// verify verdict, CONFIG), err the progress, the prompt and the failures.
// programFolder: where the loaders KTR*.DAT are looked up.
int runCommand(const Options &options, const QString &programFolder, std::FILE *out = stdout,
               std::FILE *err = stderr);

} // namespace holvar::cli
