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
BoardResult sendLoaderBytes(AppContext &ctx, QFileDevice &file, const QString &LoaderFile)
{
    SerialLink &link = *ctx.serial;
    // A port that cannot be opened again has gone from under the operation.
    if (BoardResult r = link.open(QStringLiteral("1200")); !r.ok()) {
        r.kind = BoardResult::Kind::LineLost;
        return r;
    }
    link.ClearRxRing();
    // No pause after the 0xFF: an E boot ROM starts counting the idle line
    // from it, and 40 ms would end the download before the first byte. The
    // boot ROMs tell the speed from the 0xFF's first bits and are listening
    // at 1200 baud long before the next byte starts.
    if (BoardResult r = link.sendByte(0xFF); !r.ok())
        return r;

    int sent = 0;
    char c = 0;
    bool have = file.getChar(&c);
    while (have && !ctx.link.CancelFlag) {
        if (BoardResult r = link.sendByte(uint8_t(c)); !r.ok())
            return r;
        if (BoardResult r = link.takeByte(); !r.ok())
            return r;
        // The boot ROM echoes what it stored: a different echo means the line
        // garbled the byte one way or the other, and the board would run a
        // loader that is not the file.
        if (ctx.link.RxByte != uint8_t(c)) {
            return tell(ctx, BoardResult::failed(BoardResult::Kind::WrongEcho,
                                                 QString(messages::kLoaderEcho)
                                                     .arg(HexString(2, ctx.link.RxByte))
                                                     .arg(sent)
                                                     .arg(LoaderFile, HexString(2, uint8_t(c)))));
        }
        ++sent;
        setProgressValue(ctx, std::min(sent, 256));
        have = file.getChar(&c);
    }
    if (!have && file.error() != QFileDevice::NoError) {
        // A loader cut short would leave the board running half a program.
        return tell(ctx, BoardResult::failed(BoardResult::Kind::FileError, file.errorString(), MsgIcon::Exclamation));
    }
    waitOutBootRom(ctx);
    return BoardResult::done();
}

} // namespace

std::unique_ptr<QFileDevice> openLoader(AppContext &ctx, const QString &LoaderFile, QString *said)
{
    return openFileAt(ctx, dataFilePath(ctx.ProgramFolder, LoaderFile), said);
}

QString resetPromptText()
{
    return QStringLiteral(" - Make sure JP1 and JP2 are installed") + QChar(13)
           + QStringLiteral(" - Make sure JP10 is installed (JP6 on M board)") + QChar(13)
           + QStringLiteral(" - Cycle reset or power to HC11 board then select OK to begin..");
}

BoardResult askForReset(AppContext &ctx)
{
    const bool goOn = ctx.link.ResetBoard
        ? ctx.link.ResetBoard()
        : ctx.platform.askReset({resetPromptText(), kAppTitle, MsgIcon::None, MsgButtons::OkCancel}) == MsgResult::Ok;
    ctx.dialog.ButtonCode = goOn ? 1 : 2;
    if (!goOn)   // Cancel, or a restart that could not be made (its message shown)
        return BoardResult::failed(ctx.link.ResetBoard ? BoardResult::Kind::NoAnswer : BoardResult::Kind::Declined);
    if (ctx.shuttingDown)
        return BoardResult::failed(BoardResult::Kind::Cancelled);
    return BoardResult::done();
}

BoardResult sendBootloader(AppContext &ctx, uint8_t SetHighBaud, const QString &LoaderFile)
{
    // With the main window gone nothing starts on the board: the port it
    // closed stays closed and no prompt appears. A released port says so
    // before the prompt.
    if (ctx.shuttingDown)
        return BoardResult::failed(BoardResult::Kind::Cancelled);
    if (BoardResult r = ctx.serial->tellReleased(); !r.ok())
        return r;
    if (BoardResult asked = askForReset(ctx); !asked.ok())
        return asked;

    ctx.link.LoaderMidCommand = false;   // the board has been reset
    ctx.link.LoaderOwes = 0;
    BoardResult result = BoardResult::failed(BoardResult::Kind::FileError, {}, MsgIcon::Exclamation);
    if (const std::unique_ptr<QFileDevice> file = openLoader(ctx, LoaderFile, &result.text)) {
        const ShownProgress progress(ctx, 10, 0, 256, QStringLiteral("Sending Instructions... "), 0);
        result = sendLoaderBytes(ctx, *file, LoaderFile);
    }   // the progress window hidden, the file closed

    if (SetHighBaud != 0) {
        SerialLink &link = *ctx.serial;
        // A closed port here could not be opened or went away during the
        // download; the user has been told, and a sync would only add a
        // second message (or a misleading time-out).
        if (!link.isOpen())
            return result.ok() ? link.lineLost() : result;
        link.open(QStringLiteral("9600"));
        link.ClearRxRing();
        // After a failed download no loader can answer: the sync would only
        // repeat the message the user has just seen.
        if (!result.ok())
            return result;
        if (BoardResult r = link.sendByte(0x00); !r.ok())
            return r;
        return link.takeByte();
    }
    return result;
}

} // namespace holvar
