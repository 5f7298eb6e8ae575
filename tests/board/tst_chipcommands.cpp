// Every board command on every chip the virtual board carries, through the
// program's board code and through holvar-cli: each either does its work
// exactly (the board's memory, the bytes read) or says the one thing that
// stops it on that chip, with the board left as it was.

#include "board/cfgfrm.h"
#include "board/chipreport.h"
#include "board/codememory.h"
#include "board/configure.h"
#include "board/internaleeprom.h"
#include "boardrig.h"
#include "cliinprocess.h"
#include "image/memimage.h"
#include "srecline.h"

#include <functional>

#include <QCheckBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace holvar;
using namespace holvar::test;

namespace {

constexpr int kCodeBase = 0x8000;

QByteArray pattern(int size, int seed)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 29 + seed * 13 + (i >> 8)) & 0xFF);
    return b;
}

// The texts a refusal shows: the chip's ROM or EEPROM over the code memory,
// the E2's EEPROM away from B600.
QString hiddenText(const QString &what, const QString &range, const QString &config, const QString &bit)
{
    return QStringLiteral("The chip's own %1 covers %2 (CONFIG %3, %4 set), so the code memory there can be "
                          "neither programmed nor read. Untick %4 in Tools > Configure HC11, reset the board "
                          "and try again.")
        .arg(what, range, config, bit);
}
const QString kE9Rom = hiddenText("ROM", "D000-FFFF", "0F", "ROMON")
    + " (A 68HC811E2 has no ROM and reads the same here: ROMON does nothing on it, so untick it there too.)";
const QString kE2Eeprom = hiddenText("EEPROM", "F800-FFFF", "FF", "EEON");
QString e2Elsewhere(const QString &range, const QString &config)
{
    return QStringLiteral("This chip keeps its 2 KiB EEPROM at %1 (CONFIG %2), not at B600-B7FF where the EEPROM "
                          "utilities work: nothing was read or written.")
        .arg(range, config);
}
const QString kE2Elsewhere = e2Elsewhere("F800-FFFF", "FF");
// CONFIG's EEON clear: no EEPROM at B600-B7FF on any part.
QString eepromOff(const QString &config)
{
    return QStringLiteral("The chip's internal EEPROM is switched off: CONFIG's EEON bit is clear (CONFIG %1), so "
                          "B600-B7FF holds no EEPROM. Nothing was read, programmed or erased. Tick EEON in "
                          "Tools > Configure HC11, reset the board and try again.")
        .arg(config);
}

// An S-record file for `blocks` (address, 64 bytes each of the pattern).
QByteArray s19For(const QList<int> &blocks, const QByteArray &data)
{
    QByteArray file = "S00600004844521B\r\n";
    for (int a : blocks)
        for (int at = 0; at < 64; at += 32)
            file += s1Record(a + at, data.mid(a - kCodeBase + at, 32), "\r\n");
    return file + "S9030000FC\r\n";
}


// What one row does and what it expects: the board's preset memories, the
// files a command takes, and what the board must hold afterwards.
struct Case {
    InProcessBoard &board;
    QString bin{};             // the loaders' folder
    QString refusal{};         // empty: the command does its work
    bool low = false;          // only code memory below D000
    QByteArray code{}, eeprom{}, newCode{}, newEeprom{}, expectedCode{};
    int configBefore = 0;
    int readFirst = 0, readLast = 0;
    QString s19{}, eepromFile{}, out{};
    QByteArray wantCode{}, wantEeprom{};
    int wantConfig = 0;
};

