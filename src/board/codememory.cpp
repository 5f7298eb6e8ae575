#include "board/codememory.h"

#include "board/bootloader.h"
#include "board/progress.h"
#include "image/memimage.h"
#include "image/s19file.h"
#include "platform/appcontext.h"
#include "platform/platform.h"
#include "serial/seriallink.h"

#include <cmath>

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

enum class ReadOutcome { Complete, Stopped };

// The read conversation after the range frame. Complete only when every
// block from RangeStart to RangeEnd came in order and the board confirmed the
// last one; anything else stops the read, with the failing primitive's
// message (none after Cancel) or one of its own.
ReadOutcome receiveBlocks(AppContext &ctx)
{
    SerialLink &link = *ctx.serial;
    ImageState &image = ctx.image;
    if (link.SendWord(image.RangeStart) != 0 || link.SendWord(image.RangeEnd) != 0)
        return ReadOutcome::Stopped;
    for (int32_t due = image.RangeStart;; due += kBlockSize) {
        if (link.GetByte() != 0)
            return ReadOutcome::Stopped;
        const uint8_t high = ctx.link.RxByte;
        if (link.SendByte(high) != 0 || link.GetByte() != 0)
            return ReadOutcome::Stopped;
        const uint8_t low = ctx.link.RxByte;
        const int32_t A = high * 256 + low;
        if (A != due) {
            // A range request the line garbled: the board reads elsewhere,
            // and the blocks asked for would never arrive.
            ctx.platform.messageBox({QStringLiteral("The board sent block %1 where %2 was due: the read has stopped.")
                                         .arg(HexString(4, A), HexString(4, due)),
                                     QStringLiteral("ERROR"), MsgIcon::Critical, MsgButtons::Ok});
            return ReadOutcome::Stopped;
        }
        if (link.SendByte(low) != 0)
            return ReadOutcome::Stopped;
        for (int32_t i = 0; i < kBlockSize; ++i) {
            if (link.GetByte() != 0)
                return ReadOutcome::Stopped;
            const uint8_t b = ctx.link.RxByte;
            if (link.SendByte(b) != 0)
                return ReadOutcome::Stopped;
            image.MemBuffer[size_t(A + i)] = b;
        }
        if (link.SendByte(0x00) != 0)
            return ReadOutcome::Stopped;
        setProgressValue(ctx, std::round(A / 2.0));
        if (A == image.RangeEnd - (kBlockSize - 1)) {
            // The loader compares every echo and answers the last block's
            // 0x00 only when all matched: a byte garbled either way shows
            // here as a time-out.
            return link.GetByte() == 0 ? ReadOutcome::Complete : ReadOutcome::Stopped;
        }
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

void WriteExEEPROM(AppContext &ctx)
{
    ctx.link.TermActive = 0;
    if (SendBootloader(ctx, 1, QStringLiteral("KTR2.DAT")) == 1) {
        hideProgress(ctx);
        return;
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
            return;
        case BlockOutcome::BadChecksum:
            hideProgress(ctx);
            ctx.platform.messageBox({QStringLiteral("Bad Checksum."), QStringLiteral("ERROR"),
                                     MsgIcon::Critical, MsgButtons::Ok});
            return;
        }
        setProgressValue(ctx, A / 2.0);
    }
    hideProgress(ctx);
    ctx.platform.message(completionText());
}

uint8_t ReadExEEPROM(AppContext &ctx)
{
    ImageState &image = ctx.image;
    image.RangeStart &= 0xFF00;
    image.RangeEnd |= 0x00FF;
    if (SendBootloader(ctx, 1, QStringLiteral("KTR4.DAT")) == 1)
        return 1;
    ShowProgress(ctx, 16, image.RangeStart, image.RangeEnd, QStringLiteral("Reading Data... "), 2);
    const ReadOutcome outcome = receiveBlocks(ctx);
    hideProgress(ctx);
    return outcome == ReadOutcome::Complete ? 0 : 1;
}

} // namespace holvar
