#include "board/bootloader.h"

#include "image/memimage.h"
#include "platform/datapaths.h"
#include "platform/getfile.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/progress.h"
#include "serial/seriallink.h"
#include "state/appcontext.h"

#include <QFileDevice>
#include <algorithm>

namespace holvar {

namespace {

// An E-series boot ROM takes up to 512 bytes and starts the loader only once
// the line has been idle for four character times (33 ms at 1200 baud); a
// byte sent before that, at either speed, would become part of the
// download. Five ticks (80 to 100 ms) cover it with room for a late echo;
// an A part, already running its loader, loses nothing but the wait. A
// byte time-out stretched for a busy machine (the test suite) stretches
// this too: a board kept waiting for the processor is given as long.
void waitOutBootRom(AppContext &ctx)
{
    ctx.serial->WaitFor(int16_t(std::max<int64_t>(4, ctx.link.TimeoutTicks + 1)));
}

// Steps 4 to 9, under the progress window: 0xFF at 1200 baud and every
// byte of the file with its echo.
uint8_t sendLoaderBytes(AppContext &ctx, QFileDevice &file, const QString &LoaderFile)
{
    SerialLink &link = *ctx.serial;
    if (link.OpenPort(QStringLiteral("1200")) != 0)
        return 1;
    link.ClearRxRing();
    // No pause after the 0xFF: an E boot ROM starts counting the idle line
    // from it, and 40 ms would end the download before the first byte. The
    // boot ROMs tell the speed from the 0xFF's first bits and are listening
    // at 1200 baud long before the next byte starts.
    if (link.SendByte(0xFF) != 0)
        return 1;

    int sent = 0;
    char c = 0;
    bool have = file.getChar(&c);
    while (have && !ctx.link.CancelFlag) {
        if (link.SendByte(uint8_t(c)) != 0)
            return 1;
        if (link.GetByte() != 0)
            return 1;
        // The boot ROM echoes what it stored: a different echo means the line
        // garbled the byte one way or the other, and the board would run a
        // loader that is not the file.
        if (ctx.link.RxByte != uint8_t(c)) {
            ctx.platform.messageBox(
                {QString(messages::kLoaderEcho)
                     .arg(HexString(2, ctx.link.RxByte))
                     .arg(sent)
                     .arg(LoaderFile, HexString(2, uint8_t(c))),
                 QStringLiteral("ERROR"), MsgIcon::Critical, MsgButtons::Ok});
            return 1;
        }
        ++sent;
        setProgressValue(ctx, std::min(sent, 256));
        have = file.getChar(&c);
    }
    if (!have && file.error() != QFileDevice::NoError) {
        // A loader cut short would leave the board running half a program.
        ctx.platform.message(file.errorString(), MsgIcon::Exclamation);
        return 1;
    }
    waitOutBootRom(ctx);
    return 0;
}

} // namespace

std::unique_ptr<QFileDevice> openLoader(AppContext &ctx, const QString &LoaderFile)
{
    return openFileAt(ctx, dataFilePath(ctx.ProgramFolder, LoaderFile));
}

QString resetPromptText()
{
    return QStringLiteral(" - Make sure JP1 and JP2 are installed") + QChar(13)
           + QStringLiteral(" - Make sure JP10 is installed (JP6 on M board)") + QChar(13)
           + QStringLiteral(" - Cycle reset or power to HC11 board then select OK to begin..");
}

bool askForReset(AppContext &ctx)
{
    if (ctx.link.ResetBoard)
        return ctx.link.ResetBoard();
    return ctx.platform.messageBox({resetPromptText(), kAppTitle, MsgIcon::None, MsgButtons::OkCancel})
        == MsgResult::Ok;
}

uint8_t SendBootloader(AppContext &ctx, uint8_t SetHighBaud, const QString &LoaderFile)
{
    // With the main window gone nothing starts on the board: the port it
    // closed stays closed and no prompt appears. A released port says so
    // before the prompt.
    if (ctx.shuttingDown || ctx.serial->saysReleased())
        return 1;
    ctx.dialog.ButtonCode = askForReset(ctx) ? 1 : 2;
    if (ctx.dialog.ButtonCode == 2 || ctx.shuttingDown)
        return 1;

    const int lostBefore = ctx.serial->lostCount();
    ctx.link.LoaderMidCommand = false;   // the board has been reset
    ctx.link.LoaderOwes = 0;
    uint8_t result = 1;
    if (const std::unique_ptr<QFileDevice> file = openLoader(ctx, LoaderFile)) {
        const ShownProgress progress(ctx, 10, 0, 256, QStringLiteral("Sending Instructions... "), 0);
        result = sendLoaderBytes(ctx, *file, LoaderFile);
    }   // the progress window hidden, the file closed

    if (SetHighBaud != 0) {
        SerialLink &link = *ctx.serial;
        // A closed port here could not be opened or went away during the
        // download; the user has been told, and a sync would only add a
        // second message (or a misleading time-out).
        if (!link.isOpen() || link.lostCount() != lostBefore)
            return 1;
        link.OpenPort(QStringLiteral("9600"));
        link.ClearRxRing();
        // After a failed download no loader can answer: the sync would only
        // repeat the message the user has just seen.
        if (result != 0)
            return result;
        if (link.SendByte(0x00) != 0)
            result = 1;
        if (result == 0 && link.GetByte() != 0)
            result = 1;
    }
    return result;
}

} // namespace holvar
