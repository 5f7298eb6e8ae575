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
#include "image/memimage.h"
#include "srecline.h"
#include "vboardprocess.h"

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

} // namespace

class TestChipCommands : public QObject {
    Q_OBJECT

    QString m_bin = qEnvironmentVariable("HOLVAR_BIN_DIR");
    QTemporaryDir m_home; // holvar-cli's settings, never the user's

    struct Cli {
        int exitCode = -1;
        QString out, err;
    };

    Cli cli(const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path());
        p.setProcessEnvironment(env);
        p.start(m_bin + QStringLiteral("/holvar-cli"), args);
        if (!p.waitForStarted() || !p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            return {};
        }
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromLocal8Bit(p.readAllStandardOutput()), QString::fromLocal8Bit(p.readAllStandardError())};
    }

private slots:
    void initTestCase() { QVERIFY2(!m_bin.isEmpty(), "HOLVAR_BIN_DIR is not set"); }

    void command_data()
    {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<int>("config");    // -1: as the chip is shipped
        QTest::addColumn<int>("reserved");  // what reserved registers read; -1: the board's default
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("refusal"); // empty: the command does its work

        // The commands: the program's Program (blocks at 8000 and the
        // vectors at FFC0), Read (E000-FFFF), the EEPROM utilities' Read,
        // Program and Erase, Configure HC11 (NOCOP flipped); holvar-cli's
        // program, verify, read, config, config VALUE and eeprom read, write
        // and erase. "low": only code memory below D000.
        const QStringList commands{"program", "read", "eeprom read", "eeprom program", "eeprom erase", "configure",
                                   "cli program", "cli verify", "cli read", "cli config", "cli config set",
                                   "cli eeprom read", "cli eeprom write", "cli eeprom erase"};
        const QMap<QString, QString> e9{{"program", kE9Rom}, {"read", kE9Rom}, {"cli program", kE9Rom},
                                        {"cli verify", kE9Rom}, {"cli read", kE9Rom}};
        QMap<QString, QString> e2{{"program", kE2Eeprom}, {"read", kE2Eeprom}, {"cli program", kE2Eeprom},
                                  {"cli verify", kE2Eeprom}, {"cli read", kE2Eeprom}};
        for (const QString &c : commands)
            if (c.contains(QLatin1String("eeprom")))
                e2.insert(c, kE2Elsewhere);
        for (const QString &chip : {"a1", "e1", "e9", "e2"}) {
            for (const QString &c : commands) {
                const QString refusal = chip == QLatin1String("e9")   ? e9.value(c)
                                        : chip == QLatin1String("e2") ? e2.value(c)
                                                                      : QString();
                QTest::newRow(qPrintable(chip + ": " + c)) << chip << -1 << -1 << c << refusal;
            }
        }
        // What the messages point to: below the ROM or EEPROM, or with ROMON
        // cleared, the code memory is there.
        for (const QString &c : {"program low", "read low", "cli read low"}) {
            QTest::newRow(qPrintable("e9: " + c)) << "e9" << -1 << -1 << c << QString();
            QTest::newRow(qPrintable("e2: " + c)) << "e2" << -1 << -1 << c << QString();
        }
        QTest::newRow("e9 ROMON clear: program") << "e9" << 0x0D << -1 << "program" << QString();
        QTest::newRow("e9 ROMON clear: read") << "e9" << 0x0D << -1 << "read" << QString();
        // EEON clear: every EEPROM command refuses, on an A part as on an E;
        // the code memory is not affected.
        for (const QString &c : commands)
            if (c.contains(QLatin1String("eeprom")))
                QTest::newRow(qPrintable("a1 EEON clear: " + c)) << "a1" << 0x0C << -1 << c << eepromOff("0C");
        QTest::newRow("a1 EEON clear: program") << "a1" << 0x0C << -1 << "program" << QString();
        QTest::newRow("e9 EEON clear: eeprom read") << "e9" << 0x0E << -1 << "eeprom read" << eepromOff("0E");
        QTest::newRow("e1 EEON clear: cli eeprom erase") << "e1" << 0x0C << -1 << "cli eeprom erase" << eepromOff("0C");
        // The E2 with its EEPROM at 0800 has CONFIG bits 7..4 clear, as an E9
        // does: its EEPROM is still not where the utilities look.
        const QString e2Low = e2Elsewhere("0800-0FFF", "0D");
        QTest::newRow("e2 EEPROM at 0800: eeprom program") << "e2" << 0x0D << -1 << "eeprom program" << e2Low;
        QTest::newRow("e2 EEPROM at 0800: cli eeprom read") << "e2" << 0x0D << -1 << "cli eeprom read" << e2Low;
        QTest::newRow("e2 EEPROM at 0800: program") << "e2" << 0x0D << -1 << "program" << QString();
        QTest::newRow("e2 EEPROM at 0800: cli read") << "e2" << 0x0D << -1 << "cli read" << QString();
        // A real A1 may read anything at its reserved addresses, 1035 among
        // them (BPROT on E parts): every command stays exact.
        for (const QString &c : QStringList{"program", "read", "cli verify", "eeprom program", "cli config"})
            QTest::newRow(qPrintable("a1 reserved FF: " + c)) << "a1" << -1 << 0xFF << c << QString();
    }

    void command()
    {
        QFETCH(QString, chip);
        QFETCH(int, config);
        QFETCH(int, reserved);
        QFETCH(QString, command);
        QFETCH(QString, refusal);

        const bool e2 = chip == QLatin1String("e2");
        const int eepromSize = e2 ? 2048 : 512;
        const QByteArray code = pattern(0x8000, 1);
        const QByteArray eeprom = pattern(eepromSize, 2);
        VBoardProcess board;
        board.setChip(chip);
        board.setCode(code);
        board.setEeprom(eeprom);
        if (config >= 0)
            board.setConfig(quint8(config));
        const QStringList boardArgs = reserved >= 0 ? QStringList{"--reserved", QString::number(reserved, 16)} : QStringList();
        QVERIFY2(board.start(VBoardProcess::Mode::Boot, boardArgs), qPrintable(board.errorOutput()));
        if (reserved >= 0)
            QCOMPARE(board.peek(0x1035, 1), QByteArray(1, char(reserved)));
        const int configBefore = board.config();

        const bool low = command.endsWith(QLatin1String(" low"));
        const QString what = low ? command.chopped(4) : command;
        // Program sends other bytes than the board holds, so that the work
        // shows; Read expects what it holds.
        const QByteArray newCode = pattern(0x8000, 3);
        const QList<int> blocks = low ? QList<int>{0x8000, 0xC000} : QList<int>{0x8000, 0xFFC0};
        QByteArray expectedCode = code;
        for (int a : blocks)
            expectedCode.replace(a - kCodeBase, 64, newCode.mid(a - kCodeBase, 64));
        const int readFirst = low ? 0xC000 : 0xE000;
        const int readLast = low ? 0xC0FF : 0xFFFF;
        const QByteArray newEeprom = pattern(512, 4);
        QTemporaryDir dir;
        const QString s19 = dir.filePath(QStringLiteral("prog.s19"));
        {
            QFile f(s19);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.write(s19For(blocks, newCode)) > 0);
        }
        const QString bin = dir.filePath(QStringLiteral("eeprom.bin"));
        {
            QFile f(bin);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.write(newEeprom) == 512);
        }

        QByteArray wantCode = code, wantEeprom = eeprom;
        int wantConfig = configBefore;
        if (what.startsWith(QLatin1String("cli"))) {
            const QString sub = what.mid(4);
            QStringList args{QStringLiteral("--port"), board.linkPath(), QStringLiteral("--yes")};
            const QString out = dir.filePath(QStringLiteral("out"));
            if (sub == QLatin1String("program"))
                args << "program" << s19;
            else if (sub == QLatin1String("verify"))
                args << "verify" << s19;
            else if (sub == QLatin1String("read"))
                args << "read" << QString::number(readFirst, 16) << QString::number(readLast, 16) << out;
            else if (sub == QLatin1String("config"))
                args << "config";
            else if (sub == QLatin1String("config set"))
                args << "config" << QString::number((configBefore ^ 0x04) & 0x0F, 16);
            else if (sub == QLatin1String("eeprom read"))
                args << "eeprom" << "read" << out;
            else if (sub == QLatin1String("eeprom write"))
                args << "eeprom" << "write" << bin;
            else
                args << "eeprom" << "erase";
            const Cli r = cli(args);
            const QString shown = QStringLiteral("exit %1\nout: %2\nerr: %3").arg(r.exitCode).arg(r.out, r.err);
            if (!refusal.isEmpty()) {
                QVERIFY2(r.exitCode == 1, qPrintable(shown));
                QVERIFY2(r.err.contains(refusal), qPrintable(shown));
                QVERIFY(!QFile::exists(out));
            } else if (sub == QLatin1String("verify")) {
                // The board holds the preset code, not the file's: FAILED, both blocks read.
                QVERIFY2(r.exitCode == 1 && r.out.contains(QLatin1String("FAILED, 128 of 128 bytes differ")), qPrintable(shown));
            } else {
                QVERIFY2(r.exitCode == 0, qPrintable(shown));
                if (sub == QLatin1String("program"))
                    wantCode = expectedCode;
                if (sub == QLatin1String("read")) {
                    QFile f(out);
                    QVERIFY(f.open(QIODevice::ReadOnly));
                    // Every 32 bytes of the range, as one record of the file.
                    const QByteArray text = f.readAll();
                    for (int at = readFirst; at < readLast; at += 32)
                        QVERIFY2(text.contains(s1Record(at, code.mid(at - kCodeBase, 32), {})),
                                 qPrintable(QStringLiteral("no record for %1").arg(at, 4, 16)));
                }
                if (sub == QLatin1String("config"))
                    QVERIFY2(r.out.startsWith(QStringLiteral("CONFIG %1\n").arg(configBefore, 2, 16, QLatin1Char('0')).toUpper()),
                             qPrintable(shown));
                if (sub == QLatin1String("config set"))
                    wantConfig = (configBefore & 0xF0) | ((configBefore ^ 0x04) & 0x0F);
                if (sub == QLatin1String("eeprom read")) {
                    QFile f(out);
                    QVERIFY(f.open(QIODevice::ReadOnly));
                    QCOMPARE(f.readAll(), eeprom.left(512));
                }
                if (sub == QLatin1String("eeprom write"))
                    wantEeprom.replace(0, 512, newEeprom);
                if (sub == QLatin1String("eeprom erase"))
                    wantEeprom = QByteArray(eepromSize, '\xFF');
            }
        } else {
            BoardRig rig(board.linkPath(), m_bin);
            rig.ctx.link.TimeoutTicks = kPatientTimeoutTicks;
            ImageState &image = rig.ctx.image;
            QString done;   // the message of a command that did its work
            if (what == QLatin1String("program")) {
                rig.platform.fileAnswers.enqueue(s19);
                mnuProgram_Click(rig.ctx);
                done = QStringLiteral(" Code memory programing complete and verified OK \r\r"
                                      " Remove JP1, JP2 and JP10 (JP6 on M board) now if you're finished programming.");
                if (refusal.isEmpty())
                    wantCode = expectedCode;
            } else if (what == QLatin1String("read")) {
                FillBuffer(image, 0, 0xFFFF, 0x11);
                image.RangeStart = readFirst;
                image.RangeEnd = readLast;
                QCOMPARE(ReadExEEPROM(rig.ctx), uint8_t(refusal.isEmpty() ? 0 : 1));
                const QByteArray got(reinterpret_cast<const char *>(image.MemBuffer.data()) + readFirst,
                                     readLast - readFirst + 1);
                QCOMPARE(got, refusal.isEmpty() ? code.mid(readFirst - kCodeBase, got.size())
                                                : QByteArray(got.size(), '\x11'));
            } else if (what.startsWith(QLatin1String("eeprom"))) {
                FillBuffer(image, kEepromStart, kEepromStart + kEepromSize - 1, 0x11);
                const uint8_t started = SendEepromLoader(rig.ctx);
                QCOMPARE(started, uint8_t(refusal.isEmpty() ? 0 : 2));
                if (started == 0) {
                    if (what == QLatin1String("eeprom read")) {
                        QCOMPARE(ReadEEPROM(rig.ctx), uint8_t(0));
                        QCOMPARE(QByteArray(reinterpret_cast<const char *>(image.MemBuffer.data()) + kEepromStart, 512),
                                 eeprom.left(512));
                    } else if (what == QLatin1String("eeprom program")) {
                        std::copy(newEeprom.begin(), newEeprom.end(), image.MemBuffer.begin() + kEepromStart);
                        QCOMPARE(ProgramEEPROM(rig.ctx), uint8_t(0));
                        wantEeprom.replace(0, 512, newEeprom);
                    } else {
                        QCOMPARE(EraseEEPROM(rig.ctx), uint8_t(0));
                        wantEeprom = QByteArray(eepromSize, '\xFF');
                    }
                }
                // Nothing of the image was touched by a refusal.
                if (started != 0)
                    QCOMPARE(int(image.MemBuffer[kEepromStart]), 0x11);
            } else if (what == QLatin1String("configure")) {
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
                const auto checks = configChecks(uint8_t(configBefore));
                QCOMPARE(seen, (QList<bool>{checks[0], checks[1], checks[2], checks[3]}));
                wantConfig = configBefore ^ 0x04;
            }
            const QString messages = rig.messagesAfterPrompt();
            if (!refusal.isEmpty())
                QCOMPARE(messages, refusal);
            else
                QCOMPARE(messages, what == QLatin1String("program") ? done : QString());
            QCOMPARE(rig.ctx.link.TermActive, uint8_t(255));
        }

        QVERIFY(board.settle());
        // A refusal comes from the loader's first word: nothing follows it
        // but the download (0xFF and 256 bytes) and, at 9600 baud, the sync.
        if (!refusal.isEmpty())
            QCOMPARE(board.bytesFromPc(), quint64(what.contains(QLatin1String("eeprom")) ? 257 : 258));
        QCOMPARE(board.codeMemory(), wantCode);
        QCOMPARE(board.eeprom(), wantEeprom);
        QCOMPARE(board.config(), wantConfig);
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
        VBoardProcess board;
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

        BoardRig rig(board.linkPath(), m_bin);
        rig.ctx.link.TimeoutTicks = kPatientTimeoutTicks;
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
