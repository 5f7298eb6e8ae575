#pragma once
// The fast line: the board's code memory programmed, read and verified by
// KTR5.DAT at 31250, 62500 or 125000 baud. Its first stage goes down at
// 7812.5 baud (the boot ROM keeps that speed when the first 0xFF comes at
// it), both sides move to the chosen speed and prove it with one byte each
// way, the second stage follows under its check, then packets go several at
// a time, so an adapter's latency costs little. Every frame either way ends
// in a CRC-16 and two marks, and every answer starts with a status: a block
// the line spoils is sent again; a page that does not take is named, never
// passed for written; a page the code memory holds already is not written.
//
//     FastLine line(ctx, 125000);
//     if (line.start() == FastLine::Done)
//         line.run(blocks, onRead);
//
// Plain code over the context: the windows and holvar-cli both come here.

#include "board/chipreport.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace holvar {

struct AppContext;

constexpr int kStandardBaud = 9600;
// The transfer speeds offered; the first is the standard conversation.
inline constexpr std::array<int, 4> kTransferBauds{9600, 31250, 62500, 125000};
bool isTransferBaud(int baud);
// A speed the fast loader takes (every transfer speed but 9600).
bool isFastBaud(int baud);

// The check the loader makes: CRC-16, polynomial 0x1021, from 0xFFFF, not
// reflected. Over a frame and its own check (high byte first) it comes out 0.
struct Crc16 {
    uint16_t value = 0xFFFF;
    void add(uint8_t b);
    void add(const QByteArray &bytes);
};

// What ends every frame either way after its check: a lost byte pulls the
// next frame's first byte (a length, a status, the filler 0x00) into the
// last place, a doubled one leaves the check's low byte or the first mark
// there; neither is ever the second mark.
inline constexpr uint8_t kMark1 = 0xB5;
inline constexpr uint8_t kMark2 = 0x5B;
// Appends the check over `frame` and the marks.
void appendCheck(QByteArray &frame);
// The frame is whole: its check comes out 0 and the marks stand last.
bool frameChecks(const QByteArray &frame);

// The loader's packets and its answers' statuses.
namespace fast {
inline constexpr uint8_t kWritePacket = 3 + 64 + 4; // also the packet's first byte
inline constexpr uint8_t kReadPacket = 3 + 4;
inline constexpr uint8_t kWritten = 'W';
// Not written: the code memory held the page's bytes already.
inline constexpr uint8_t kSkipped = 'S';
inline constexpr uint8_t kNotTaken = 'N';
inline constexpr uint8_t kRead = 'R';
inline constexpr uint8_t kRefusedCheck = 'C';
inline constexpr uint8_t kRefusedAddress = 'A';
inline constexpr uint8_t kStageTaken = 'O';
inline constexpr int kShortAnswer = 3 + 4;
inline constexpr int kReadAnswer = 3 + 64 + 4;
// The packet for a block: a write carries the 64 bytes at `data`.
QByteArray packet(int32_t address, const uint8_t *data);
// The check a write's 'W' or 'S' answer carries: over the status, the
// address and the page as the PC sent it.
uint16_t writtenCheck(int32_t address, const uint8_t *data, uint8_t status = kWritten);
} // namespace fast

// The pages a write run got answered for: written, or skipped because the
// code memory held them already. A page whose answer the line spoiled goes
// again and counts as what its last answer says.
struct PageCounts {
    int written = 0;
    int skipped = 0;
};

// One block of 64 bytes at a 64-byte boundary: written from the image's
// bytes, or read.
struct FastBlock {
    int32_t address = 0;
    bool write = false;
};

class FastLine {
public:
    enum Outcome {
        Done,
        Refused,        // the port cannot run at a speed needed: nothing sent, one message
        LoaderFailed,   // the download failed (its message shown) or was abandoned
        HandshakeFailed,
        LinkFailed,     // no answer, the port lost, or Cancel
        BlockFailed,    // failedAt(): retries spent
    };

    FastLine(AppContext &ctx, int baud);
    // The line back at 9600 baud, for the terminal.
    ~FastLine();
    FastLine(const FastLine &) = delete;
    FastLine &operator=(const FastLine &) = delete;

    // The reset prompt, the download at 7812.5 and the move to the speed.
    // Whatever it ends in, the destructor takes the line back to 9600.
    Outcome start();
    // Every block in order with the loader running. Read blocks go to
    // onRead(address, 64 bytes); written ones come from ctx.image.MemBuffer.
    // progress(blocks done) after each block.
    Outcome run(const std::vector<FastBlock> &blocks,
                const std::function<void(int32_t, const uint8_t *)> &onRead,
                const std::function<void(int)> &progress = {});

    int32_t failedAt() const { return m_failedAt; }
    // After a write run stopped: the blocks sent after failedAt() whose
    // answers never came, which may be written too.
    int sentAfterFailed() const { return m_sentAfter; }
    // The failed block was written, answered every time, and never read back right.
    bool pageDidNotTake() const { return m_notTaken; }
    int baud() const { return m_baud; }
    const PageCounts &pages() const { return m_pages; }
    // What the chip's own ROM or EEPROM hides of the code memory, and the
    // chip as the loader told it (after start).
    const HiddenCode &hidden() const { return m_hidden; }
    const ChipReport &chip() const { return m_chip; }

    // The message for a block that failed (after run returned BlockFailed).
    QString blockFailedText() const;
    // After a write run stopped: which blocks are known written and how
    // many sent after the failed one may be; empty when none were sent.
    QString writtenSoFarText() const;

private:
    enum class Download { Done, Garbled, Failed };
    bool moveTo(int baud);
    bool readLoader(const QString &loaderFile, QByteArray &loader);
    // Failed: its message shown (on the last try also for garbled echoes).
    Download download(const QString &loaderFile, const QByteArray &loader, bool lastTry);
    // False: the board and the PC did not meet; lastTry: with its message.
    bool handshake(bool lastTry);
    // The second stage under its check; false with its message shown.
    bool sendStage2();
    void resync(int filler);
    // Takes and drops what comes until the line has been quiet a while, or
    // its deadline passed: false then, the line still busy.
    bool waitQuiet();
    bool takeAnswer(int length, QByteArray &answer);
    // What is still queued for the line goes nowhere: before a speed
    // changes after a Cancel or a failed echo.
    void dropOutput();
    void showError(const QString &text);

    AppContext &m_ctx;
    int m_baud;
    int32_t m_failedAt = -1;
    bool m_notTaken = false;
    bool m_addressRefused = false;
    int m_sentAfter = 0;
    PageCounts m_pages;
    QByteArray m_stage2;
    HiddenCode m_hidden;
    ChipReport m_chip;
};

} // namespace holvar
