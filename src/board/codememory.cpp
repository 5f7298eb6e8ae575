#include "board/codememory.h"

#include "board/bootloader.h"
#include "board/chipreport.h"
#include "board/fastline.h"
#include "image/memimage.h"
#include "image/s19file.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/progress.h"
#include "serial/seriallink.h"
#include "state/appcontext.h"
#include "state/boardbusy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace holvar {

namespace {

constexpr int32_t kBlockSize = 64;
constexpr int32_t kLastBlock = 0x10000 - kBlockSize;
// Where CONFIG's EEON puts the chip's own EEPROM over the code memory.
constexpr BlockRange kEepromWindow{0xB600, 0xB7FF};

// With the fast line's counts after its first line.
QString completionText(const std::optional<PageCounts> &pages)
{
    QString text = QStringLiteral(" Code memory programing complete and verified OK ") + QChar(13) + QChar(13);
    if (pages)
        text += QLatin1Char(' ') + pageCountsText(*pages) + QLatin1Char('.') + QChar(13) + QChar(13);
    return text + QStringLiteral(" Remove JP1, JP2 and JP10 (JP6 on M board) now if you're finished programming.");
}

CodeTransfer ended(CodeTransfer::Outcome outcome, const BoardResult &why, int32_t address = -1)
{
    CodeTransfer t{outcome, address};
    t.result = why;
    return t;
}

// One block: address, 64 bytes, and the board's checksum of what it stored.
// A checksum that differs is Refused with "Bad Checksum.", not yet shown:
// WriteExEEPROM shows it once the progress window has gone.
BoardResult sendBlock(AppContext &ctx, int32_t A)
{
    SerialLink &link = *ctx.serial;
    ImageState &image = ctx.image;
    if (BoardResult r = link.sendWord(A); !r.ok())
        return r;
    image.Checksum = 0;
    UpdateChecksum(image, int16_t((A >> 8) + (A & 0xFF)));
    for (int32_t j = 0; j < kBlockSize; ++j) {
        const uint8_t b = image.MemBuffer[size_t(A + j)];
        if (BoardResult r = link.sendByte(b); !r.ok())
            return r;
        UpdateChecksum(image, b);
    }
    image.Checksum = uint8_t(~image.Checksum);
    if (BoardResult r = link.takeByte(); !r.ok())
        return r;
    if (ctx.link.RxByte != image.Checksum)
        return BoardResult::failed(BoardResult::Kind::Refused, messages::kBadChecksum);
    return BoardResult::done();
}

// The read conversation for `range` (whole 64-byte blocks), from its range
// frame on. Done only when every block of it came in order and the board
// confirmed the last one; anything else stops the read, with the failing
// primitive's message (none after Cancel) or one of its own. address: the
// last block received whole.
CodeTransfer receiveBlocks(AppContext &ctx, const BlockRange &range)
{
    SerialLink &link = *ctx.serial;
    ImageState &image = ctx.image;
    CodeTransfer t{CodeTransfer::LinkFailed};
    t.blocksBegun = true;
    // Each step of the conversation; false once one failed, t.result saying why.
    const auto step = [&t](const BoardResult &r) {
        t.result = r;
        return r.ok();
    };
    if (!step(link.sendWord(range.first)) || !step(link.sendWord(range.last)))
        return t;
    for (int32_t due = range.first;; due += kBlockSize) {
        if (!step(link.takeByte()))
            return t;
        const uint8_t high = ctx.link.RxByte;
        if (!step(link.sendByte(high)) || !step(link.takeByte()))
            return t;
        const uint8_t low = ctx.link.RxByte;
        const int32_t A = high * 256 + low;
        if (A != due) {
            // A range request the line garbled: the board reads elsewhere,
            // and the blocks asked for would never arrive.
            step(tell(ctx, BoardResult::failed(BoardResult::Kind::WrongEcho,
                                               QStringLiteral("The board sent block %1 where %2 was due: the read "
                                                              "has stopped.")
                                                   .arg(HexString(4, A), HexString(4, due)))));
            return t;
        }
        if (!step(link.sendByte(low)))
            return t;
        for (int32_t i = 0; i < kBlockSize; ++i) {
            if (!step(link.takeByte()))
                return t;
            const uint8_t b = ctx.link.RxByte;
            if (!step(link.sendByte(b)))
                return t;
            image.MemBuffer[size_t(A + i)] = b;
        }
        if (!step(link.sendByte(0x00)))
            return t;
        t.address = A;
        setProgressValue(ctx, std::round(A / 2.0));
        if (A == range.last - (kBlockSize - 1)) {
            // The loader compares every echo and answers the last block's
            // 0x00 only when all matched: a byte garbled either way shows
            // here as a time-out.
            if (step(link.takeByte()))
                t.outcome = CodeTransfer::Done;
            return t;
        }
    }
}

// The part of B600-B7FF that `blocks` cover; first above last: none.
BlockRange eepromWindowPart(const std::vector<int32_t> &blocks)
{
    BlockRange part{1, 0};
    for (const int32_t A : blocks) {
        if (A + kBlockSize - 1 < kEepromWindow.first || A > kEepromWindow.last)
            continue;
        if (part.first > part.last)
            part.first = std::max(A, kEepromWindow.first);
        part.last = std::min(A + kBlockSize - 1, kEepromWindow.last);
    }
    return part;
}

QString eepromWindowText(const BlockRange &part)
{
    return QStringLiteral("The blocks at %1-%2 lie in B600-B7FF, and the chip did not tell whether its own EEPROM "
                          "answers there (an A part does not): with CONFIG's EEON clear the code memory is there, "
                          "with EEON set the EEPROM.")
        .arg(HexString(4, part.first), HexString(4, part.last));
}

// Whether the chip's own ROM or EEPROM covers any of `blocks`, said in one
// message before a block goes out (with `window`'s question where the chip
// did not tell). Empty: go on.
std::optional<CodeTransfer> refuseHiddenCode(AppContext &ctx, const ChipReport &chip,
                                             const std::vector<int32_t> &blocks, EepromWindow window)
{
    const auto refused = [&ctx](CodeTransfer::Outcome outcome, const QString &text) {
        return ended(outcome,
                     tell(ctx, BoardResult::failed(BoardResult::Kind::Refused, text, MsgIcon::Exclamation)));
    };
    const HiddenCode hidden = hiddenCodeFor(chip);
    for (const int32_t A : blocks) {
        if (hidden.overlaps(A, A + kBlockSize - 1))
            return refused(CodeTransfer::Hidden, hiddenCodeText(hidden));
    }
    const BlockRange part = eepromWindowPart(blocks);
    if (window == EepromWindow::Read || part.first > part.last)
        return std::nullopt;
    const std::optional<bool> eeprom = eepromOverCode(chip);
    if (eeprom == true)
        return refused(CodeTransfer::Hidden, eepromOverCodeText(*chip.config, part.first, part.last));
    if (eeprom == false || window == EepromWindow::GoOn)
        return std::nullopt;
    if (window == EepromWindow::Refuse)
        return refused(CodeTransfer::Unconfirmed, eepromWindowText(part));
    if (window == EepromWindow::Ask
        && ctx.platform.messageBox({eepromWindowText(part) + QStringLiteral(" Program them all the same?"),
                                    kAppTitle, MsgIcon::Question, MsgButtons::YesNo})
               == MsgResult::Yes)
        return std::nullopt;
    return ended(CodeTransfer::Unconfirmed, BoardResult::failed(BoardResult::Kind::Declined));
}

// After a 9600-baud loader's download: what the chip tells, and whether it
// lets the transfer go on.
std::optional<CodeTransfer> checkChip(AppContext &ctx, const std::vector<int32_t> &blocks, EepromWindow window)
{
    ChipReport chip;
    // The CONFIG byte belongs to the sync exchange: like it, it fails the download.
    if (BoardResult r = takeChipReport(ctx, chip); !r.ok())
        return ended(CodeTransfer::LoaderFailed, r);
    return refuseHiddenCode(ctx, chip, blocks, window);
}

// The fast line for `blocks` when the transfer speed asks for it. Nothing
// when the speed is the standard one, or the port cannot make the fast one
// (it has said so): the standard loaders then. Reads go to onRead.
std::optional<CodeTransfer> fastTransfer(AppContext &ctx, const std::vector<FastBlock> &blocks, int32_t first,
                                         int32_t last, const QString &status, EepromWindow window,
                                         const std::function<void(int32_t, const uint8_t *)> &onRead = {})
{
    if (!isFastBaud(ctx.settings.TransferBaud) || ctx.link.SpeedRefused)
        return std::nullopt;
    FastLine line(ctx, ctx.settings.TransferBaud);
    switch (line.start()) {
    case FastLine::Done:
        break;
    case FastLine::Refused:
        ctx.link.SpeedRefused = true;
        return std::nullopt;
    case FastLine::LoaderFailed:
        return ended(CodeTransfer::LoaderFailed, line.result());
    default:   // the handshake failed, with its message: nothing was sent
        return ended(CodeTransfer::LinkFailed, line.result(), blocks.empty() ? -1 : blocks.front().address);
    }
    std::vector<int32_t> addresses;
    addresses.reserve(blocks.size());
    for (const FastBlock &b : blocks)
        addresses.push_back(b.address);
    if (auto refused = refuseHiddenCode(ctx, line.chip(), addresses, window))
        return refused;
    ShownProgress progress(ctx, 16, first, last, status, 2);
    int32_t lastDone = -1;
    const FastLine::Outcome outcome = line.run(blocks, onRead, [&](int done) {
        const FastBlock &b = blocks[size_t(done - 1)];
        lastDone = b.address;
        // Short, so that the progress window keeps its width.
        if (b.write)
            setProgressText(ctx, status + QStringLiteral("%1 written, %2 skipped ")
                                              .arg(line.pages().written)
                                              .arg(line.pages().skipped));
        setProgressValue(ctx, lastDone / 2.0);
    });
    progress.hide();
    CodeTransfer t = ended(CodeTransfer::LinkFailed, line.result(), lastDone);
    t.blocksBegun = true;
    if (!blocks.empty() && blocks.front().write)
        t.pages = line.pages();
    switch (outcome) {
    case FastLine::Done:
        t.outcome = CodeTransfer::Done;
        t.result = BoardResult::done();
        break;
    case FastLine::BlockFailed:
        show(ctx, t.result);
        t.outcome = CodeTransfer::Stopped;
        t.address = line.failedAt();
        t.sentAfter = line.sentAfterFailed();
        break;
    default:
        // Cancel or a lost port: the pages already on their way may be
        // written; the user is told which are known.
        if (line.sentAfterFailed() > 0) {
            const BoardResult stopped = tell(
                ctx, BoardResult::failed(t.result.kind,
                                         QStringLiteral("The transfer stopped at block %1.")
                                                 .arg(HexString(4, line.failedAt()))
                                             + line.writtenSoFarText(),
                                         MsgIcon::Exclamation));
            // The loss's own message came first, and says more.
            if (t.result.text.isEmpty())
                t.result = stopped;
        }
        // A write names the block that failed; a read, as the standard
        // loader's, the last one that came.
        if (!blocks.empty() && blocks.front().write)
            t.address = line.failedAt();
        t.sentAfter = line.sentAfterFailed();
        break;
    }
    return t;
}

std::vector<FastBlock> fastBlocks(const std::vector<int32_t> &blocks, bool write)
{
    std::vector<FastBlock> fast;
    fast.reserve(blocks.size());
    for (const int32_t A : blocks)
        fast.push_back({A, write});
    return fast;
}

void readInto(ImageState &image, int32_t address, const uint8_t *bytes)
{
    std::memcpy(image.MemBuffer.data() + address, bytes, kBlockSize);
}

} // namespace

