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

// The board answered, but not with what it should have.
BoardResult refused(AppContext &ctx, const QString &text)
{
    return tell(ctx, BoardResult::failed(BoardResult::Kind::Refused, text));
}

// Between bytes the window stays live: GetByte takes a burst from the ring
// without yielding, and the bar and Cancel would sit still through it.
void keepLive() { handlePending(); }

} // namespace

BoardResult settleLoader(AppContext &ctx)
{
    LinkState &state = ctx.link;
    // Inside a stopped program the loader owes nothing that matters: every
    // command is refused until the board is reset.
    if (state.LoaderOwes <= 0 || state.LoaderMidCommand)
        return BoardResult::done();
    const ShownProgress progress(ctx, 10, 0, state.LoaderOwes, QStringLiteral("Waiting for the board... "), 2);
    int32_t taken = 0;
    while (state.LoaderOwes > 0 && ctx.serial->takeByteQuietly()) {
        --state.LoaderOwes;
        setProgressValue(ctx, ++taken);
    }
    if (state.CancelFlag)
        return BoardResult::failed(BoardResult::Kind::Cancelled);
    // Owed bytes the line lost never come: a quiet line ends the wait too.
    state.LoaderOwes = 0;
    ctx.serial->ClearRxRing();
    return BoardResult::done();
}

BoardResult readEeprom(AppContext &ctx)
{
    SerialLink &link = *ctx.serial;
    // A Cancel belongs to the transfer it stopped: left set, it would make
    // this read fail without a word.
    ctx.link.CancelFlag = false;
    if (BoardResult r = settleLoader(ctx); !r.ok())
        return r;
    if (BoardResult r = link.sendEepCommand(kRead); !r.ok())
        return r;
    ShownProgress progress(ctx, 10, 0, kEepromSize, QStringLiteral("Receiving Data... "), 2);
    uint8_t sum = 0;
    for (int32_t i = 0; i < kEepromSize; ++i) {
        if (BoardResult r = link.takeByte(); !r.ok()) {
            ctx.link.LoaderOwes = kEepromSize - i + 1;   // the rest and the sum
            return r;
        }
        ctx.image.MemBuffer[size_t(kEepromStart + i)] = ctx.link.RxByte;
        sum = uint8_t(sum + ctx.link.RxByte);
        keepLive();
        setProgressValue(ctx, i + 1);
    }
    // A garbled or lost byte must not pass for the EEPROM's contents.
    const BoardResult last = link.takeByte();
    progress.hide();
    if (!last.ok()) {
        ctx.link.LoaderOwes = 1;
        return last;
    }
    if (ctx.link.RxByte != uint8_t(~sum))
        return refused(ctx, messages::kBadChecksum);
    return BoardResult::done();
}

BoardResult programEeprom(AppContext &ctx)
{
    SerialLink &link = *ctx.serial;
    if (BoardResult r = settleLoader(ctx); !r.ok())
        return r;
    ShownProgress progress(ctx, 10, 0, kEepromSize, QStringLiteral("Programming EEPROM... "), 2);
    // From the command to the 512th answer the loader takes every byte for
    // cell data: a program that stops early leaves it so (see
    // SendEEPCommand). A command that failed may have gone out all the same.
    const BoardResult command = link.sendEepCommand(kProgram);
    ctx.link.LoaderMidCommand = true;
    if (!command.ok())
        return command;
    int32_t firstBad = -1;
    int mismatches = 0;
    uint8_t wanted = 0, got = 0;
    for (int32_t i = 0; i < kEepromSize; ++i) {
        const uint8_t b = ctx.image.MemBuffer[size_t(kEepromStart + i)];
        if (BoardResult r = link.sendByte(b); !r.ok())
            return r;
        if (BoardResult r = link.takeByte(); !r.ok())
            return r;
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
        return BoardResult::done();
    BoardResult r = refused(ctx, QString(messages::kEepromProgramFailed)
                                     .arg(mismatches)
                                     .arg(mismatches == 1 ? QString() : QStringLiteral("s"))
                                     .arg(HexString(4, firstBad), HexString(2, wanted), HexString(2, got)));
    r.address = firstBad;
    return r;
}

BoardResult eraseEeprom(AppContext &ctx)
{
    SerialLink &link = *ctx.serial;
    if (BoardResult r = settleLoader(ctx); !r.ok())
        return r;
    const ShownProgress progress(ctx, 10, 0, 2, QStringLiteral("Erasing Internal EEPROM... "), 2);
    if (BoardResult r = link.sendEepCommand(kErase); !r.ok())
        return r;
    // The answer comes once the array is erased, Cancel or not.
    const BoardResult answer = link.takeByte();
    if (!answer.ok())
        ctx.link.LoaderOwes = 1;
    return answer;
}

} // namespace holvar
