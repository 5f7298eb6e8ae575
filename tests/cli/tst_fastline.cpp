// The fast line end to end: holvar-cli with --baud against the virtual
// board, which reads the speed the port is set to and runs the fast loader
// as the chip would. Exact results at every speed, on a poor line too; a
// page that does not take named; a board that cannot follow the speed
// refused with one message, and 9600 still works after.

#include "cli/commandline.h"
#include "clirun.h"
#include "cliinprocess.h"
#include "vboardprocess.h"

#include <QFile>
#include <QSerialPort>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace holvar;
using namespace holvar::cli;
using namespace holvar::test;

namespace {

constexpr int kCodeBase = 0x8000;
const QStringList kPatient{QStringLiteral("--timeout"), QStringLiteral("1000")};

// Code for 8000-87FF and C000-C0EF: whole pages of varied bytes and a run
// that ends inside a block.
struct Image : CodeImage {
    explicit Image(quint32 seed = 7)
    {
        QRandomGenerator random(seed);
        put(0x8000, randomBytes(random, 0x800));
        put(0xC000, randomBytes(random, 0xF0));
        end();
    }
};

} // namespace

class TestFastLine : public QObject {
    Q_OBJECT

    QString m_bin = qEnvironmentVariable("HOLVAR_BIN_DIR");
    QTemporaryDir m_home;
    QTemporaryDir m_files;

    CliRun cli(const QStringList &args) { return runCli(kPatient + args, m_home.path(), 240000); }
    CliRun onBoard(VBoardProcess &board, const QStringList &args)
    {
        return cli(QStringList{QStringLiteral("--port"), board.linkPath(), QStringLiteral("--yes")} + args);
    }
    CliRun onBoard(InProcessBoard &board, const QStringList &args)
    {
        return runCliInProcess(board, QStringList{QStringLiteral("--yes")} + args);
    }
    QString file(const char *name, const QByteArray &text)
    {
        const QString path = m_files.filePath(QString::fromLatin1(name));
        return writeFile(path, text) ? path : QString();
    }

    static QString firstDifference(const QByteArray &board, const QByteArray &wanted)
    {
        if (board.size() != wanted.size())
            return QStringLiteral("%1 bytes instead of %2").arg(board.size()).arg(wanted.size());
        for (int i = 0; i < board.size(); ++i)
            if (board[i] != wanted[i])
                return QStringLiteral("code memory differs at %1").arg(kCodeBase + i, 4, 16, QLatin1Char('0'));
        return {};
    }

    template <typename Board>
    void programOnPoorLine(Board &board, const QStringList &settings)
    {
        const Image image(3);
        const QString path = file("p.s19", image.file);
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        for (const QString &s : settings)
            QVERIFY2(board.set(s), qPrintable(s));

        const CliRun prog = onBoard(board, {QStringLiteral("--baud"), QStringLiteral("125000"), QStringLiteral("program"),
                                         QStringLiteral("--verify"), path});
        QVERIFY2(prog.exitCode == 0, qPrintable(shown(prog)));
        QVERIFY(board.set(QStringLiteral("noise 0")));
        const QMap<QString, quint64> stats = board.stats();
        QVERIFY2(stats.value(QStringLiteral("line_faults_rx")) + stats.value(QStringLiteral("line_faults_tx")) > 0,
                 "the line spoiled nothing: the case proves nothing");
        const QString diff = firstDifference(board.codeMemory(), image.code);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    static int chipBaud(VBoardProcess &board)
    {
        if (!board.command(QStringLiteral("status")))
            return 0;
        const QString line = board.waitForLine(QStringLiteral("status "));
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(" chip_baud=(\\d+) ")).match(line);
        return m.hasMatch() ? m.captured(1).toInt() : 0;
    }
    static int chipBaud(InProcessBoard &board) { return board.chipBaud(); }