QString pageCountsText(const PageCounts &pages)
{
    return QStringLiteral("%1 %2 written, %3 skipped (already on the board)")
        .arg(pages.written)
        .arg(pages.written == 1 ? QStringLiteral("page") : QStringLiteral("pages"))
        .arg(pages.skipped);
}

bool blockIsBlank(const ImageState &image, int32_t blockAddress)
{
    for (int32_t j = 0; j < kBlockSize; ++j)
        if (image.MemBuffer[size_t(blockAddress + j)] != 0xFF)
            return false;
    return true;
}

OutsideCodeMemory dataOutsideCodeMemory(const ImageState &image, const std::function<bool(int32_t)> &covered)
{
    OutsideCodeMemory outside;
    BlockRange &span = outside.below;
    for (int32_t a = 0x0000; a <= 0x7FFF; ++a) {
        const bool counts = covered ? covered(a) : image.MemBuffer[size_t(a)] != 0xFF;
        if (!counts)
            continue;
        if (span.first > span.last)
            span.first = a;
        span.last = a;
    }
    return outside;
}

QString outsideCodeMemoryText(const OutsideCodeMemory &outside)
{
    if (!outside.any())
        return {};
    return QStringLiteral("The file holds data at %1-%2, below the board's code memory (8000-FFFF). Nothing was "
                          "sent to the board.")
        .arg(HexString(4, outside.below.first), HexString(4, outside.below.last));
}

