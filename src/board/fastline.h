#pragma once
// The fast line: the board's code memory programmed, read and verified by
// KTR5.DAT at 31250, 62500 or 125000 baud. The loader goes down at 7812.5
// baud (the boot ROM keeps that speed when the first 0xFF comes at it),
// both sides move to the chosen speed and prove it with one byte each way,
// then packets with a Fletcher-16 each way go several at a time, so an
// adapter's latency costs little. A block the line spoils is sent again; a
// page that does not take is named, never passed for written.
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

// The Fletcher-16 sums the loader makes: s1 += byte modulo 256, then s2 +=
// s1 modulo 255 by end-around carry (once non-zero, s2 never reads 0).
// Modulo 255 alone would take 0x00, what a driver hands on for a broken
// frame, for 0xFF.
struct Fletcher16 {
    uint8_t s1 = 0;
    uint8_t s2 = 0;
    void add(uint8_t b);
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
    Outcome start();
    // Every block in order with the loader running. Read blocks go to
    // onRead(address, 64 bytes); written ones come from ctx.image.MemBuffer.
    // progress(blocks done) after each block.
    Outcome run(const std::vector<FastBlock> &blocks,
                const std::function<void(int32_t, const uint8_t *)> &onRead,
                const std::function<void(int)> &progress = {});

    int32_t failedAt() const { return m_failedAt; }
    // The failed block was written, answered every time, and never read back right.
    bool pageDidNotTake() const { return m_notTaken; }
    int baud() const { return m_baud; }
    // What the chip's own ROM or EEPROM hides of the code memory, and the
    // chip as the loader told it (after start).
    const HiddenCode &hidden() const { return m_hidden; }
    const ChipReport &chip() const { return m_chip; }

    // The message for a block that failed (after run returned BlockFailed).
    QString blockFailedText() const;

private:
    enum class Download { Done, Garbled, Failed };
    bool moveTo(int baud);
    bool readLoader(const QString &loaderFile, QByteArray &loader);
    // Failed: its message shown (on the last try also for garbled echoes).
    Download download(const QString &loaderFile, const QByteArray &loader, bool lastTry);
    // False: the board and the PC did not meet; lastTry: with its message.
    bool handshake(bool lastTry);
    void resync();
    // Takes and drops what comes until the line has been quiet a while.
    void waitQuiet();
    bool takeAnswer(int length, std::vector<uint8_t> &answer);
    void showError(const QString &text);

    AppContext &m_ctx;
    int m_baud;
    int32_t m_failedAt = -1;
    bool m_notTaken = false;
    HiddenCode m_hidden;
    ChipReport m_chip;
};

} // namespace holvar
