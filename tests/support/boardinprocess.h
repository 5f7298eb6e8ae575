#pragma once
// A virtual board in the test's own process, on emulated time: the
// context's clock is the board's, so the PC's waits and the board's E clock
// move together and a row costs its logic, not its wire time. The board
// stands still while nothing happens and nobody waits, and the clock stands
// still while an answer is held back ("hold N"), so that the moment a test
// aims at lasts until it has acted. It offers what VBoardProcess offers,
// for the tests that are not about time.
//
//     InProcessBoard board;
//     board.setChip(QStringLiteral("e9"));
//     QVERIFY(board.start());
//     FakePlatform platform;
//     AppContext ctx{platform};
//     auto link = board.link(ctx);               // COM1 = board.linkPath()
//     ...
//     QVERIFY(board.settle());
//     QCOMPARE(board.codeMemory(), expected);

#include "serial/bytelink.h"
#include "state/appcontext.h"

#include <QByteArray>
#include <QMap>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace vb {
class Board;
}

namespace holvar {
class SerialLink;
}

namespace holvar::test {

class InProcessBoard final : public Clock {
public:
    enum class Mode { Boot, Run };

    InProcessBoard();
    ~InProcessBoard() override;
    InProcessBoard(const InProcessBoard &) = delete;
    InProcessBoard &operator=(const InProcessBoard &) = delete;

    // Before start (missing ones mean erased memory).
    void setCode(const QByteArray &bytes);   // 32,768 bytes for 0x8000-0xFFFF
    void setEeprom(const QByteArray &bytes);
    void setConfig(quint8 value);
    void setChip(const QString &chip) { m_chip = chip; }
    QString chip() const { return m_chip.isEmpty() ? QStringLiteral("a1") : m_chip; }

    // Builds the board and powers it on. Options as the tool takes them:
    // --reserved VALUE, --eep-fail ADDR, --rom-blind, --rom-fail ADDR.
    bool start(Mode mode = Mode::Boot, const QStringList &options = {});
    QString errorOutput() const { return m_error; }
    // The device path the board answers to.
    QString linkPath() const { return QStringLiteral("/in-process/board"); }
    // The serial link of `ctx` on this board, whose clock becomes ctx's. One
    // at a time; the board outlives it.
    std::unique_ptr<SerialLink> link(AppContext &ctx);
    // The same for a link of the test's own making.
    std::unique_ptr<ByteLink> device(AppContext &ctx);

    // The tool's standard input commands that tests use: reset, mode
    // boot|run, power on|off, hold N|off, romfail ADDR|off, romblind
    // on|off, eepfail ADDR|off, reserved VALUE, noise RATE, seed N,
    // maxrate BAUD|off. False
    // when refused.
    bool command(const QString &line);
    bool set(const QString &line) { return command(line); }
    // Runs the board until it has nothing left to do until the PC sends
    // (at most a minute of its time).
    bool settle();
    bool settle(int) { return settle(); }
    // The memories are read straight from the board: nothing to write out.
    bool dump() { return bool(m_board); }

    QByteArray codeMemory();
    QByteArray eeprom();
    int config();
    QMap<QString, quint64> stats();
    quint64 bytesFromPc() const;
    int chipBaud() const;   // the SCI's speed from BAUD
    bool failRomPage(std::optional<quint16> address = std::nullopt);
    QByteArray peek(quint16 address, int count);
    vb::Board &board();

    // `look` runs at the start of every wait of the PC's, on the board's
    // time rather than the wall's, until the returned handle goes.
    class EachWait {
    public:
        explicit EachWait(InProcessBoard &board) : m_board(board) {}
        ~EachWait() { m_board.m_eachWait = nullptr; }
        EachWait(const EachWait &) = delete;
        EachWait &operator=(const EachWait &) = delete;

    private:
        InProcessBoard &m_board;
    };
    [[nodiscard]] std::unique_ptr<EachWait> onEachWait(std::function<void()> look)
    {
        m_eachWait = std::move(look);
        return std::make_unique<EachWait>(*this);
    }

    int64_t nowNs() override { return m_nowNs; }
    void yieldUntil(int64_t wakeNs) override;

private:
    class Host;
    class Device;
    friend class Device;

    // Runs the board up to `targetNs`, or until a byte reaches the PC.
    void advance(int64_t targetNs);
    void tick();
    void deliverToPc();
    void pump();
    void kick();

    AppContext *m_ctx = nullptr;   // of the link, while it lives
    QString m_chip;
    QByteArray m_code, m_eeprom;
    std::optional<quint8> m_config;
    QString m_error;
    std::unique_ptr<Host> m_host;
    std::unique_ptr<vb::Board> m_board;
    Device *m_device = nullptr;
    bool m_powered = false;
    int64_t m_nowNs = 0;
    int64_t m_standStillNs = 0;   // the time the board stood still: E cycles = (now - this) / 500
    int64_t m_nextTickNs = 20'000'000;
    quint64 m_deliveries = 0;     // times the PC was handed bytes
    QTimer m_pump;                // keeps a busy board going while nobody waits
    std::function<void()> m_eachWait;
};

} // namespace holvar::test