void mnuProgram_Click(AppContext &ctx)
{
    const BoardCommand command(ctx);
    if (!command.started())
        return;
    const BusyWork work(ctx);
    FillBuffer(ctx.image, 0, 0xFFFF, 0xFF);
    if (ReadS19File(ctx) != 1)
        WriteExEEPROM(ctx);
    ctx.link.TermActive = 255;
}

std::optional<CodeTransfer> programCodeFile(AppContext &ctx, const QString &fileName)
{
    FillBuffer(ctx.image, 0, 0xFFFF, 0xFF);
    if (ReadS19File(ctx, fileName) == 1)
        return std::nullopt;
    if (const OutsideCodeMemory outside = dataOutsideCodeMemory(ctx.image); outside.any()) {
        ctx.platform.message(outsideCodeMemoryText(outside), MsgIcon::Exclamation);
        return std::nullopt;
    }
    return writeCodeMemory(ctx);
}

CodeTransfer writeCodeMemory(AppContext &ctx)
{
    std::vector<int32_t> blocks;
    for (int32_t A = 0; A <= kLastBlock; A += kBlockSize)
        if (!blockIsBlank(ctx.image, A))
            blocks.push_back(A);
    return writeCodeBlocks(ctx, blocks, EepromWindow::Ask);
}

