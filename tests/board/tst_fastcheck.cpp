// The fast line's checks against what lines do: a link in this process
// spoils one chosen frame (a write packet, a write answer, the answer for a
// page the board held already, a read request, a read answer, the chip
// report) in one way (flipped bits, a burst, a byte
// turned to 0x00, two bytes swapped, a byte lost or doubled), and the
// virtual board runs the real loader. Every row ends exact after a retry or
// with one message, never with wrong bytes passed as done. A Cancel mid
// write names what is written and what may be. Then a runaway
// line that floods the loader's buffer: nothing lands outside it. Pages
// the board holds already are not written again. On a board in this
// process: the rows are about the checks, not about time.

#include "boardrig.h"
#include "board/codememory.h"
#include "board/fastline.h"
#include "image/memimage.h"
#include "boardinprocess.h"

#include <QRandomGenerator>
#include <QTest>

using namespace holvar;
using namespace holvar::test;

namespace {

constexpr int kCodeBase = 0x8000;
constexpr int kBlocks = 4;
constexpr int kFirst = 0xA000;

enum class Frame { WritePacket, WriteAnswer, SkipAnswer, ReadRequest, ReadAnswer, ChipReport };
enum class Spoil { Flip1, Flip2, Flip3, Burst16, Zero, Swap, Lost, Doubled };

// Where a spoil lands: the frame (the second of its kind, so that one is
// in flight before it) and a byte in it.
struct Target {
    Frame frame;
    int at;
};

class SpoilingLink final : public SerialLink {
public:
    SpoilingLink(AppContext &ctx, std::unique_ptr<ByteLink> device, Target target, Spoil spoil)
        : SerialLink(ctx, std::move(device)), m_target(target), m_spoil(spoil)
    {
    }

    int applied = 0;

    bool writeBytes(const QByteArray &bytes) override
    {
        QByteArray out = bytes;
        // Incoming frames are found by what the PC sent last.
        if (bytes == QByteArray(1, char(0x55)))
            startIncoming(Phase::Report);
        else if (!bytes.isEmpty() && uint8_t(bytes[0]) == 0x5A && bytes.size() > 64)
            startIncoming(Phase::StageAnswer);
        const bool write = !bytes.isEmpty() && uint8_t(bytes[0]) == fast::kWritePacket && bytes.size() == 71;
        const bool read = !bytes.isEmpty() && uint8_t(bytes[0]) == fast::kReadPacket && bytes.size() == 7;
        if ((write && m_target.frame == Frame::WritePacket) || (read && m_target.frame == Frame::ReadRequest)) {
            if (++m_packets == 2 && applied == 0)
                out = spoilWhole(out);
        }
        return SerialLink::writeBytes(out);
    }

protected:
    void received(QByteArray &chunk) override
    {
        QByteArray out;
        for (const char c : chunk) {
            const Phase phase = m_phase;
            const int at = m_offset++;
            if (m_phase == Phase::StageAnswer && m_offset == 5) {
                m_phase = Phase::Answers;
                m_offset = 0;
            }
            const bool shortAnswer = m_target.frame == Frame::WriteAnswer || m_target.frame == Frame::SkipAnswer;
            const int frameStart = m_target.frame == Frame::ChipReport ? 0
                : shortAnswer                                         ? fast::kShortAnswer
                                                                      : fast::kReadAnswer;
            const Phase wanted = m_target.frame == Frame::ChipReport ? Phase::Report : Phase::Answers;
            const bool incomingTarget = m_target.frame == Frame::ChipReport || shortAnswer
                || m_target.frame == Frame::ReadAnswer;
            if (!incomingTarget || applied != 0 || phase != wanted || at < frameStart + m_target.at
                || at > frameStart + m_target.at + 2) {
                flushHeld(out);
                out.append(c);
                continue;
            }
            spoilStreamed(out, c, at - frameStart - m_target.at);
        }
        chunk = out;
    }

private:
    enum class Phase { None, Report, StageAnswer, Answers };

    void startIncoming(Phase phase)
    {
        m_phase = phase;
        m_offset = 0;
    }

