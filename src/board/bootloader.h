#pragma once
// The first phase of every board operation: the user restarts the HC11 in
// its bootstrap mode, the PC sends a loader file at 1200 baud with each byte
// echoed, and for the 9600-baud loaders both sides then meet at 9600 baud.

#include <QFileDevice>
#include <QString>
#include <cstdint>
#include <memory>

namespace holvar {

struct AppContext;

// The loader file LoaderFile (a bare name) from the program's folder, open
// for reading. Missing, it is named and the file chooser offered, as every
// file the program opens; null when none was opened (its message shown).
std::unique_ptr<QFileDevice> openLoader(AppContext &ctx, const QString &LoaderFile);

// The reset prompt's text (three lines joined by CR).
QString resetPromptText();

// The reset prompt, OK or Cancel; where a command restarts the board itself
// (LinkState::ResetBoard), that restart in its place. True: go on.
bool askForReset(AppContext &ctx);

// SetHighBaud non-zero: switch to 9600 baud and synchronise afterwards.
// LoaderFile is the bare name of a file in ctx.ProgramFolder.
// 0: the loader was sent (and answered at 9600 baud); 1: failed or abandoned.
// The caller switches the terminal off before and on again after.
uint8_t SendBootloader(AppContext &ctx, uint8_t SetHighBaud, const QString &LoaderFile);

} // namespace holvar
