// The board commands end to end on the virtual board, running the real
// loaders: what lands in the board's code memory, what is read back, and a
// CONFIG change that shows after a reset.

#include "boardrig.h"
#include "board/cfgfrm.h"
#include "board/codememory.h"
#include "board/configure.h"
#include "image/memimage.h"
#include "srecline.h"
#include "vboardprocess.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace holvar;
using namespace holvar::test;

namespace {

constexpr int kCodeBase = 0x8000;   // the board's EEPROM: 0x8000-0xFFFF

// Shows the CONFIG dialog's boxes to `seen`, then ticks `ticks` (if any) and
// presses `button`, once the dialog is up.
void answerConfigDialog(BoardRig &rig, QList<bool> &seen, const QList<bool> &ticks, const QString &button)
{
    AppContext &ctx = rig.ctx;
    rig.armed.whenReady([&ctx] { return ctx.windows.CfgFrm && ctx.windows.CfgFrm->isVisible(); },
                        [&ctx, &seen, ticks, button] {
                            QWidget &dialog = *ctx.windows.CfgFrm;
                            for (int i = 0; i < 4; ++i) {
                                auto *box = dialog.findChild<QCheckBox *>(QStringLiteral("Check%1").arg(i + 1));
                                seen << (box && box->isChecked());
                                if (box && !ticks.isEmpty())
                                    box->setChecked(ticks[i]);
                            }
                            if (auto *b = dialog.findChild<QPushButton *>(button))
                                b->click();
                        });
}

// The board's counters of what went wrong on its side of the line.
QString lineTrouble(VBoardProcess &board)
{
    const QMap<QString, quint64> stats = board.stats();
    QStringList out;
    for (const char *key : {"garbled_rx", "garbled_tx", "overruns", "eeprom_early_ends", "rom_writes_while_busy"})
        if (stats.value(QLatin1String(key)) != 0)
            out << QStringLiteral("%1=%2").arg(QLatin1String(key)).arg(stats.value(QLatin1String(key)));
    return out.join(QLatin1Char(' '));
}

QList<bool> asList(const std::array<bool, 4> &a)
{
    return {a[0], a[1], a[2], a[3]};
}

} // namespace

class TestBoardOnVBoard : public QObject {
    Q_OBJECT

    QString m_bin = qEnvironmentVariable("HOLVAR_BIN_DIR");

private slots:
    void initTestCase()
    {
        QVERIFY2(!m_bin.isEmpty(), "HOLVAR_BIN_DIR is not set");
    }