    QByteArray spoilWhole(QByteArray p)
    {
        const int a = m_target.at;
        switch (m_spoil) {
        case Spoil::Flip1: p[a] = char(p[a] ^ 0x04); break;
        case Spoil::Flip2: p[a] = char(p[a] ^ 0x80); p[a + 2] = char(p[a + 2] ^ 0x80); break;
        case Spoil::Flip3: p[a] = char(p[a] ^ 0x81); p[a + 1] = char(p[a + 1] ^ 0x10); break;
        case Spoil::Burst16: p[a] = char(p[a] ^ 0xFF); p[a + 1] = char(p[a + 1] ^ 0xFF); break;
        case Spoil::Zero: p[a] = char(p[a] == 0 ? 0x40 : 0); break;
        case Spoil::Swap: std::swap(p[a], p[a + 1]); if (p[a] == p[a + 1]) p[a] = char(p[a] ^ 1); break;
        case Spoil::Lost: p.remove(a, 1); break;
        case Spoil::Doubled: p.insert(a, p[a]); break;
        }
        ++applied;
        return p;
    }

    // The stream form of spoilWhole: `step` is 0, 1 or 2 bytes into the spoil.
    void spoilStreamed(QByteArray &out, char c, int step)
    {
        auto done = [this] { ++applied; };
        switch (m_spoil) {
        case Spoil::Flip1: out.append(step == 0 ? char(c ^ 0x04) : c); if (step == 0) done(); break;
        case Spoil::Flip2: out.append(step == 0 || step == 2 ? char(c ^ 0x80) : c); if (step == 2) done(); break;
        case Spoil::Flip3: out.append(step == 0 ? char(c ^ 0x81) : step == 1 ? char(c ^ 0x10) : c); if (step == 1) done(); break;
        case Spoil::Burst16: out.append(step < 2 ? char(c ^ 0xFF) : c); if (step == 1) done(); break;
        case Spoil::Zero: out.append(step == 0 ? char(c == 0 ? 0x40 : 0) : c); if (step == 0) done(); break;
        case Spoil::Swap:
            if (step == 0) {
                m_held = c;
                m_holding = true;
            } else if (step == 1) {
                out.append(c);
                out.append(m_held == c ? char(c ^ 1) : m_held);
                m_holding = false;
                done();
            } else {
                out.append(c);
            }
            break;
        case Spoil::Lost: if (step != 0) out.append(c); else done(); break;
        case Spoil::Doubled: out.append(c); if (step == 0) { out.append(c); done(); } break;
        }
    }

    void flushHeld(QByteArray &out)
    {
        if (m_holding) {
            out.append(m_held);
            m_holding = false;
        }
    }

    Target m_target;
    Spoil m_spoil;
    int m_packets = 0;
    Phase m_phase = Phase::None;
    int m_offset = 0;
    char m_held = 0;
    bool m_holding = false;
};

QByteArray pattern(quint32 seed, int size)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, '\0');
    for (char &c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

} // namespace

class TestFastCheck : public QObject {
    Q_OBJECT

    QString m_bin = qEnvironmentVariable("HOLVAR_BIN_DIR");

    struct Run {
        std::unique_ptr<BoardRig> rig;
        SpoilingLink *link = nullptr;
    };

    Run rigWith(InProcessBoard &board, Target target, Spoil spoil)
    {
        Run run;
        run.rig = std::make_unique<BoardRig>(
            [&](AppContext &ctx) {
                auto link = std::make_unique<SpoilingLink>(ctx, board.device(ctx), target, spoil);
                run.link = link.get();
                return link;
            },
            board.linkPath(), m_bin);
        return run;
    }

private slots:
    void initTestCase() { QVERIFY2(!m_bin.isEmpty(), "HOLVAR_BIN_DIR is not set"); }

