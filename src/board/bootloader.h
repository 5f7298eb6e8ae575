#pragma once
// The first phase of every board operation: the user restarts the HC11 in
// its bootstrap mode, the PC sends a loader file at 1200 baud with each byte
// echoed, and for the 9600-baud loaders both sides then meet at 9600 baud.

#include "platform/boardresult.h"

#include <QFileDevice>
#include <QString>
#include <cstdint>
#include <memory>

namespace holvar {

struct AppContext;

// The loader file LoaderFile (a bare name) from the program's folder, open
// for reading. Missing, it is named and the file chooser offered, as every
// file the program opens; null when none was opened (its message shown, and
// kept in *said).
std::unique_ptr<QFileDevice> openLoader(AppContext &ctx, const QString &LoaderFile, QString *said = nullptr);

// The reset prompt's text (three lines joined by CR).
QString resetPromptText();
// The reset prompt, OK or Cancel; where a command restarts the board itself
// (LinkState::ResetBoard), that restart in its place. Done: go on; Declined
// at Cancel, NoAnswer for a restart that could not be made (its message
// shown), Cancelled once the main window is closing.
BoardResult askForReset(AppContext &ctx);

// SetHighBaud non-zero: switch to 9600 baud and synchronise afterwards.
// LoaderFile is the bare name of a file in ctx.ProgramFolder.
// Done: the loader was sent (and answered at 9600 baud); otherwise why not,
// its message shown. The caller switches the terminal off before and on
// again after.
BoardResult sendBootloader(AppContext &ctx, uint8_t SetHighBaud, const QString &LoaderFile);
// The same as a result byte: 0 sent, 1 failed or abandoned.
inline uint8_t SendBootloader(AppContext &ctx, uint8_t SetHighBaud, const QString &LoaderFile)
{
    return sendBootloader(ctx, SetHighBaud, LoaderFile).code();
}

} // namespace holvar