    template <typename Board>
    void programsAndVerifies(Board &board, int baud, const QStringList &boardArgs)
    {
        const Image image;
        const QString path = file("p.s19", image.file);
        QVERIFY2(board.start(Board::Mode::Boot, boardArgs), qPrintable(board.errorOutput()));

        const QStringList speed{QStringLiteral("--baud"), QString::number(baud)};
        const CliRun prog = onBoard(board, speed + QStringList{QStringLiteral("program"), QStringLiteral("--verify"), path});
        QVERIFY2(prog.exitCode == 0, qPrintable(shown(prog)));
        QVERIFY2(prog.out.contains(QLatin1String("PASSED")), qPrintable(shown(prog)));
        QVERIFY(board.settle());
        // The loader takes every byte in time: none lost to an overrun.
        QCOMPARE(board.stats().value(QStringLiteral("overruns")), quint64(0));
        QCOMPARE(chipBaud(board), baud);
        const QString diff = firstDifference(board.codeMemory(), image.code);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));

        // A later record over one byte of the file: the board no longer matches it there.
        const int at = 0x8417;
        QByteArray oneOff = image.file;
        oneOff.insert(oneOff.lastIndexOf("S9"), s1Record(at, QByteArray(1, char(~image.code[at - kCodeBase]))));
        const CliRun verify = onBoard(board, speed + QStringList{QStringLiteral("verify"), file("v.s19", oneOff)});
        QVERIFY2(verify.exitCode == kExitRefused, qPrintable(shown(verify)));
        QVERIFY2(verify.out.contains(QLatin1String("FAILED, 1 of")) && verify.out.contains(QLatin1String("the first at 8417")),
                 qPrintable(shown(verify)));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!m_bin.isEmpty(), "HOLVAR_BIN_DIR is not set");
        QVERIFY(m_home.isValid() && m_files.isValid());
        // The commands run in this process read their settings here too.
        qputenv("XDG_CONFIG_HOME", m_home.path().toLocal8Bit());
    }

    // The board runs its end of the line at the speed the PC sets, custom
    // speeds included, and shows it.
    void customSpeedShows()
    {
        VBoardProcess board;
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        QSerialPort port(board.linkPath());
        QVERIFY(port.open(QIODevice::ReadWrite));
        QVERIFY(port.setBaudRate(62500));
        QVERIFY(board.command(QStringLiteral("status")));
        const QString line = board.waitForLine(QStringLiteral("status "));
        QVERIFY2(line.contains(QLatin1String(" pc_baud=62500 ")), qPrintable(line));
    }

    // program --verify writes exactly the file and reads it back in the same
    // loader run; a verify of a file that differs in one byte names it. A
    // code memory read inside its byte-load window may show the old
    // contents: a loader that polls the last page too early fails there.
    void programThenVerify_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<QStringList>("boardArgs");
        QTest::addColumn<bool>("overPty");   // the real port's speeds and pacing, in real time
        QTest::newRow("31250") << 31250 << QStringList() << false;
        QTest::newRow("62500") << 62500 << QStringList() << false;
        QTest::newRow("125000") << 125000 << QStringList() << false;
        QTest::newRow("125000, over the pseudo-terminal") << 125000 << QStringList() << true;
        QTest::newRow("125000, reads blind while a page loads") << 125000 << QStringList{QStringLiteral("--rom-blind")}
                                                                << false;
    }
    void programThenVerify()
    {
        QFETCH(int, baud);
        QFETCH(QStringList, boardArgs);
        QFETCH(bool, overPty);
        if (overPty) {
            VBoardProcess board;
            programsAndVerifies(board, baud, boardArgs);
        } else {
            InProcessBoard board;
            programsAndVerifies(board, baud, boardArgs);
        }
    }

    // Spoiled bytes both ways, and bytes held back as a USB adapter does:
    // blocks go again until they are right, and the board ends up exact.
    void poorLine_data()
    {
        QTest::addColumn<QStringList>("settings");
        QTest::newRow("noise") << QStringList{QStringLiteral("seed 2"), QStringLiteral("noise 0.2%")};
        QTest::newRow("noise and latency") << QStringList{QStringLiteral("seed 5"), QStringLiteral("noise 0.2%"),
                                                          QStringLiteral("latency 16")};
    }
    void poorLine()
    {
        QFETCH(QStringList, settings);
        // The latency is about time: over the pseudo-terminal and in real
        // time. Noise alone runs on a board in this process.
        if (settings.filter(QStringLiteral("latency")).isEmpty()) {
            InProcessBoard board;
            programOnPoorLine(board, settings);
        } else {
            VBoardProcess board;
            programOnPoorLine(board, settings);
        }
    }
    // A page that keeps what it had is named; the pages before it are written.
    void pageThatDoesNotTake()
    {
        const Image image;
        const QString path = file("p.s19", image.file);
        InProcessBoard board;
        QVERIFY2(board.start(InProcessBoard::Mode::Boot, {QStringLiteral("--rom-fail"), QStringLiteral("8440")}),
                 qPrintable(board.errorOutput()));
        const CliRun prog = onBoard(board, {QStringLiteral("--baud"), QStringLiteral("125000"), QStringLiteral("program"), path});
        QVERIFY2(prog.exitCode == kExitRefused, qPrintable(shown(prog)));
        QVERIFY2(prog.err.contains(QLatin1String("8440 did not take")), qPrintable(shown(prog)));
        // The pages on their way behind it may have been written: said so.
        QVERIFY2(prog.err.contains(QLatin1String("sent after it may be written too")), qPrintable(shown(prog)));
        const QByteArray memory = board.codeMemory();
        QCOMPARE(memory.left(0x440), image.code.left(0x440));
        QCOMPARE(memory.mid(0x440, 64), QByteArray(64, char(0xFF)));
    }

    // The chip report comes under the check: an E9's ROM over D000-FFFF is
    // seen and refused before anything of it is read as code memory.
    void e9RomRefused()
    {
        VBoardProcess board;
        board.setChip(QStringLiteral("e9"));
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        const CliRun read = onBoard(board, {QStringLiteral("--baud"), QStringLiteral("125000"), QStringLiteral("read"),
                                            QStringLiteral("D000"), QStringLiteral("D0FF"), m_files.filePath(QStringLiteral("r.s19"))});
        QVERIFY2(read.exitCode == kExitRefused, qPrintable(shown(read)));
        QVERIFY2(read.err.contains(QLatin1String("ROMON")), qPrintable(shown(read)));
        QVERIFY(!QFile::exists(m_files.filePath(QStringLiteral("r.s19"))));
    }

    // A board that cannot follow the PC to the speed: one message that
    // names the adapter, nothing written; the standard conversation works
    // right after.
    void handshakeFails()
    {
        const Image image;
        const QString path = file("p.s19", image.file);
        InProcessBoard board;
        QVERIFY2(board.start(InProcessBoard::Mode::Boot, {QStringLiteral("--max-rate"), QStringLiteral("62500")}),
                 qPrintable(board.errorOutput()));
        const CliRun fast = onBoard(board, {QStringLiteral("--baud"), QStringLiteral("125000"), QStringLiteral("program"), path});
        QVERIFY2(fast.exitCode == kExitNoBoard, qPrintable(shown(fast)));
        QVERIFY2(fast.err.count(QLatin1String("125000")) >= 1 && fast.err.contains(QLatin1String("adapter")),
                 qPrintable(shown(fast)));
        QCOMPARE(board.codeMemory(), QByteArray(0x8000, char(0xFF)));

        const CliRun standard = onBoard(board, {QStringLiteral("program"), path});
        QVERIFY2(standard.exitCode == 0, qPrintable(shown(standard)));
        const QString diff = firstDifference(board.codeMemory(), image.code);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }
};

QTEST_GUILESS_MAIN(TestFastLine)
#include "tst_fastline.moc"