    void spoiledFrame_data()
    {
        QTest::addColumn<int>("frame");
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("spoil");
        const struct { const char *name; Frame frame; int at; } frames[] = {
            {"write packet", Frame::WritePacket, 20},  {"write answer", Frame::WriteAnswer, 1},
            {"skip answer", Frame::SkipAnswer, 1},
            {"read request", Frame::ReadRequest, 1},   {"read answer", Frame::ReadAnswer, 30},
            {"chip report", Frame::ChipReport, 1},
        };
        const struct { const char *name; Spoil spoil; } spoils[] = {
            {"1 bit", Spoil::Flip1},     {"2 bits", Spoil::Flip2}, {"3 bits", Spoil::Flip3},
            {"16-bit burst", Spoil::Burst16}, {"byte to 00", Spoil::Zero}, {"swap", Spoil::Swap},
            {"lost", Spoil::Lost},       {"doubled", Spoil::Doubled},
        };
        for (const auto &f : frames)
            for (const auto &s : spoils)
                QTest::addRow("%s, %s", f.name, s.name) << int(f.frame) << f.at << int(s.spoil);
    }
    void spoiledFrame()
    {
        QFETCH(int, frame);
        QFETCH(int, at);
        QFETCH(int, spoil);
        const auto kind = Frame(frame);
        const bool write = kind == Frame::WritePacket || kind == Frame::WriteAnswer || kind == Frame::SkipAnswer
            || kind == Frame::ChipReport;
        const quint32 seed = quint32(frame * 16 + spoil + 1);

        // The board holds one pattern; a write brings another.
        InProcessBoard board;
        QByteArray code(0x8000, char(0xFF));
        const QByteArray held = pattern(seed, kBlocks * 64);
        code.replace(kFirst - kCodeBase, held.size(), held);
        board.setCode(code);
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        Run run = rigWith(board, Target{kind, at}, Spoil(spoil));
        AppContext &ctx = run.rig->ctx;
        // Skip answers come for pages the board holds already.
        const QByteArray sent = kind == Frame::SkipAnswer ? held : pattern(seed + 1000, kBlocks * 64);
        std::memcpy(ctx.image.MemBuffer.data() + kFirst, sent.constData(), size_t(sent.size()));
        std::vector<FastBlock> blocks;
        for (int i = 0; i < kBlocks; ++i)
            blocks.push_back({kFirst + 64 * i, write});
        QByteArray got(kBlocks * 64, '\0');

        FastLine::Outcome outcome;
        {
            FastLine line(ctx, 125000);
            outcome = line.start();
            if (outcome == FastLine::Done)
                outcome = line.run(blocks, [&](int32_t address, const uint8_t *bytes) {
                    std::memcpy(got.data() + (address - kFirst), bytes, 64);
                });
            if (outcome == FastLine::BlockFailed)
                ctx.platform.message(line.blockFailedText());
        }

        QVERIFY2(run.link->applied == 1, "the spoil never came");
        if (outcome != FastLine::Done) {
            // One message, no success.
            QCOMPARE(run.rig->messagesAfterPrompt().count(QLatin1String(" | ")), 0);
            QVERIFY(!run.rig->messagesAfterPrompt().isEmpty());
            return;
        }
        if (write) {
            QVERIFY(board.dump());
            QCOMPARE(board.codeMemory().mid(kFirst - kCodeBase, sent.size()).toHex(), sent.toHex());
            if (kind == Frame::SkipAnswer)
                QCOMPARE(board.stats().value(QStringLiteral("rom_pages_written")), quint64(0));
        } else {
            QCOMPARE(got.toHex(), held.toHex());
        }
    }

    // Cancel in the middle of a write: the blocks before it are written, the
    // ones on their way are counted as maybe written, nothing queued goes
    // out later, and the next command works from its reset.
    void cancelMidWrite()
    {
        InProcessBoard board;
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        BoardRig rig([&board](AppContext &ctx) { return board.link(ctx); }, board.linkPath(), m_bin);
        const QByteArray sent = pattern(7, 16 * 64);
        std::memcpy(rig.ctx.image.MemBuffer.data() + kFirst, sent.constData(), size_t(sent.size()));
        std::vector<FastBlock> blocks;
        for (int i = 0; i < 16; ++i)
            blocks.push_back({kFirst + 64 * i, true});
        {
            FastLine line(rig.ctx, 125000);
            QCOMPARE(line.start(), FastLine::Done);
            const FastLine::Outcome outcome = line.run(blocks, {}, [&rig](int done) {
                if (done == 3)
                    rig.ctx.link.CancelFlag = true;
            });
            QCOMPARE(outcome, FastLine::LinkFailed);
            QCOMPARE(line.failedAt(), kFirst + 3 * 64);
            QVERIFY2(line.sentAfterFailed() >= 1 && line.sentAfterFailed() <= 7,
                     qPrintable(QString::number(line.sentAfterFailed())));
            QVERIFY(line.writtenSoFarText().contains(QLatin1String("may be written too")));
        }
        // The loader may still wait for the rest of a packet cut short: no
        // settling, the blocks answered are in code memory already.
        QVERIFY(board.dump());
        QCOMPARE(board.codeMemory().mid(kFirst - kCodeBase, 3 * 64).toHex(), sent.left(3 * 64).toHex());

        rig.ctx.link.CancelFlag = false;
        FastLine again(rig.ctx, 125000);
        QCOMPARE(again.start(), FastLine::Done);
        QCOMPARE(again.run(blocks, {}), FastLine::Done);
        QVERIFY(board.dump());
        QCOMPARE(board.codeMemory().mid(kFirst - kCodeBase, sent.size()).toHex(), sent.toHex());
    }