// Runs holvar-cli with `command` and checks what every command shares: a
// refusal exits 1 with its text and writes no file; work exits 0.
CliRun cliExpecting(Case &c, const QStringList &command, bool mayFail = false)
{
    const CliRun r = runCliInProcess(c.board, QStringList{QStringLiteral("--yes")} + command);
    if (!c.refusal.isEmpty()) {
        [&] {
            QVERIFY2(r.exitCode == 1, qPrintable(shown(r)));
            QVERIFY2(r.err.contains(c.refusal), qPrintable(shown(r)));
            QVERIFY(!QFile::exists(c.out));
        }();
    } else if (!mayFail) {
        [&] { QVERIFY2(r.exitCode == 0, qPrintable(shown(r))); }();
    }
    return r;
}

// The program's own board code, with the platform double: the messages it
// showed after the reset prompt, and the terminal back on.
struct WindowRun {
    explicit WindowRun(Case &row) : c(row), rig([&row](AppContext &ctx) { return row.board.link(ctx); }, row.board.linkPath(), row.bin) {}
    ~WindowRun()
    {
        if (QTest::currentTestFailed())
            return;
        const QString messages = rig.messagesAfterPrompt();
        [&] {
            QCOMPARE(messages, c.refusal.isEmpty() ? done : c.refusal);
            QCOMPARE(rig.ctx.link.TermActive, uint8_t(255));
        }();
    }
    Case &c;
    BoardRig rig;
    QString done;   // the message of a command that did its work
};

// What each command of the table does on the board and checks. EEPROM and
// code memory commands are told apart by their own flags, not by name.
struct Command {
    const char *name;
    bool eeprom;       // one of the EEPROM commands (refused where the EEPROM is not at B600)
    bool codeHigh;     // reads or writes code memory above D000 (hidden by an E9's ROM, an E2's EEPROM)
    void (*run)(Case &);
};

void programInWindow(Case &c)
{
    WindowRun w(c);
    w.rig.platform.fileAnswers.enqueue(c.s19);
    mnuProgram_Click(w.rig.ctx);
    w.done = QStringLiteral(" Code memory programing complete and verified OK \r\r"
                            " Remove JP1, JP2 and JP10 (JP6 on M board) now if you're finished programming.");
    if (c.refusal.isEmpty())
        c.wantCode = c.expectedCode;
}

void readInWindow(Case &c)
{
    WindowRun w(c);
    ImageState &image = w.rig.ctx.image;
    FillBuffer(image, 0, 0xFFFF, 0x11);
    image.RangeStart = c.readFirst;
    image.RangeEnd = c.readLast;
    QCOMPARE(ReadExEEPROM(w.rig.ctx), uint8_t(c.refusal.isEmpty() ? 0 : 1));
    const QByteArray got(reinterpret_cast<const char *>(image.MemBuffer.data()) + c.readFirst, c.readLast - c.readFirst + 1);
    QCOMPARE(got, c.refusal.isEmpty() ? c.code.mid(c.readFirst - kCodeBase, got.size()) : QByteArray(got.size(), '\x11'));
}

// The EEPROM utilities' loader, then `work` when it started.
void eepromInWindow(Case &c, const std::function<void(AppContext &)> &work)
{
    WindowRun w(c);
    ImageState &image = w.rig.ctx.image;
    FillBuffer(image, kEepromStart, kEepromStart + kEepromSize - 1, 0x11);
    const uint8_t started = SendEepromLoader(w.rig.ctx);
    QCOMPARE(started, uint8_t(c.refusal.isEmpty() ? 0 : 2));
    if (started == 0)
        work(w.rig.ctx);
    else   // nothing of the image was touched by a refusal
        QCOMPARE(int(image.MemBuffer[kEepromStart]), 0x11);
}

void eepromReadInWindow(Case &c)
{
    eepromInWindow(c, [&c](AppContext &ctx) {
        QCOMPARE(ReadEEPROM(ctx), uint8_t(0));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(ctx.image.MemBuffer.data()) + kEepromStart, 512), c.eeprom.left(512));
    });
}

