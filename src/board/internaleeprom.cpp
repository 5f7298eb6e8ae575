#include "board/internaleeprom.h"

#include "image/memimage.h"
#include "platform/eventwait.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/progress.h"
#include "serial/seriallink.h"
#include "state/appcontext.h"

namespace holvar {

namespace {

constexpr uint8_t kRead = 1;
constexpr uint8_t kProgram = 2;
constexpr uint8_t kErase = 3;

void showError(AppContext &ctx, const QString &text)
{
    ctx.platform.messageBox({text, QStringLiteral("ERROR"), MsgIcon::Critical, MsgButtons::Ok});
}

// Between bytes the window stays live: GetByte takes a burst from the ring
// without yielding, and the bar and Cancel would sit still through it.
void keepLive() { handlePending(); }

} // namespace

uint8_t settleLoader(AppContext &ctx)
{
    LinkState &state = ctx.link;
    // Inside a stopped program the loader owes nothing that matters: every
    // command is refused until the board is reset.
    if (state.LoaderOwes <= 0 || state.LoaderMidCommand)
        return 0;
    const ShownProgress progress(ctx, 10, 0, state.LoaderOwes, QStringLiteral("Waiting for the board... "), 2);
    int32_t taken = 0;
    while (state.LoaderOwes > 0 && ctx.serial->takeByteQuietly()) {
        --state.LoaderOwes;
        setProgressValue(ctx, ++taken);
    }
    if (state.CancelFlag)
        return 1;
    // Owed bytes the line lost never come: a quiet line ends the wait too.
    state.LoaderOwes = 0;
    ctx.serial->ClearRxRing();
    return 0;
}

uint8_t ReadEEPROM(AppContext &ctx)
{
    SerialLink &link = *ctx.serial;
    // A Cancel belongs to the transfer it stopped: left set, it would make
    // this read fail without a word.
    ctx.link.CancelFlag = false;
    if (settleLoader(ctx) != 0 || link.SendEEPCommand(kRead) != 0)
        return 1;
    ShownProgress progress(ctx, 10, 0, kEepromSize, QStringLiteral("Receiving Data... "), 2);
    uint8_t sum = 0;
    for (int32_t i = 0; i < kEepromSize; ++i) {
        if (link.GetByte() != 0) {
            ctx.link.LoaderOwes = kEepromSize - i + 1;   // the rest and the sum
            return 1;
        }
        ctx.image.MemBuffer[size_t(kEepromStart + i)] = ctx.link.RxByte;
        sum = uint8_t(sum + ctx.link.RxByte);
        keepLive();
        setProgressValue(ctx, i + 1);
    }
    // A garbled or lost byte must not pass for the EEPROM's contents.
    const uint8_t failed = link.GetByte();
    progress.hide();
    if (failed != 0) {
        ctx.link.LoaderOwes = 1;
        return 1;
    }
    if (ctx.link.RxByte != uint8_t(~sum)) {
        showError(ctx, messages::kBadChecksum);
        return 1;
    }
    return 0;
}

uint8_t ProgramEEPROM(AppContext &ctx)
{
    SerialLink &link = *ctx.serial;
    if (settleLoader(ctx) != 0)
        return 1;
    ShownProgress progress(ctx, 10, 0, kEepromSize, QStringLiteral("Programming EEPROM... "), 2);
    // From the command to the 512th answer the loader takes every byte for
    // cell data: a program that stops early leaves it so (see
    // SendEEPCommand). A command that failed may have gone out all the same.
    const uint8_t failed = link.SendEEPCommand(kProgram);
    ctx.link.LoaderMidCommand = true;
    if (failed != 0)
        return 1;
    int32_t firstBad = -1;
    int mismatches = 0;
    uint8_t wanted = 0, got = 0;
    for (int32_t i = 0; i < kEepromSize; ++i) {
        const uint8_t b = ctx.image.MemBuffer[size_t(kEepromStart + i)];
        if (link.SendByte(b) != 0 || link.GetByte() != 0)
            return 1;
        // The loader answers with the cell as it reads back after programming.
        if (ctx.link.RxByte != b) {
            if (firstBad < 0) {
                firstBad = kEepromStart + i;
                wanted = b;
                got = ctx.link.RxByte;
            }
            ++mismatches;
        }
        setProgressValue(ctx, i + 1);
    }
    ctx.link.LoaderMidCommand = false;
    progress.hide();
    if (mismatches == 0)
        return 0;
    showError(ctx, QString(messages::kEepromProgramFailed)
                       .arg(mismatches)
                       .arg(mismatches == 1 ? QString() : QStringLiteral("s"))
                       .arg(HexString(4, firstBad), HexString(2, wanted), HexString(2, got)));
    return 1;
}

uint8_t EraseEEPROM(AppContext &ctx)
{
    SerialLink &link = *ctx.serial;
    if (settleLoader(ctx) != 0)
        return 1;
    const ShownProgress progress(ctx, 10, 0, 2, QStringLiteral("Erasing Internal EEPROM... "), 2);
    if (link.SendEEPCommand(kErase) != 0)
        return 1;
    // The answer comes once the array is erased, Cancel or not.
    const uint8_t failed = link.GetByte();
    if (failed != 0)
        ctx.link.LoaderOwes = 1;
    return failed;
}

} // namespace holvar
