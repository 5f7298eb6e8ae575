#pragma once
// The board's external code memory: programming it from an S-record file
// (KTR2.DAT, 64-byte blocks answered by a checksum) and reading a range of
// it back into the image (KTR4.DAT, every byte echoed). At a fast transfer
// speed (ctx.settings.TransferBaud above 9600) the same calls go through the
// fast loader KTR5.DAT instead (board/fastline.h); a port that cannot run at
// that speed says so once and the standard loaders do the work.

#include "board/fastline.h"
#include "platform/boardresult.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace holvar {

struct AppContext;
struct ImageState;

// How a transfer of code memory ended, for callers that report it
// themselves. address: writing, the block not answered or refused (with the
// checksums of a refused one); reading, the last block received whole (-1
// none).
struct CodeTransfer {
    // Hidden: the chip's own ROM or EEPROM covers code memory the transfer
    // needs (its message shown, nothing sent). Stopped: the fast line gave
    // up on the block at address (a page that did not take, a line too
    // poor), its message shown. Unconfirmed: blocks in B600-B7FF on a chip
    // that did not tell whether its EEPROM answers there, declined at the
    // question or refused by EepromWindow::Refuse (its message shown),
    // nothing sent.
    enum Outcome { Done, LoaderFailed, LinkFailed, BadChecksum, Hidden, Stopped, Unconfirmed };
    Outcome outcome = Done;
    int32_t address = -1;
    uint8_t boardChecksum = 0;
    uint8_t expectedChecksum = 0;
    // The fast line, stopped during a write at `address`: blocks sent after
    // it whose answers never came, which may be written too.
    int sentAfter = 0;
    // The conversation got as far as the blocks (a range or a packet went
    // out): what a read received stands in the image.
    bool blocksBegun = false;
    // A write on the fast line: the pages written, and those skipped as the
    // board held them already. Nothing on the standard line, which writes
    // every block.
    std::optional<PageCounts> pages{};
    // What ended it early, with the message the user was shown (all but
    // BadChecksum's "Bad Checksum.", which is WriteExEEPROM's to show); Done
    // otherwise.
    BoardResult result = BoardResult::done();
};

// What a transfer does with blocks in B600-B7FF, where the chip's own
// EEPROM answers instead of the code memory while CONFIG's EEON is set.
enum class EepromWindow : uint8_t {
    Read,     // whatever answers there is read (Read Code Memory, Verify)
    // Meant for the code memory: refused where the chip tells its EEPROM
    // answers there. Where it does not tell (an A part on the 9600-baud
    // loaders), Ask asks the user, Refuse refuses and GoOn sends them.
    Ask,
    Refuse,
    GoOn,
};

// "N pages written, M skipped (already on the board)".
QString pageCountsText(const PageCounts &pages);

// Tools > Program Code Memory and the Program button: blank image, S-record
// file, WriteExEEPROM; the terminal is switched on again in any case.
void mnuProgram_Click(AppContext &ctx);

// Program Code Memory for the file given, without the picker and without
// the completion message: blank image, the file, every block it sets. The
// terminal is left off. Nothing when the file did not load or holds data
// the code memory cannot take (its message shown); otherwise how the
// transfer went.
std::optional<CodeTransfer> programCodeFile(AppContext &ctx, const QString &fileName);

// Sends every 64-byte block of MemBuffer that is not all 0xFF and tells the
// user the outcome. Leaves the terminal off: the caller switches it on.
void WriteExEEPROM(AppContext &ctx);

// WriteExEEPROM without its messages: every non-blank block, and how it went.
// The primitives' own messages (time-out, a lost port) are shown as ever.
// Blocks in B600-B7FF as EepromWindow::Ask.
CodeTransfer writeCodeMemory(AppContext &ctx);

// writeCodeMemory for the given blocks only (start addresses, multiples of
// 64, ascending), whatever they hold: all 0xFF goes too. The progress range
// is MainBufStart..MainBufEnd, as for writeCodeMemory.
CodeTransfer writeCodeBlocks(AppContext &ctx, const std::vector<int32_t> &blocks, EepromWindow window);

// The fast speed only: writes `blocks` from the image and reads them back
// into readBack, in one run of the fast loader. Nothing when the transfer
// speed is the standard one, or when the port cannot run at the fast one
// (it has said so): program and read then the standard way.
std::optional<CodeTransfer> writeCodeBlocksReadBack(AppContext &ctx, const std::vector<int32_t> &blocks,
                                                    ImageState &readBack, EepromWindow window);

// ReadExEEPROM with the outcome of the transfer itself.
CodeTransfer readCodeMemory(AppContext &ctx);

// A run of whole 64-byte blocks: first and last address (widened to blocks).
struct BlockRange {
    int32_t first;
    int32_t last;
};

// Reads several runs of blocks, in ascending order, with one run of the
// loader KTR4.DAT (which takes range after range). RangeStart and RangeEnd
// are left as they were.
CodeTransfer readCodeBlocks(AppContext &ctx, const std::vector<BlockRange> &ranges,
                            EepromWindow window = EepromWindow::Read);

// Reads RangeStart..RangeEnd, widened to whole 256-byte pages and stored
// back, into MemBuffer. 1 when nothing could be read: the loader download
// failed or was abandoned, or the chip hides the range. 0 otherwise, also
// when the transfer stopped during its blocks (a time-out, Cancel, a block
// out of order; its message shown): what arrived stands in MemBuffer, the
// image's earlier content for the rest.
uint8_t ReadExEEPROM(AppContext &ctx);

// True when the 64-byte block at blockAddress is all 0xFF.
bool blockIsBlank(const ImageState &image, int32_t blockAddress);

// Where the image holds bytes that programming would send but the board's
// code memory cannot take: below 0x8000 (the chip's RAM and registers, the
// board's RAM). The span runs from the first such byte to the last; first
// above last: none. (B600-B7FF depends on the chip's CONFIG, which only its
// loader tells: EepromWindow.)
struct OutsideCodeMemory {
    BlockRange below{1, 0};
    bool any() const { return below.first <= below.last; }
};
// `covered(address)`: the bytes that count (those a file sets); by default
// every byte that is not blank, whose block WriteExEEPROM would send.
OutsideCodeMemory dataOutsideCodeMemory(const ImageState &image,
                                        const std::function<bool(int32_t)> &covered = {});
// One text for it, ending with what the user can do.
QString outsideCodeMemoryText(const OutsideCodeMemory &outside);

} // namespace holvar
