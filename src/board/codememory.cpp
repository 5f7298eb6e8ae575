#include "board/codememory.h"

#include "board/bootloader.h"
#include "board/progress.h"
#include "image/memimage.h"
#include "image/s19file.h"
#include "platform/appcontext.h"
#include "platform/platform.h"
#include "serial/seriallink.h"

#include <cmath>
#include <vector>

namespace holvar {

namespace {

constexpr int32_t kBlockSize = 64;
constexpr int32_t kLastBlock = 0x10000 - kBlockSize;

QString completionText()
{
    return QStringLiteral(" Code memory programing complete and verified OK ") + QChar(13) + QChar(13)
           + QStringLiteral(" Remove JP1, JP2 and JP10 (JP6 on M board) now if you're finished programming.");
}

enum class BlockOutcome { Sent, LinkFailed, BadChecksum };

// One block: address, 64 bytes, and the board's checksum of what it stored.
BlockOutcome sendBlock(AppContext &ctx, int32_t A)
{
    SerialLink &link = *ctx.serial;
    ImageState &image = ctx.image;
    if (link.SendWord(A) != 0)
        return BlockOutcome::LinkFailed;
    image.Checksum = 0;
    UpdateChecksum(image, int16_t((A >> 8) + (A & 0xFF)));
    for (int32_t j = 0; j < kBlockSize; ++j) {
        const uint8_t b = image.MemBuffer[size_t(A + j)];
        if (link.SendByte(b) != 0)
            return BlockOutcome::LinkFailed;
        UpdateChecksum(image, b);
    }
    image.Checksum = uint8_t(~image.Checksum);
    if (link.GetByte() != 0)
        return BlockOutcome::LinkFailed;
    return ctx.link.RxByte == image.Checksum ? BlockOutcome::Sent : BlockOutcome::BadChecksum;
}

// The read conversation after the range frame; ends on the last block or on
// the first failing primitive (which has said what went wrong, if anything).
CodeTransfer receiveBlocks(AppContext &ctx)
{
    SerialLink &link = *ctx.serial;
    ImageState &image = ctx.image;
    CodeTransfer t{CodeTransfer::LinkFailed};
    if (link.SendWord(image.RangeStart) != 0 || link.SendWord(image.RangeEnd) != 0)
        return t;
    for (;;) {
        if (link.GetByte() != 0)
            return t;
        const uint8_t high = ctx.link.RxByte;
        if (link.SendByte(high) != 0 || link.GetByte() != 0)
            return t;
        const uint8_t low = ctx.link.RxByte;
        const int32_t A = high * 256 + low;
        if (link.SendByte(low) != 0)
            return t;
        for (int32_t i = 0; i < kBlockSize; ++i) {
            if (link.GetByte() != 0)
                return t;
            const uint8_t b = ctx.link.RxByte;
            if (link.SendByte(b) != 0)
                return t;
            // The board picks the addresses: one above 0xFFC0 would run past
            // the image, so its tail is echoed but not stored.
            if (A + i <= 0xFFFF)
                image.MemBuffer[size_t(A + i)] = b;
        }
        if (link.SendByte(0x00) != 0)
            return t;
        t.address = A;
        setProgressValue(ctx, std::round(A / 2.0));
        if (A == image.RangeEnd - (kBlockSize - 1))
            return {CodeTransfer::Done, A};
    }
}

} // namespace

bool blockIsBlank(const ImageState &image, int32_t blockAddress)
{
    for (int32_t j = 0; j < kBlockSize; ++j)
        if (image.MemBuffer[size_t(blockAddress + j)] != 0xFF)
            return false;
    return true;
}

void mnuProgram_Click(AppContext &ctx)
{
    FillBuffer(ctx.image, 0, 0xFFFF, 0xFF);
    if (ReadS19File(ctx) != 1)
        WriteExEEPROM(ctx);
    ctx.link.TermActive = 255;
}

CodeTransfer writeCodeMemory(AppContext &ctx)
{
    ctx.link.TermActive = 0;
    if (SendBootloader(ctx, 1, QStringLiteral("KTR2.DAT")) == 1) {
        hideProgress(ctx);
        return {CodeTransfer::LoaderFailed};
    }
    ImageState &image = ctx.image;
    ShowProgress(ctx, 16, image.MainBufStart, image.MainBufEnd,
                 QStringLiteral("Sending Program... "), 2);
    for (int32_t A = 0; A <= kLastBlock; A += kBlockSize) {
        if (blockIsBlank(image, A))
            continue;
        switch (sendBlock(ctx, A)) {
        case BlockOutcome::Sent:
            break;
        case BlockOutcome::LinkFailed:
            hideProgress(ctx);
            return {CodeTransfer::LinkFailed, A};
        case BlockOutcome::BadChecksum:
            hideProgress(ctx);
            return {CodeTransfer::BadChecksum, A, ctx.link.RxByte, image.Checksum};
        }
        setProgressValue(ctx, A / 2.0);
    }
    hideProgress(ctx);
    return {CodeTransfer::Done};
}

void WriteExEEPROM(AppContext &ctx)
{
    switch (writeCodeMemory(ctx).outcome) {
    case CodeTransfer::Done:
        ctx.platform.message(completionText());
        break;
    case CodeTransfer::BadChecksum:
        ctx.platform.messageBox({QStringLiteral("Bad Checksum."), QStringLiteral("ERROR"),
                                 MsgIcon::Critical, MsgButtons::Ok});
        break;
    case CodeTransfer::LoaderFailed:
    case CodeTransfer::LinkFailed:
        break;   // the download or the primitive has said why, if anything
    }
}

CodeTransfer readCodeMemory(AppContext &ctx)
{
    ImageState &image = ctx.image;
    image.RangeStart &= 0xFF00;
    image.RangeEnd |= 0x00FF;
    if (SendBootloader(ctx, 1, QStringLiteral("KTR4.DAT")) == 1)
        return {CodeTransfer::LoaderFailed};
    ShowProgress(ctx, 16, image.RangeStart, image.RangeEnd, QStringLiteral("Reading Data... "), 2);
    const CodeTransfer t = receiveBlocks(ctx);
    hideProgress(ctx);
    return t;
}

CodeTransfer readCodeBlocks(AppContext &ctx, const std::vector<BlockRange> &ranges)
{
    if (ranges.empty())
        return {CodeTransfer::Done};
    if (SendBootloader(ctx, 1, QStringLiteral("KTR4.DAT")) == 1)
        return {CodeTransfer::LoaderFailed};
    ImageState &image = ctx.image;
    const int32_t keptStart = image.RangeStart;
    const int32_t keptEnd = image.RangeEnd;
    ShowProgress(ctx, 16, ranges.front().first, ranges.back().last, QStringLiteral("Reading Data... "), 2);
    CodeTransfer t{CodeTransfer::Done};
    for (const BlockRange &r : ranges) {
        // The loader waits for the next range frame once a range is done.
        image.RangeStart = r.first & ~(kBlockSize - 1);
        image.RangeEnd = r.last | (kBlockSize - 1);
        const int32_t before = t.address;
        t = receiveBlocks(ctx);
        if (t.address < 0)
            t.address = before;
        if (t.outcome != CodeTransfer::Done)
            break;
    }
    image.RangeStart = keptStart;
    image.RangeEnd = keptEnd;
    hideProgress(ctx);
    return t;
}

uint8_t ReadExEEPROM(AppContext &ctx)
{
    return readCodeMemory(ctx).outcome == CodeTransfer::LoaderFailed ? 1 : 0;
}

} // namespace holvar