void eepromProgramInWindow(Case &c)
{
    eepromInWindow(c, [&c](AppContext &ctx) {
        std::copy(c.newEeprom.begin(), c.newEeprom.end(), ctx.image.MemBuffer.begin() + kEepromStart);
        QCOMPARE(ProgramEEPROM(ctx), uint8_t(0));
        c.wantEeprom.replace(0, 512, c.newEeprom);
    });
}

void eepromEraseInWindow(Case &c)
{
    eepromInWindow(c, [&c](AppContext &ctx) {
        QCOMPARE(EraseEEPROM(ctx), uint8_t(0));
        c.wantEeprom = QByteArray(c.wantEeprom.size(), '\xFF');
    });
}

void configureInWindow(Case &c)
{
    WindowRun w(c);
    BoardRig &rig = w.rig;
    QList<bool> seen;
    const auto dialogUp = [&rig] { return rig.ctx.windows.CfgFrm && rig.ctx.windows.CfgFrm->isVisible(); };
    rig.armed.whenReady(dialogUp, [&rig, &seen] {
        QWidget &dialog = *rig.ctx.windows.CfgFrm;
        for (int i = 1; i <= 4; ++i)
            if (auto *box = dialog.findChild<QCheckBox *>(QStringLiteral("Check%1").arg(i)))
                seen << box->isChecked();
        if (auto *box = dialog.findChild<QCheckBox *>(QStringLiteral("Check3")))
            box->setChecked(!box->isChecked());
        if (auto *ok = dialog.findChild<QPushButton *>(QStringLiteral("OKButton")))
            ok->click();
    });
    mnuConfig_Click(rig.ctx);
    const auto checks = configChecks(uint8_t(c.configBefore));
    QCOMPARE(seen, (QList<bool>{checks[0], checks[1], checks[2], checks[3]}));
    c.wantConfig = c.configBefore ^ 0x04;
}

void programByCli(Case &c)
{
    if (cliExpecting(c, {"program", c.s19}).exitCode == 0 && c.refusal.isEmpty())
        c.wantCode = c.expectedCode;
}

void verifyByCli(Case &c)
{
    // The board holds the preset code, not the file's: FAILED, both blocks read.
    const CliRun r = cliExpecting(c, {"verify", c.s19}, true);
    if (c.refusal.isEmpty())
        QVERIFY2(r.exitCode == 1 && r.out.contains(QLatin1String("FAILED, 128 of 128 bytes differ")), qPrintable(shown(r)));
}

void readByCli(Case &c)
{
    if (cliExpecting(c, {"read", QString::number(c.readFirst, 16), QString::number(c.readLast, 16), c.out}).exitCode != 0)
        return;
    QFile f(c.out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Every 32 bytes of the range, as one record of the file.
    const QByteArray text = f.readAll();
    for (int at = c.readFirst; at < c.readLast; at += 32)
        QVERIFY2(text.contains(s1Record(at, c.code.mid(at - kCodeBase, 32), {})),
                 qPrintable(QStringLiteral("no record for %1").arg(at, 4, 16)));
}

void configByCli(Case &c)
{
    const CliRun r = cliExpecting(c, {"config"});
    if (r.exitCode == 0)
        QVERIFY2(r.out.startsWith(QStringLiteral("CONFIG %1\n").arg(c.configBefore, 2, 16, QLatin1Char('0')).toUpper()),
                 qPrintable(shown(r)));
}

void configSetByCli(Case &c)
{
    if (cliExpecting(c, {"config", QString::number((c.configBefore ^ 0x04) & 0x0F, 16)}).exitCode == 0)
        c.wantConfig = (c.configBefore & 0xF0) | ((c.configBefore ^ 0x04) & 0x0F);
}

void eepromReadByCli(Case &c)
{
    if (cliExpecting(c, {"eeprom", "read", c.out}).exitCode != 0)
        return;
    QFile f(c.out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), c.eeprom.left(512));
}

void eepromWriteByCli(Case &c)
{
    if (cliExpecting(c, {"eeprom", "write", c.eepromFile}).exitCode == 0)
        c.wantEeprom.replace(0, 512, c.newEeprom);
}