    // At the standard speed, and on the fast line (Options > Transfer speed).
    void programThenRead_data()
    {
        QTest::addColumn<int>("baud");
        QTest::newRow("9600") << 9600;
        QTest::newRow("125000") << 125000;
    }
    void programThenRead()
    {
        QFETCH(int, baud);
        VBoardProcess board;
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));

        // Separate areas: several whole blocks, a block holding one byte,
        // a record that straddles two blocks, and the last block.
        QByteArray expected(0x8000, char(0xFF));
        QByteArray file = "S00600004844521B\r\n";
        const auto put = [&](int address, const QByteArray &data) {
            for (int at = 0; at < data.size(); at += 32) {
                const QByteArray chunk = data.mid(at, 32);
                file += s1Record(address + at, chunk, "\r\n");
                expected.replace(address + at - kCodeBase, chunk.size(), chunk);
            }
        };
        QByteArray code(128, '\0');
        for (int i = 0; i < code.size(); ++i)
            code[i] = char(i * 37 + 11);
        put(0x8000, code);
        put(0x9005, QByteArray(1, '\0'));
        put(0xC030, code.left(40));
        put(0xFFC0, code.right(64));
        file += "S9030000FC\r\n";
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prog.s19"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
        out.close();

        BoardRig rig(board.linkPath(), m_bin);
        rig.ctx.link.TimeoutTicks = kPatientTimeoutTicks;
        rig.ctx.settings.TransferBaud = baud;
        rig.platform.fileAnswers.enqueue(path);

        mnuProgram_Click(rig.ctx);

        // The fast line counts its pages: six blocks, none on the erased board yet.
        QCOMPARE(rig.messagesAfterPrompt(),
                 QStringLiteral(" Code memory programing complete and verified OK \r\r")
                     + (baud == 9600 ? QString() : QStringLiteral(" 6 pages written, 0 skipped (already on the board).\r\r"))
                     + QStringLiteral(" Remove JP1, JP2 and JP10 (JP6 on M board) now if you're finished programming."));
        QCOMPARE(lineTrouble(board), QString());
        QCOMPARE(rig.ctx.link.TermActive, uint8_t(255));
        QVERIFY(!rig.progressVisible());
        const QByteArray memory = board.codeMemory();
        QCOMPARE(memory.size(), expected.size());
        for (int i = 0; i < memory.size(); ++i)
            if (memory[i] != expected[i])
                QFAIL(qPrintable(QStringLiteral("code memory at %1").arg(kCodeBase + i, 4, 16)));

        // Read back: a range inside one page widens to the whole page; the
        // last page ends with the block at 0xFFC0.
        const struct { int start, end, pageStart, pageEnd; } reads[] = {
            {0x9010, 0x9020, 0x9000, 0x90FF}, {0xFF80, 0xFFFF, 0xFF00, 0xFFFF}};
        for (const auto &r : reads) {
            rig.platform.messages.clear();
            ImageState &image = rig.ctx.image;
            FillBuffer(image, 0, 0xFFFF, 0x11);
            image.RangeStart = r.start;
            image.RangeEnd = r.end;
            const uint8_t result = ReadExEEPROM(rig.ctx);
            QCOMPARE(lineTrouble(board), QString());
            QCOMPARE(rig.messagesAfterPrompt(), QString());
            QCOMPARE(result, uint8_t(0));
            QCOMPARE(image.RangeStart, r.pageStart);
            QCOMPARE(image.RangeEnd, r.pageEnd);
            for (int a = 0; a <= 0xFFFF; ++a) {
                const bool inPage = a >= r.pageStart && a <= r.pageEnd;
                const uint8_t want = inPage ? uint8_t(expected[a - kCodeBase]) : uint8_t(0x11);
                if (image.MemBuffer[size_t(a)] != want)
                    QFAIL(qPrintable(QStringLiteral("image at %1").arg(a, 4, 16)));
            }
        }
    }

    // The newcomer's path: the example program, programmed through the
    // program's own command, runs once the jumper is set to run and the board
    // reset, and talks to the terminal.
    void exampleProgramRuns()
    {
        VBoardProcess board;
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        BoardRig rig(board.linkPath(), m_bin);
        rig.ctx.link.TimeoutTicks = kPatientTimeoutTicks;
        QString shown;
        rig.link->setTerminalSink([&shown](const QString &text) { shown += text; });
        rig.platform.fileAnswers.enqueue(m_bin + QStringLiteral("/examples/echo.s19"));

        mnuProgram_Click(rig.ctx);
        QVERIFY2(rig.messagesAfterPrompt().startsWith(QLatin1String(" Code memory programing complete")),
                 qPrintable(rig.messagesAfterPrompt()));

        QVERIFY(board.command(QStringLiteral("mode run")));
        QVERIFY(board.command(QStringLiteral("reset")));
        QTRY_VERIFY2_WITH_TIMEOUT(shown.contains(QLatin1String("Type something:\r\n")),
                                  qPrintable(shown), 10000);
        QVERIFY(rig.link->writeBytes("Hi!"));
        QTRY_VERIFY2_WITH_TIMEOUT(shown.endsWith(QLatin1String("HI!")), qPrintable(shown), 10000);
    }

    // A new CONFIG value is written by OK and shows after the board's reset.
    void configChangeShowsAfterReset()
    {
        VBoardProcess board;
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        const int factory = board.config();
        QVERIFY(factory >= 0);

        BoardRig rig(board.linkPath(), m_bin);
        rig.ctx.link.TimeoutTicks = kPatientTimeoutTicks;
        std::array<bool, 4> ticks = configChecks(uint8_t(factory));
        ticks[1] = !ticks[1];   // ROMON: harmless on a part without ROM
        const uint8_t changed = configValue(ticks);
        QList<bool> seen;
        answerConfigDialog(rig, seen, asList(ticks), QStringLiteral("OKButton"));
        mnuConfig_Click(rig.ctx);
        QCOMPARE(seen, asList(configChecks(uint8_t(factory))));
        QCOMPARE(rig.messagesAfterPrompt(), QString());

        QVERIFY(board.command(QStringLiteral("reset")));
        seen.clear();
        rig.platform.messages.clear();
        answerConfigDialog(rig, seen, {}, QStringLiteral("CancelButton"));
        mnuConfig_Click(rig.ctx);
        QCOMPARE(seen, asList(configChecks(changed)));
        QCOMPARE(rig.messagesAfterPrompt(), QString());
        QCOMPARE(board.config() & 0x0F, int(changed));
    }
};

QTEST_MAIN(TestBoardOnVBoard)
#include "tst_boardvboard.moc"