    // Program Code Memory at 125000 baud, the same image twice, then with one
    // byte changed: the board compares each page before it writes, so the
    // second run writes nothing and the third only the page that changed,
    // which a difference in its first or last byte alone must show. The
    // board counts its write cycles; the summary says the same.
    void unchangedPagesSkipped_data()
    {
        QTest::addColumn<int>("changed");
        QTest::newRow("a page's first byte") << kFirst + 3 * 64;
        QTest::newRow("a page's last byte") << kFirst + 3 * 64 + 63;
    }
    void unchangedPagesSkipped()
    {
        QFETCH(int, changed);
        constexpr int kPages = 16;
        InProcessBoard board;
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        BoardRig rig([&board](AppContext &ctx) { return board.link(ctx); }, board.linkPath(), m_bin);
        rig.ctx.settings.TransferBaud = 125000;
        QByteArray code = pattern(11, kPages * 64);
        const auto program = [&](int written) {
            rig.platform.messages.clear();
            FillBuffer(rig.ctx.image, 0, 0xFFFF, 0xFF);
            std::memcpy(rig.ctx.image.MemBuffer.data() + kFirst, code.constData(), size_t(code.size()));
            const quint64 before = board.stats().value(QStringLiteral("rom_pages_written"));
            WriteExEEPROM(rig.ctx);
            QVERIFY(board.settle());
            QCOMPARE(rig.messagesAfterPrompt(),
                     QStringLiteral(" Code memory programing complete and verified OK \r\r %1 page%2 written, %3 "
                                    "skipped (already on the board).\r\r Remove JP1, JP2 and JP10 (JP6 on M board) "
                                    "now if you're finished programming.")
                         .arg(written)
                         .arg(written == 1 ? "" : "s")
                         .arg(kPages - written));
            QCOMPARE(board.stats().value(QStringLiteral("rom_pages_written")) - before, quint64(written));
            QCOMPARE(board.codeMemory().mid(kFirst - kCodeBase, code.size()).toHex(), code.toHex());
            // The compare keeps up with the line: no byte lost meanwhile.
            QCOMPARE(board.stats().value(QStringLiteral("overruns")), quint64(0));
        };
        program(kPages);
        if (QTest::currentTestFailed())
            return;
        program(0);
        if (QTest::currentTestFailed())
            return;
        code[changed - kFirst] = char(code[changed - kFirst] ^ 0x01);
        program(1);
    }

    // Valid read requests far faster than the answers can go: the loader's
    // buffer fills, what finds it full is dropped, and nothing lands beyond
    // it (code memory first); the loader still answers right afterwards.
    void runawayLine()
    {
        InProcessBoard board;
        const QByteArray held = pattern(99, 0x8000);
        board.setCode(held);
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        BoardRig rig([&board](AppContext &ctx) { return board.link(ctx); }, board.linkPath(), m_bin);
        FastLine line(rig.ctx, 125000);
        QCOMPARE(line.start(), FastLine::Done);

        QByteArray flood;
        for (int i = 0; i < 5000; ++i)
            flood += fast::packet(0x8000 + 64 * (i % 512), nullptr);
        QVERIFY(rig.link->writeBytes(flood));
        // The board answers what it kept; the line then goes quiet.
        QVERIFY(board.settle(120000));
        rig.link->ClearRxRing();

        std::memcpy(rig.ctx.image.MemBuffer.data() + 0xC000, held.constData() + 0x4000, 128);
        QByteArray got;
        const FastLine::Outcome outcome = line.run({{0xC000, false}, {0xC040, false}},
                                                   [&](int32_t, const uint8_t *bytes) {
                                                       got.append(reinterpret_cast<const char *>(bytes), 64);
                                                   });
        QCOMPARE(outcome, FastLine::Done);
        QCOMPARE(got.toHex(), held.mid(0x4000, 128).toHex());
        QVERIFY(board.dump());
        QVERIFY2(board.codeMemory() == held, "code memory changed");
    }
};

QTEST_MAIN(TestFastCheck)
#include "tst_fastcheck.moc"