void eepromEraseByCli(Case &c)
{
    if (cliExpecting(c, {"eeprom", "erase"}).exitCode == 0)
        c.wantEeprom = QByteArray(c.wantEeprom.size(), '\xFF');
}

// The program's Program (blocks at 8000 and the vectors at FFC0), Read
// (E000-FFFF), the EEPROM utilities' Read, Program and Erase, Configure
// HC11 (NOCOP flipped); holvar-cli's program, verify, read, config, config
// VALUE and eeprom read, write and erase.
const Command kCommands[] = {
    {"program", false, true, programInWindow},
    {"read", false, true, readInWindow},
    {"eeprom read", true, false, eepromReadInWindow},
    {"eeprom program", true, false, eepromProgramInWindow},
    {"eeprom erase", true, false, eepromEraseInWindow},
    {"configure", false, false, configureInWindow},
    {"cli program", false, true, programByCli},
    {"cli verify", false, true, verifyByCli},
    {"cli read", false, true, readByCli},
    {"cli config", false, false, configByCli},
    {"cli config set", false, false, configSetByCli},
    {"cli eeprom read", true, false, eepromReadByCli},
    {"cli eeprom write", true, false, eepromWriteByCli},
    {"cli eeprom erase", true, false, eepromEraseByCli},
};

int commandIndex(const QString &name)
{
    for (int i = 0; i < int(std::size(kCommands)); ++i)
        if (name == QLatin1String(kCommands[i].name))
            return i;
    return -1;
}

} // namespace

// On the in-process board: the rows are about what each command does on
// each chip, not about time.
class TestChipCommands : public QObject {
    Q_OBJECT

    QString m_bin = qEnvironmentVariable("HOLVAR_BIN_DIR");
    QTemporaryDir m_home; // holvar-cli's settings, never the user's

private slots:
    void initTestCase()
    {
        QVERIFY2(!m_bin.isEmpty(), "HOLVAR_BIN_DIR is not set");
        qputenv("XDG_CONFIG_HOME", m_home.path().toLocal8Bit());
    }

    void command_data()
    {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<int>("config");    // -1: as the chip is shipped
        QTest::addColumn<int>("reserved");  // what reserved registers read; -1: the board's default
        QTest::addColumn<int>("command");   // into kCommands
        QTest::addColumn<bool>("low");      // only code memory below D000
        QTest::addColumn<QString>("refusal"); // empty: the command does its work

        const auto row = [](const QString &name, const QString &chip, int config, int reserved, const char *command,
                            bool low, const QString &refusal) {
            QTest::newRow(qPrintable(name)) << chip << config << reserved << commandIndex(QLatin1String(command)) << low
                                            << refusal;
        };
        for (const char *chipName : {"a1", "e1", "e9", "e2"}) {
            const QString chip = QLatin1String(chipName);
            for (const Command &c : kCommands) {
                QString refusal;
                if (chip == QLatin1String("e9") && c.codeHigh)
                    refusal = kE9Rom;
                if (chip == QLatin1String("e2"))
                    refusal = c.codeHigh ? kE2Eeprom : c.eeprom ? kE2Elsewhere : QString();
                row(chip + ": " + c.name, chip, -1, -1, c.name, false, refusal);
            }
        }
        // What the messages point to: below the ROM or EEPROM, or with ROMON
        // cleared, the code memory is there.
        for (const char *c : {"program", "read", "cli read"}) {
            row(QStringLiteral("e9: %1 low").arg(c), "e9", -1, -1, c, true, {});
            row(QStringLiteral("e2: %1 low").arg(c), "e2", -1, -1, c, true, {});
        }
        row("e9 ROMON clear: program", "e9", 0x0D, -1, "program", false, {});
        row("e9 ROMON clear: read", "e9", 0x0D, -1, "read", false, {});
        // EEON clear: every EEPROM command refuses, on an A part as on an E;
        // the code memory is not affected.
        for (const Command &c : kCommands)
            if (c.eeprom)
                row(QStringLiteral("a1 EEON clear: ") + c.name, "a1", 0x0C, -1, c.name, false, eepromOff("0C"));
        row("a1 EEON clear: program", "a1", 0x0C, -1, "program", false, {});
        row("e9 EEON clear: eeprom read", "e9", 0x0E, -1, "eeprom read", false, eepromOff("0E"));
        row("e1 EEON clear: cli eeprom erase", "e1", 0x0C, -1, "cli eeprom erase", false, eepromOff("0C"));
        // The E2 with its EEPROM at 0800 has CONFIG bits 7..4 clear, as an E9
        // does: its EEPROM is still not where the utilities look.
        const QString e2Low = e2Elsewhere("0800-0FFF", "0D");
        row("e2 EEPROM at 0800: eeprom program", "e2", 0x0D, -1, "eeprom program", false, e2Low);
        row("e2 EEPROM at 0800: cli eeprom read", "e2", 0x0D, -1, "cli eeprom read", false, e2Low);
        row("e2 EEPROM at 0800: program", "e2", 0x0D, -1, "program", false, {});
        row("e2 EEPROM at 0800: cli read", "e2", 0x0D, -1, "cli read", false, {});
        // A real A1 may read anything at its reserved addresses, 1035 among
        // them (BPROT on E parts): every command stays exact.
        for (const char *c : {"program", "read", "cli verify", "eeprom program", "cli config"})
            row(QStringLiteral("a1 reserved FF: %1").arg(c), "a1", -1, 0xFF, c, false, {});
    }

