#pragma once
// Main: the start-up sequence, shared by the program's main() and the tests.

#include "shell/frmmain.h"

#include <memory>

namespace holvar {

// Builds and shows the main window with ctx.serial already in place. A port
// that cannot be opened has told the user (before the window shows) and
// stays closed.
std::unique_ptr<frmMain> Main(AppContext &ctx);

} // namespace holvar
