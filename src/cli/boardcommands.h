#pragma once
// The commands of holvar-cli on the board code the desktop program uses:
// loaders, code memory transfers, the CONFIG conversation, the S-record
// reader and writer.

#include "cli/commandline.h"

#include <QString>
#include <cstdio>
#include <functional>
#include <memory>

namespace holvar {
struct AppContext;
class SerialLink;
} // namespace holvar

namespace holvar::cli {

// Builds the serial link of the command's context: a serial port unless a
// test gives a board of its own.
using LinkMaker = std::function<std::unique_ptr<SerialLink>(AppContext &)>;

// Runs one command; returns its exit status. out takes the results (the
// verify verdict, CONFIG), err the progress, the prompt and the failures.
// programFolder: where the loaders KTR*.DAT are looked up.
int runCommand(const Options &options, const QString &programFolder, std::FILE *out = stdout,
               std::FILE *err = stderr, const LinkMaker &makeLink = {});

} // namespace holvar::cli