    void command()
    {
        QFETCH(QString, chip);
        QFETCH(int, config);
        QFETCH(int, reserved);
        QFETCH(int, command);
        QFETCH(bool, low);
        QFETCH(QString, refusal);
        QVERIFY(command >= 0);
        const Command &what = kCommands[command];

        const int eepromSize = chip == QLatin1String("e2") ? 2048 : 512;
        InProcessBoard board;
        Case c{.board = board, .bin = m_bin, .refusal = refusal, .low = low};
        c.code = pattern(0x8000, 1);
        c.eeprom = pattern(eepromSize, 2);
        board.setChip(chip);
        board.setCode(c.code);
        board.setEeprom(c.eeprom);
        if (config >= 0)
            board.setConfig(quint8(config));
        const QStringList boardArgs = reserved >= 0 ? QStringList{"--reserved", QString::number(reserved, 16)} : QStringList();
        QVERIFY2(board.start(InProcessBoard::Mode::Boot, boardArgs), qPrintable(board.errorOutput()));
        if (reserved >= 0)
            QCOMPARE(board.peek(0x1035, 1), QByteArray(1, char(reserved)));
        c.configBefore = board.config();

        // Program sends other bytes than the board holds, so that the work
        // shows; Read expects what it holds.
        c.newCode = pattern(0x8000, 3);
        const QList<int> blocks = low ? QList<int>{0x8000, 0xC000} : QList<int>{0x8000, 0xFFC0};
        c.expectedCode = c.code;
        for (int a : blocks)
            c.expectedCode.replace(a - kCodeBase, 64, c.newCode.mid(a - kCodeBase, 64));
        c.readFirst = low ? 0xC000 : 0xE000;
        c.readLast = low ? 0xC0FF : 0xFFFF;
        c.newEeprom = pattern(512, 4);
        QTemporaryDir dir;
        c.s19 = dir.filePath(QStringLiteral("prog.s19"));
        {
            QFile f(c.s19);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.write(s19For(blocks, c.newCode)) > 0);
        }
        c.eepromFile = dir.filePath(QStringLiteral("eeprom.bin"));
        {
            QFile f(c.eepromFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.write(c.newEeprom) == 512);
        }
        c.out = dir.filePath(QStringLiteral("out"));
        c.wantCode = c.code;
        c.wantEeprom = c.eeprom;
        c.wantConfig = c.configBefore;