CodeTransfer writeCodeBlocks(AppContext &ctx, const std::vector<int32_t> &blocks, EepromWindow window)
{
    ctx.link.TermActive = 0;
    if (auto fast = fastTransfer(ctx, fastBlocks(blocks, true), ctx.image.MainBufStart, ctx.image.MainBufEnd,
                                 QStringLiteral("Sending Program... "), window))
        return *fast;
    // The download hides its progress window however it ends.
    if (BoardResult r = sendBootloader(ctx, 1, QStringLiteral("KTR2.DAT")); !r.ok())
        return ended(CodeTransfer::LoaderFailed, r);
    ImageState &image = ctx.image;
    if (auto refused = checkChip(ctx, blocks, window))
        return *refused;
    const ShownProgress progress(ctx, 16, image.MainBufStart, image.MainBufEnd,
                                 QStringLiteral("Sending Program... "), 2);
    for (const int32_t A : blocks) {
        BoardResult r = sendBlock(ctx, A);
        if (r.kind == BoardResult::Kind::Refused) {
            r.address = A;
            CodeTransfer t = ended(CodeTransfer::BadChecksum, r, A);
            t.boardChecksum = ctx.link.RxByte;
            t.expectedChecksum = image.Checksum;
            return t;
        }
        if (!r.ok())
            return ended(CodeTransfer::LinkFailed, r, A);
        setProgressValue(ctx, A / 2.0);
    }
    return {CodeTransfer::Done};
}

void WriteExEEPROM(AppContext &ctx)
{
    // Such blocks can only fail on the board, after the whole download, or
    // land in its RAM and pass for programmed: refused before anything goes.
    if (const OutsideCodeMemory outside = dataOutsideCodeMemory(ctx.image); outside.any()) {
        ctx.platform.message(outsideCodeMemoryText(outside), MsgIcon::Exclamation);
        return;
    }
    const CodeTransfer t = writeCodeMemory(ctx);
    switch (t.outcome) {
    case CodeTransfer::Done:
        ctx.platform.message(completionText(t.pages));
        break;
    case CodeTransfer::BadChecksum:
        show(ctx, t.result);
        break;
    case CodeTransfer::LoaderFailed:
    case CodeTransfer::LinkFailed:
    case CodeTransfer::Hidden:
    case CodeTransfer::Stopped:
    case CodeTransfer::Unconfirmed:
        break;   // the download, the primitive, the chip check or the fast line has said why, if anything
    }
}