        what.run(c);
        if (QTest::currentTestFailed())
            return;

        QVERIFY(board.settle());
        // A refusal comes from the loader's first word: nothing follows it
        // but the download (0xFF and 256 bytes) and, at 9600 baud, the sync.
        if (!refusal.isEmpty())
            QCOMPARE(board.bytesFromPc(), quint64(what.eeprom ? 257 : 258));
        QCOMPARE(board.codeMemory(), c.wantCode);
        QCOMPARE(board.eeprom(), c.wantEeprom);
        QCOMPARE(board.config(), c.wantConfig);
        const QMap<QString, quint64> stats = board.stats();
        for (const char *key : {"garbled_rx", "garbled_tx", "overruns", "eeprom_early_ends", "eeprom_protected"})
            QVERIFY2(stats.value(QLatin1String(key)) == 0, key);
    }

    // Program Code Memory with blocks in B600-B7FF: refused where the chip
    // tells CONFIG's EEON is set, asked where it does not tell (an A part at
    // 9600 baud). tst_cli has them programmed where it tells EEON is clear.
    void programEepromWindow_data()
    {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<int>("config");
        QTest::addColumn<int>("answer");      // to the question; -1: none asked
        QTest::addColumn<QString>("last");    // how the last message starts
        const QString done = QStringLiteral(" Code memory programing complete");
        QTest::newRow("e1, EEON set")
            << "e1" << 0x0D << -1 << "The chip's own EEPROM covers B600-B7FF (CONFIG 0D, EEON set)";
        QTest::newRow("a1, asked: yes") << "a1" << 0x0C << int(MsgResult::Yes) << done;
        QTest::newRow("a1, asked: no") << "a1" << 0x0C << int(MsgResult::No) << "The blocks at B600-B7FF lie in";
    }
    void programEepromWindow()
    {
        QFETCH(QString, chip);
        QFETCH(int, config);
        QFETCH(int, answer);
        QFETCH(QString, last);

        const QByteArray code = pattern(0x8000, 1);
        InProcessBoard board;
        board.setChip(chip);
        board.setCode(code);
        board.setConfig(quint8(config));
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        const QByteArray newCode = pattern(0x8000, 3);
        const QList<int> blocks{0xB600, 0xB7C0};
        QByteArray expected = code;
        for (int a : blocks)
            expected.replace(a - kCodeBase, 64, newCode.mid(a - kCodeBase, 64));
        QTemporaryDir dir;
        const QString s19 = dir.filePath(QStringLiteral("prog.s19"));
        {
            QFile f(s19);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.write(s19For(blocks, newCode)) > 0);
        }

        BoardRig rig([&board](AppContext &ctx) { return board.link(ctx); }, board.linkPath(), m_bin);
        rig.platform.fileAnswers.enqueue(s19);
        if (answer >= 0)
            rig.platform.messageAnswers << MsgResult::Ok << MsgResult(answer);   // the reset prompt, the question
        mnuProgram_Click(rig.ctx);

        const QStringList shown = rig.platform.messageTexts().mid(1);
        QVERIFY2(!shown.isEmpty() && shown.last().startsWith(last), qPrintable(shown.join(" | ")));
        const bool asked = shown.first().endsWith(QLatin1String("Program them all the same?"));
        QCOMPARE(asked, answer >= 0);
        const bool programmed = last.startsWith(QLatin1String(" Code memory"));
        QVERIFY(board.settle());
        QCOMPARE(board.codeMemory(), programmed ? expected : code);
        // Refused or declined: nothing but the download and the sync.
        if (!programmed)
            QCOMPARE(board.bytesFromPc(), quint64(258));
    }
};

QTEST_MAIN(TestChipCommands)
#include "tst_chipcommands.moc"