CodeTransfer readCodeMemory(AppContext &ctx)
{
    ImageState &image = ctx.image;
    image.RangeStart &= 0xFF00;
    image.RangeEnd |= 0x00FF;
    std::vector<int32_t> blocks;
    for (int32_t A = image.RangeStart; A < image.RangeEnd; A += kBlockSize)
        blocks.push_back(A);
    if (auto fast = fastTransfer(ctx, fastBlocks(blocks, false), image.RangeStart, image.RangeEnd,
                                 QStringLiteral("Reading Data... "), EepromWindow::Read,
                                 [&image](int32_t A, const uint8_t *bytes) { readInto(image, A, bytes); }))
        return *fast;
    if (BoardResult r = sendBootloader(ctx, 1, QStringLiteral("KTR4.DAT")); !r.ok())
        return ended(CodeTransfer::LoaderFailed, r);
    if (auto refused = checkChip(ctx, blocks, EepromWindow::Read))
        return *refused;
    const ShownProgress progress(ctx, 16, image.RangeStart, image.RangeEnd, QStringLiteral("Reading Data... "), 2);
    return receiveBlocks(ctx, {image.RangeStart, image.RangeEnd});
}

CodeTransfer readCodeBlocks(AppContext &ctx, const std::vector<BlockRange> &ranges, EepromWindow window)
{
    if (ranges.empty())
        return {CodeTransfer::Done};
    std::vector<int32_t> blocks;
    for (const BlockRange &r : ranges)
        for (int32_t A = r.first & ~(kBlockSize - 1); A <= r.last; A += kBlockSize)
            blocks.push_back(A);
    ImageState &into = ctx.image;
    if (auto fast = fastTransfer(ctx, fastBlocks(blocks, false), ranges.front().first, ranges.back().last,
                                 QStringLiteral("Reading Data... "), window,
                                 [&into](int32_t A, const uint8_t *bytes) { readInto(into, A, bytes); }))
        return *fast;
    if (BoardResult r = sendBootloader(ctx, 1, QStringLiteral("KTR4.DAT")); !r.ok())
        return ended(CodeTransfer::LoaderFailed, r);
    if (auto refused = checkChip(ctx, blocks, window))
        return *refused;
    const ShownProgress progress(ctx, 16, ranges.front().first, ranges.back().last,
                                 QStringLiteral("Reading Data... "), 2);
    CodeTransfer t{CodeTransfer::Done};
    for (const BlockRange &r : ranges) {
        // The loader waits for the next range frame once a range is done.
        const int32_t before = t.address;
        t = receiveBlocks(ctx, {r.first & ~(kBlockSize - 1), r.last | (kBlockSize - 1)});
        if (t.address < 0)
            t.address = before;
        if (t.outcome != CodeTransfer::Done)
            break;
    }
    return t;
}

std::optional<CodeTransfer> writeCodeBlocksReadBack(AppContext &ctx, const std::vector<int32_t> &blocks,
                                                    ImageState &readBack, EepromWindow window)
{
    ctx.link.TermActive = 0;
    std::vector<FastBlock> both = fastBlocks(blocks, true);
    for (const int32_t A : blocks)
        both.push_back({A, false});
    return fastTransfer(ctx, both, ctx.image.MainBufStart, ctx.image.MainBufEnd,
                        QStringLiteral("Sending Program... "), window,
                        [&readBack](int32_t A, const uint8_t *bytes) { readInto(readBack, A, bytes); });
}

// A read that stopped during its blocks has said why (the primitive's
// time-out, none after Cancel): what came is shown with the rest of the
// image, as a read does. Only a read that never reached its blocks fails.
uint8_t ReadExEEPROM(AppContext &ctx)
{
    const CodeTransfer t = readCodeMemory(ctx);
    return t.outcome == CodeTransfer::Done || t.blocksBegun ? 0 : 1;
}

} // namespace holvar
