// holvar-cli end to end: programs, verifies, reads and configures the virtual
// board through the real loaders, and fails with the promised exit status and
// one line that says where.

#include "cli/commandline.h"
#include "cli/consoleprogress.h"
#include "endlessfifo.h"
#include "fakeplatform.h"
#include "platform/progress.h"
#include "platform/readbounds.h"
#include "ptypair.h"
#include "serial/seriallink.h"
#include "clirun.h"
#include "state/appcontext.h"
#include "cliinprocess.h"
#include "vboardprocess.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <cstdlib>

using namespace holvar;
using namespace holvar::cli;
using namespace holvar::test;

namespace {

constexpr int kCodeBase = 0x8000;   // the board's code memory: 0x8000-0xFFFF
const QStringList kPatient{QStringLiteral("--timeout"), QStringLiteral("1000")};

// A program image of several separate areas: whole blocks, a block holding
// one byte, a record across two blocks, the last block with the vectors.
struct TestProgram : CodeImage {
    TestProgram()
    {
        QByteArray bytes(128, '\0');
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 37 + 11);
        put(0x8000, bytes);
        put(0x9005, QByteArray(1, '\0'));
        put(0xC030, bytes.left(40));
        put(0xFFC0, bytes.right(64));
        end();
    }
};

// What a board holds after a command: nothing sent for a usage error, only
// the download for a refusal at 9600 baud, and exactly the memories given.
template <typename Board>
void checkBoardAfter(Board &board, const QStringList &args, int exitCode, const QByteArray &codeAfter,
                     const QByteArray &eepromAfter)
{
    QVERIFY(board.settle());
    if (exitCode == kExitUsage)
        QCOMPARE(board.stats().value(QStringLiteral("boot_downloads")), 0u);
    // Refused on the chip's word at 9600 baud: nothing but the download
    // (0xFF and 256 bytes) and the sync.
    if (exitCode == kExitRefused && !args.contains(QLatin1String("--baud")))
        QCOMPARE(board.bytesFromPc(), quint64(258));
    const QByteArray code = board.codeMemory();
    QCOMPARE(code.size(), codeAfter.size());
    for (int i = 0; i < code.size(); ++i)
        if (code[i] != codeAfter[i])
            QFAIL(qPrintable(QStringLiteral("code memory at %1: %2, expected %3")
                                 .arg(kCodeBase + i, 4, 16)
                                 .arg(uint8_t(code[i]), 2, 16)
                                 .arg(uint8_t(codeAfter[i]), 2, 16)));
    QCOMPARE(board.eeprom(), eepromAfter);
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT

    QString m_bin = qEnvironmentVariable("HOLVAR_BIN_DIR");
    QTemporaryDir m_home;   // the settings the program would use live here

    CliRun cli(const QStringList &args, int timeoutMs = 120000, const QByteArray &input = {})
    {
        // A virtual board starved of the CPU on a busy machine must not pass
        // for a silent one.
        return runCli(kPatient + args, m_home.path(), timeoutMs, input);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!m_bin.isEmpty(), "HOLVAR_BIN_DIR is not set");
        QVERIFY(m_home.isValid());
        // The commands run in this process read their settings here too.
        qputenv("XDG_CONFIG_HOME", m_home.path().toLocal8Bit());
    }

    void hexFields_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");   // -1: refused
        QTest::newRow("plain") << "C000" << 0xC000;
        QTest::newRow("0x") << "0xC000" << 0xC000;
        QTest::newRow("dollar") << "$c0" << 0xC0;
        QTest::newRow("one digit") << "F" << 0xF;
        QTest::newRow("five digits") << "10000" << -1;
        QTest::newRow("not hex") << "G000" << -1;
        QTest::newRow("prefix only") << "0x" << -1;
        QTest::newRow("signed") << "+C0" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void hexFields()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        const std::optional<int32_t> got = parseHex(text);
        QCOMPARE(got.value_or(-1), value);
    }

    // What a command line asks for, written out: the command, its operands,
    // then the switches that are on.
    void commandLines_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("meant");   // or the error's start
        QTest::newRow("letters combine") << QStringList{"-yq", "program", "p.s19"} << "program p.s19 yes quiet";
        QTest::newRow("in any order") << QStringList{"verify", "-qvy", "p.s19"} << "verify p.s19 yes quiet verbose";
        QTest::newRow("dash is a file") << QStringList{"program", "-", "--fill"} << "program - fill";
        QTest::newRow("after --, a word") << QStringList{"program", "--", "-y"} << "program -y";
        QTest::newRow("long switches") << QStringList{"--ignore-checksums", "--force", "config", "4"}
                                       << "config 4 ignore-checksums force";
        QTest::newRow("eeprom to stdout") << QStringList{"eeprom", "read", "-"} << "eeprom read -";
        QTest::newRow("letter unknown") << QStringList{"-yz", "config"} << "error: unknown option -z";
        QTest::newRow("switch with a value") << QStringList{"--yes=1", "config"} << "error: --yes takes no value";
        QTest::newRow("time-out too short") << QStringList{"--timeout=20", "config"}
                                            << "error: --timeout needs milliseconds from 80 to 60000";
        QTest::newRow("eeprom alone") << QStringList{"eeprom"} << "error: eeprom needs read, write or erase";
        QTest::newRow("speed not offered") << QStringList{"--baud=19200", "verify", "p.s19"}
                                           << "error: --baud needs 9600, 31250, 62500 or 125000";
    }
    void commandLines()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, meant);
        const ParsedCommandLine parsed = parseCommandLine(args);
        const Options &o = parsed.options;
        QString got = parsed.error.isEmpty() ? commandName(o.command) + QLatin1Char(' ') + o.operands.join(QLatin1Char(' '))
                                             : QStringLiteral("error: ") + parsed.error;
        const std::pair<bool, const char *> switches[] = {{o.yes, "yes"}, {o.quiet, "quiet"}, {o.verbose, "verbose"},
                                                          {o.fill, "fill"}, {o.ignoreChecksums, "ignore-checksums"},
                                                          {o.force, "force"}};
        for (const auto &[on, name] : switches)
            if (on && parsed.error.isEmpty())
                got += QLatin1Char(' ') + QLatin1String(name);
        QCOMPARE(got, meant);
        QCOMPARE(parsed.usage.isEmpty(), args != QStringList{"eeprom"});
    }

    // Anything the program cannot act on ends with exit 2 before any port is
    // opened, and says so on standard error.
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("said");
        QTest::newRow("no command") << QStringList{} << "no command";
        QTest::newRow("unknown command") << QStringList{"flash", "x.s19"} << "unknown command";
        QTest::newRow("missing operand") << QStringList{"read", "C000", "x.s19"} << "START END FILE";
        QTest::newRow("eeprom alone") << QStringList{"eeprom"} << "eeprom write FILE";
        QTest::newRow("unknown option") << QStringList{"--frobnicate", "config"} << "--frobnicate";
        QTest::newRow("unknown letter") << QStringList{"-yx", "config"} << "unknown option -x";
        QTest::newRow("com out of range") << QStringList{"--com", "5", "config"} << "--com";
        QTest::newRow("port and com") << QStringList{"--com", "1", "--port", "/dev/null", "config"} << "not both";
        QTest::newRow("bad address") << QStringList{"--port", "/dev/null", "read", "C0G0", "FFFF", "x.s19"} << "hex";
        QTest::newRow("start above end") << QStringList{"--port", "/dev/null", "read", "F000", "$E000", "x.s19"}
                                         << "F000 lies above END E000";
        QTest::newRow("config above F") << QStringList{"--port", "/dev/null", "config", "10"} << "0 to F";
        QTest::newRow("log without a terminal") << QStringList{"--log", "x.log", "program", "x.s19"} << "--log goes with";
        QTest::newRow("run from standard input") << QStringList{"run", "-"} << "give the file by its name";
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        const CliRun r = cli(args);
        QVERIFY2(r.exitCode == kExitUsage, qPrintable(shown(r)));
        QVERIFY2(r.err.contains(said), qPrintable(shown(r)));
    }

    void helpAndVersion()
    {
        const CliRun help = cli({QStringLiteral("--help")});
        QCOMPARE(help.exitCode, 0);
        for (const char *word : {"program", "verify", "read", "config", "eeprom erase", "term", "run", "--log", "--port", "--com", "--yes"})
            QVERIFY2(help.out.contains(QLatin1String(word)), word);
        const CliRun version = cli({QStringLiteral("--version")});
        QCOMPARE(version.exitCode, 0);
        QVERIFY2(version.out.startsWith(QLatin1String("holvar-cli ")), qPrintable(version.out));
    }

    // The bar on a terminal follows the operation's own range (a hex range
    // counts in halves); plain lines name each stage once.
    void progressOnStandardError()
    {
        test::FakePlatform platform;
        AppContext ctx(platform);
        for (const auto style : {ConsoleProgress::Style::Bar, ConsoleProgress::Style::Lines}) {
            char *buffer = nullptr;
            size_t size = 0;
            std::FILE *err = open_memstream(&buffer, &size);
            QVERIFY(err);
            {
                ConsoleProgress progress(ctx.link, style, err);
                ctx.progress = &progress;
                ShowProgress(ctx, 16, 0xE000, 0xFFFF, QStringLiteral("Sending Program... "), 2);
                setProgressValue(ctx, 0xF000 / 2.0);
                hideProgress(ctx);
                ctx.progress = nullptr;
            }
            std::fclose(err);
            const QByteArray text(buffer, qsizetype(size));
            std::free(buffer);
            if (style == ConsoleProgress::Style::Bar) {
                QVERIFY2(text.contains("Sending Program... [###############---------------]  50%  E000-FFFF"),
                         text.constData());
                QVERIFY2(text.endsWith("\r\033[K"), text.constData());
            } else {
                QCOMPARE(text, QByteArray("Sending Program... E000-FFFF\n"));
            }
        }
    }

    // The bar's rate and time left: blocks moved over the time taken, the
    // blocks of a list counted, not the addresses between them.
    void progressRateAndTimeLeft()
    {
        test::FakePlatform platform;
        AppContext ctx(platform);
        char *buffer = nullptr;
        size_t size = 0;
        std::FILE *err = open_memstream(&buffer, &size);
        QVERIFY(err);
        qint64 now = 0;
        {
            ConsoleProgress progress(ctx.link, ConsoleProgress::Style::Bar, err);
            progress.setClock([&now] { return now; });
            ctx.progress = &progress;
            progress.expectBlocks(4);   // 8000, 9000, A000, FFC0
            ShowProgress(ctx, 16, 0x8000, 0xFFFF, QStringLiteral("Sending Program... "), 2);
            now = 2000;
            setProgressValue(ctx, 0x8000 / 2.0);
            hideProgress(ctx);
            ctx.progress = nullptr;
        }
        std::fclose(err);
        const QByteArray text(buffer, qsizetype(size));
        std::free(buffer);
        QVERIFY2(text.contains("8000-FFFF  32 B/s, 0:06 left"), text.constData());
    }

    // Ctrl+C cancels the transfer under way and every later stage of the
    // same operation, though each stage's ShowProgress clears CancelFlag.
    void interruptStaysCancelled()
    {
        test::FakePlatform platform;
        AppContext ctx(platform);
        ConsoleProgress progress(ctx.link, ConsoleProgress::Style::None);
        ctx.progress = &progress;
        progress.catchInterrupts();
        ShowProgress(ctx, 10, 0, 256, QStringLiteral("Sending Instructions... "), 0);
        QVERIFY(!ctx.link.CancelFlag);
        QCOMPARE(progress.interruptedBy(), 0);
        std::raise(SIGINT);
        QTRY_VERIFY(ctx.link.CancelFlag);
        QCOMPARE(progress.interruptedBy(), SIGINT);
        ShowProgress(ctx, 16, 0xE000, 0xFFFF, QStringLiteral("Sending Program... "), 2);
        QVERIFY(ctx.link.CancelFlag);
        ctx.progress = nullptr;
    }

    // Declined at the reset prompt (or no answer at all): nothing is sent.
    void declinedPromptSendsNothing_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("no") << QByteArray("n\n");
        QTest::newRow("input ends") << QByteArray();
    }
    void declinedPromptSendsNothing()
    {
        QFETCH(QByteArray, answer);
        PtyPair line;
        QVERIFY(line.isValid());
        const CliRun r = cli({QStringLiteral("--port"), line.slavePath(), QStringLiteral("config")}, 20000, answer);
        QVERIFY2(r.exitCode == kExitDeclined, qPrintable(shown(r)));
        QVERIFY2(r.err.contains(QLatin1String("holvar-cli: config: stopped at the reset prompt")), qPrintable(shown(r)));
        QVERIFY2(r.err.contains(QLatin1String("press Enter")) && !r.err.contains(QLatin1String("OK")), qPrintable(shown(r)));
        QCOMPARE(line.readAvailable(), QByteArray());
    }

    // A file the program cannot use is refused before the port is touched:
    // not a byte reaches the line, and no file is left behind.
    void badFileTouchesNothing_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("content");   // of the file named; null: no such file
        QTest::addColumn<QString>("said");
        QTest::newRow("not S-records") << "program" << QByteArray("hello\nworld\n") << "no S-record: \"hello\"";
        QTest::newRow("no data records") << "verify" << QByteArray("S00600004844521B\nS9030000FC\n")
                                         << "no S1 data records";
        QTest::newRow("missing file") << "program" << QByteArray() << "x.s19";
        QTest::newRow("read into a missing folder") << "read" << QByteArray() << "x.s19";
    }
    void badFileTouchesNothing()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, content);
        QFETCH(QString, said);
        PtyPair line;
        QVERIFY(line.isValid());
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("x.s19"));
        if (!content.isNull())
            QVERIFY(writeFile(path, content));
        QStringList args{QStringLiteral("--port"), line.slavePath(), QStringLiteral("--yes"), command};
        if (command == QLatin1String("read")) {
            path = dir.filePath(QStringLiteral("missing/x.s19"));
            args << QStringLiteral("E000") << QStringLiteral("E0FF");
        }
        args << path;

        const CliRun r = cli(args);
        QVERIFY2(r.exitCode == kExitUsage, qPrintable(shown(r)));
        QVERIFY2(r.err.contains(said) && r.err.count(QLatin1Char('\n')) == 1, qPrintable(shown(r)));
        QVERIFY2(r.err.startsWith(QStringLiteral("holvar-cli: %1: ").arg(command)), qPrintable(shown(r)));
        QCOMPARE(line.readAvailable(), QByteArray());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), content.isNull() ? 0 : 1);
    }

    // A file is read no further than its bound, whatever it is (a device, a
    // FIFO, standard input): past it, one line names it and the bound, exit
    // 2, and not a byte reaches the line. Just within, the file is read on.
    void pastBoundSendsNothing_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("source");       // a path; "file": content in a file; "-": on standard input
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("said");
        const QByteArray s1Line = "S1" + QByteArray(kTextLineLimit - 2, '0');
        const QByteArray ends(kTextFileLimit, '\n');
        QTest::newRow("program a device") << "program" << "/dev/zero" << QByteArray()
                                          << "/dev/zero is longer than 64 MiB, the most read of an S-record file";
        QTest::newRow("EEPROM from a device") << "eeprom write" << "/dev/zero" << QByteArray()
                                              << "/dev/zero holds more than 512 bytes; the EEPROM takes exactly 512";
        QTest::newRow("verify an endless FIFO") << "verify" << "fifo" << QByteArray()
                                                << "endless.s19 is longer than 64 MiB, the most read of an S-record file";
        QTest::newRow("line at its bound") << "program" << "file" << s1Line << "line 1 is no S-record";
        QTest::newRow("line past its bound") << "program" << "file" << s1Line + '0'
                                             << "x.s19: line 1 is longer than 64 KiB, the most read of one line";
        QTest::newRow("file at its bound") << "verify" << "file" << ends << "x.s19: holds no S-records";
        QTest::newRow("file past its bound") << "verify" << "-" << ends + '\n'
                                             << "standard input is longer than 64 MiB, the most read of an S-record file";
        QTest::newRow("EEPROM image past its bound") << "eeprom write" << "file" << QByteArray(513, '\1')
                                                     << "x.s19 holds 513 bytes; the EEPROM takes exactly 512";
        QTest::newRow("EEPROM image past its bound, piped") << "eeprom write" << "-" << QByteArray(513, '\1')
                                                            << "standard input holds more than 512 bytes";
    }
    void pastBoundSendsNothing()
    {
        QFETCH(QString, command);
        QFETCH(QString, source);
        QFETCH(QByteArray, content);
        QFETCH(QString, said);
        PtyPair line;
        QVERIFY(line.isValid());
        QTemporaryDir dir;
        EndlessFifo fifo("S1130000000102030405060708090A0B0C0D0E0F74");
        QVERIFY(fifo.isValid());
        QString path = source;
        if (source == QLatin1String("file")) {
            path = dir.filePath(QStringLiteral("x.s19"));
            QVERIFY(writeFile(path, content));
        } else if (source == QLatin1String("fifo")) {
            path = fifo.path;
        }
        const CliRun r = cli(QStringList{QStringLiteral("--port"), line.slavePath(), QStringLiteral("--yes")}
                                 + command.split(QLatin1Char(' ')) + QStringList{path},
                             120000, source == QLatin1String("-") ? content : QByteArray());
        QVERIFY2(r.exitCode == kExitUsage, qPrintable(shown(r)));
        QVERIFY2(r.err.startsWith(QStringLiteral("holvar-cli: %1: ").arg(command)), qPrintable(shown(r)));
        QVERIFY2(r.err.contains(said) && r.err.count(QLatin1Char('\n')) == 1, qPrintable(shown(r)));
        QCOMPARE(line.readAvailable(), QByteArray());
    }

    // Nothing answers on the line: the loader download gives up, exit 3.
    void noBoard()
    {
        PtyPair line;
        QVERIFY(line.isValid());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.s19"));
        QVERIFY(writeFile(path, TestProgram().file));
        for (const QString &command : {QStringLiteral("program"), QStringLiteral("config")}) {
            QStringList args{QStringLiteral("--port"), line.slavePath(), QStringLiteral("-y"), command};
            if (command == QLatin1String("program"))
                args << path;
            const CliRun r = cli(args, 20000);
            QVERIFY2(r.exitCode == kExitNoBoard, qPrintable(shown(r)));
            QVERIFY2(r.err.contains(QStringLiteral("holvar-cli: %1: no ").arg(command)), qPrintable(shown(r)));
            QVERIFY2(r.err.contains(QLatin1String("Timeout waiting to receive data.")), qPrintable(shown(r)));
            QVERIFY(line.readAvailable().startsWith('\xFF'));   // it did try
        }
    }

    // A device another program holds (here this test, through the program's
    // own serial link): holvar-cli names the holder and sends nothing, exit 2.
    void portInUse()
    {
        PtyPair line;
        QVERIFY(line.isValid());
        FakePlatform platform;
        AppContext ctx(platform);
        ctx.link.PortPaths[0] = line.slavePath();
        SerialLink holder(ctx);
        holder.configurePort();
        QCOMPARE(holder.OpenPort(QStringLiteral("9600")), uint8_t(0));

        const CliRun r = cli({QStringLiteral("--port"), line.slavePath(), QStringLiteral("-y"), QStringLiteral("config")});
        QVERIFY2(r.exitCode == kExitUsage, qPrintable(shown(r)));
        // The kernel keeps 15 characters of a program's name.
        const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15);
        QCOMPARE(r.err, QStringLiteral("using %1 (--port)\nholvar-cli: config: %1 is in use by another program: %2 (process %3).\n")
                            .arg(line.slavePath(), self)
                            .arg(QCoreApplication::applicationPid()));
        QCOMPARE(line.readAvailable(), QByteArray());
    }

    // The port named by its COM number in the program's own settings; the
    // two reset prompts (the blocks the file covers in part are read first)
    // answered on standard input.
    void programThenVerify()
    {
        VBoardProcess board;
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        QDir(m_home.path()).mkpath(QStringLiteral("Holvar"));
        QVERIFY(writeFile(m_home.filePath(QStringLiteral("Holvar/Holvar.conf")),
                          "[Ports]\nCOM2=" + board.linkPath().toLocal8Bit() + "\n"));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.s19"));
        const TestProgram program;
        QVERIFY(writeFile(path, program.file));

        const CliRun prog = cli({QStringLiteral("--com"), QStringLiteral("2"), QStringLiteral("program"), path},
                             120000, "\n\n");
        QVERIFY2(prog.exitCode == 0, qPrintable(shown(prog)));
        QVERIFY2(prog.err.count(QLatin1String("Cycle reset or power")) == 2, qPrintable(shown(prog)));
        QVERIFY2(prog.err.contains(QStringLiteral("using %1 (COM2 in ").arg(board.linkPath())), qPrintable(shown(prog)));
        const QByteArray memory = board.codeMemory();
        QCOMPARE(memory.size(), program.code.size());
        for (int i = 0; i < memory.size(); ++i)
            if (memory[i] != program.code[i])
                QFAIL(qPrintable(QStringLiteral("code memory at %1").arg(kCodeBase + i, 4, 16)));

        const CliRun verify = cli({QStringLiteral("--com"), QStringLiteral("2"), QStringLiteral("--yes"),
                                QStringLiteral("verify"), path});
        QVERIFY2(verify.exitCode == 0, qPrintable(shown(verify)));
        QVERIFY2(verify.out.contains(QLatin1String(": PASSED, 233 bytes in 6 blocks match")), qPrintable(shown(verify)));
        QFile::remove(m_home.filePath(QStringLiteral("Holvar/Holvar.conf")));
    }

    // The board afterwards holds exactly what the file says and what it held
    // besides, or the file is refused with nothing sent: before the loader
    // for what the file says, after the chip's word for what the chip says.
    void changesExactlyTheFile_data()
    {
        QTest::addColumn<QStringList>("args");      // FILE: the file's path, or - with it on standard input
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("onStdin");
        QTest::addColumn<QByteArray>("codeBefore"); // 8000-FFFF
        QTest::addColumn<QByteArray>("eepromBefore");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");          // on standard error
        QTest::addColumn<QByteArray>("codeAfter");
        QTest::addColumn<QByteArray>("eepromAfter");
        QTest::addColumn<QString>("chip");          // empty: the board's A1
        QTest::addColumn<int>("config");            // -1: as the chip is shipped

        const auto at = [](QByteArray bytes, int address, const QByteArray &data, int base = kCodeBase) {
            bytes.replace(address - base, data.size(), data);
            return bytes;
        };
        const QByteArray erased(0x8000, char(0xFF));
        QByteArray pattern(0x8000, '\0');
        for (int i = 0; i < pattern.size(); ++i)
            pattern[i] = char(i * 7 + 1);
        const QByteArray eeprom(512, char(0x55));
        const QByteArray end = "S9030000FC\n";
        const QStringList program{"program", "FILE"};
        const auto refused = [&](const char *name, const QStringList &args, const QByteArray &file, const QString &said,
                                 int exitCode = kExitUsage, const QString &chip = {}, int config = -1) {
            QTest::newRow(name) << args << file << false << pattern << eeprom << exitCode << said << pattern << eeprom
                                << chip << config;
        };

        const QByteArray ffs(32, char(0xFF));
        QTest::newRow("FF over A5 is programmed")
            << program << s1Record(0xC040, ffs) + s1Record(0xC060, ffs) + end << false
            << at(erased, 0xC040, QByteArray(64, char(0xA5))) << eeprom << 0
            << "programmed 1 block: the file's 64 bytes at C040-C07F;" << erased << eeprom << QString() << -1;
        QTest::newRow("one byte keeps its block")
            << program << s1Record(0xC011, "\x5A") + end << false << pattern << eeprom << 0
            << "the other 63 bytes of the block as the board had them" << at(pattern, 0xC011, "\x5A") << eeprom
            << QString() << -1;
        // On the fast line the board compares each page first: one it holds
        // already is not written again.
        QTest::newRow("125000 baud: a page the board holds is skipped")
            << QStringList{"--baud", "125000", "program", "FILE"}
            << s1Record(0xC000, pattern.mid(0x4000, 32)) + s1Record(0xC020, pattern.mid(0x4020, 32))
                   + s1Record(0xC041, "\x5A") + end
            << false << pattern << eeprom << 0 << "; 1 page written, 1 skipped (already on the board)"
            << at(pattern, 0xC041, "\x5A") << eeprom << QString() << -1;
        QTest::newRow("one byte with --fill")
            << QStringList{"--fill", "program", "FILE"} << s1Record(0xC011, "\x5A") + end << false << pattern << eeprom << 0
            << "as FF (--fill)" << at(at(pattern, 0xC000, QByteArray(64, char(0xFF))), 0xC011, "\x5A") << eeprom
            << QString() << -1;
        refused("wrong checksum", program, "S00600004844521B\nS104C000010200\n" + end,
                "line 2 has a wrong checksum: \"S104C000010200\"");
        QTest::newRow("wrong checksum let through, from stdin")
            << QStringList{"--ignore-checksums", "program", "-"} << "S104C000010200\n" + end << true << pattern << eeprom
            << 0 << "1 record with a wrong checksum, the first at line 1" << at(pattern, 0xC000, "\x01") << eeprom
            << QString() << -1;
        refused("past FFFF", program, "S00600004844521B\n" + s1Record(0xFFF0, QByteArray(32, '\1')) + end,
                "line 2 is a record that runs past FFFF");
        refused("board RAM", program, s1Record(0x2000, "\1\2\3") + s1Record(0xC000, "\4") + end,
                "data at 2000-2002, below the board's code memory (8000-FFFF); nothing was sent");
        refused("registers", program, s1Record(0x1000, "\1") + end, "data at 1000, below");
        refused("internal RAM", program, s1Record(0x0010, "\1") + end, "data at 0010, below");
        // Verify reads back through the same loader: such data has nothing
        // to compare with.
        refused("verify of board RAM", {"verify", "FILE"}, s1Record(0x2000, "\1") + s1Record(0xC000, "\4") + end,
                "data at 2000, below the board's code memory (8000-FFFF); nothing was sent");
        // B600-B7FF is code memory while CONFIG's EEON is clear, the chip's
        // EEPROM while it is set; an A part does not tell at 9600 baud.
        const QByteArray eepromWindow = s1Record(0xB600, "\1\2") + s1Record(0xB7E0, QByteArray(32, '\3')) + end;
        const QByteArray written = at(at(pattern, 0xB600, "\1\2"), 0xB7E0, QByteArray(32, '\3'));
        const QStringList verified{"--verify", "program", "FILE"};
        QTest::newRow("B600-B7FF, EEON clear: programmed and verified")
            << verified << eepromWindow << false << pattern << eeprom << 0 << "programmed 2 blocks: the file's 34 bytes"
            << written << eeprom << "e1" << 0x0C;
        refused("B600-B7FF, EEON set: refused", verified, eepromWindow,
                "The chip's own EEPROM covers B600-B7FF (CONFIG 0D, EEON set), so the blocks at B600-B7FF can be "
                "neither programmed nor verified there.",
                kExitRefused, "e1", 0x0D);
        refused("B600-B7FF, A part at 9600 baud: not told", verified, eepromWindow,
                "and the chip did not tell whether its own EEPROM answers there (an A part does not): with CONFIG's "
                "EEON clear the code memory is there, with EEON set the EEPROM. --force sends them all the same",
                kExitRefused);
        QTest::newRow("B600-B7FF, A part with EEON clear, --force")
            << QStringList{"--force", "--verify", "program", "FILE"} << eepromWindow << false << pattern << eeprom << 0
            << "programmed 2 blocks: the file's 34 bytes" << written << eeprom << QString() << 0x0C;
        refused("B600-B7FF, A part at 125000 baud: told EEON set", {"--baud", "125000", "program", "FILE"},
                eepromWindow, "(CONFIG 0D, EEON set)", kExitRefused);
        QTest::newRow("eeprom write from S-records")
            << QStringList{"eeprom", "write", "FILE"} << s1Record(0xB608, "\1\2\3") + end << false << pattern << eeprom
            << 0 << "its 3 bytes at B608-B60A, the other 509 as the board had them" << pattern
            << at(eeprom, 0xB608, "\1\2\3", 0xB600) << QString() << -1;
        refused("eeprom write of code memory data", {"eeprom", "write", "FILE"}, s1Record(0xB7FF, "\1\2") + end,
                "data at B800, outside the chip's EEPROM (B600-B7FF); nothing was sent");
        refused("config turning security on", {"config", "7"}, {}, "CONFIG 07 clears NOSEC, which turns security on");
    }
    void changesExactlyTheFile()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, file);
        QFETCH(bool, onStdin);
        QFETCH(QByteArray, codeBefore);
        QFETCH(QByteArray, eepromBefore);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        QFETCH(QByteArray, codeAfter);
        QFETCH(QByteArray, eepromAfter);
        QFETCH(QString, chip);
        QFETCH(int, config);

        // On a board in this process but for the file on standard input,
        // which only the executable reads.
        VBoardProcess process;
        InProcessBoard inProcess;
        const auto setUp = [&](auto &board) {
            board.setCode(codeBefore);
            board.setEeprom(eepromBefore);
            if (!chip.isEmpty())
                board.setChip(chip);
            if (config >= 0)
                board.setConfig(quint8(config));
            return board.start();
        };
        QVERIFY(onStdin ? setUp(process) : setUp(inProcess));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.s19"));
        QVERIFY(writeFile(path, file));
        args.replaceInStrings(QRegularExpression(QStringLiteral("^FILE$")), path);

        const CliRun r = onStdin ? cli(QStringList{QStringLiteral("--port"), process.linkPath(), QStringLiteral("-y")} + args,
                                       120000, file)
                                 : runCliInProcess(inProcess, QStringList{QStringLiteral("-y")} + args);
        const auto check = [&](auto &board) { checkBoardAfter(board, args, exitCode, codeAfter, eepromAfter); };
        QVERIFY2(r.exitCode == exitCode, qPrintable(shown(r)));
        QVERIFY2(r.err.contains(said), qPrintable(shown(r)));
        if (onStdin)
            check(process);
        else
            check(inProcess);
    }

    // The board holds what the file says but for two bytes: FAILED, with the
    // first address, board and file values side by side, and the count.
    void changedByteFails()
    {
        const TestProgram program;
        QByteArray code = program.code;
        code[0x9005 - kCodeBase] = char(0x5A);
        code[0xFFFE - kCodeBase] = char(~code[0xFFFE - kCodeBase]);
        InProcessBoard board;
        board.setCode(code);
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.s19"));
        QVERIFY(writeFile(path, program.file));

        const CliRun r = runCliInProcess(board, {QStringLiteral("--yes"), QStringLiteral("verify"), path});
        QVERIFY2(r.exitCode == kExitRefused, qPrintable(shown(r)));
        const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines[0].endsWith(QLatin1String("FAILED, 2 of 233 bytes differ, the first at 9005")), qPrintable(r.out));
        QCOMPARE(lines[2].split(QLatin1Char(' '), Qt::SkipEmptyParts), (QStringList{"9005", "5A", "00"}));
        const QString vector = QStringLiteral("%1").arg(uint8_t(program.code[0xFFFE - kCodeBase]), 2, 16, QLatin1Char('0')).toUpper();
        const QString changed = QStringLiteral("%1").arg(uint8_t(code[0xFFFE - kCodeBase]), 2, 16, QLatin1Char('0')).toUpper();
        QCOMPARE(lines[3].split(QLatin1Char(' '), Qt::SkipEmptyParts), (QStringList{"FFFE", changed, vector}));
    }

    // A read widened to whole pages gives a file an independent tool finds
    // equal to the board's memory over exactly those pages.
    void readMatchesBoard()
    {
        QByteArray code(0x8000, char(0xFF));
        for (int i = 0; i < 0x300; ++i)
            code[0x1000 + i] = char(i * 13 + 7);   // 0x9000..0x92FF
        InProcessBoard board;
        board.setCode(code);
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("read.s19"));
        const QString ref = dir.filePath(QStringLiteral("ref.bin"));
        QVERIFY(writeFile(ref, code.mid(0x1010, 0x200)));   // 0x9010..0x920F

        const CliRun r = runCliInProcess(board, {QStringLiteral("--yes"), QStringLiteral("read"), QStringLiteral("0x9010"),
                                                QStringLiteral("$91F0"), out});
        QVERIFY2(r.exitCode == 0, qPrintable(shown(r)));
        // Widened to 0x9000..0x91FF: compare with the same window of the board.
        QVERIFY(writeFile(ref, code.mid(0x1000, 0x200)));
        QProcess cmp;
        cmp.start(QStringLiteral("srec_cmp"), {out, ref, QStringLiteral("-binary"), QStringLiteral("-offset"),
                                               QStringLiteral("0x9000")});
        QVERIFY(cmp.waitForFinished());
        QVERIFY2(cmp.exitCode() == 0, cmp.readAllStandardError().constData());
    }

    // A new CONFIG value shows in the next run, after the board's reset.
    void configRoundTrip()
    {
        InProcessBoard board;
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        const QStringList base{QStringLiteral("--yes"), QStringLiteral("--quiet"), QStringLiteral("config")};
        const QRegularExpression valueLine(QStringLiteral("^CONFIG ([0-9A-F]{2})\n"));

        const CliRun before = runCliInProcess(board, base);
        QVERIFY2(before.exitCode == 0, qPrintable(shown(before)));
        const QRegularExpressionMatch m = valueLine.match(before.out);
        QVERIFY2(m.hasMatch(), qPrintable(before.out));
        const int factory = m.captured(1).toInt(nullptr, 16);
        QCOMPARE(factory, board.config());
        QVERIFY2(before.out.contains(QStringLiteral("ROMON %1").arg(factory >> 1 & 1)), qPrintable(before.out));

        const int changed = (factory ^ 0x02) & 0x0F;   // ROMON: harmless on a part without ROM
        const CliRun set = runCliInProcess(board, base + QStringList{QStringLiteral("%1").arg(changed, 0, 16)});
        QVERIFY2(set.exitCode == 0, qPrintable(shown(set)));
        QVERIFY(board.command(QStringLiteral("reset")));

        const CliRun after = runCliInProcess(board, base);
        QVERIFY2(after.exitCode == 0, qPrintable(shown(after)));
        QCOMPARE(valueLine.match(after.out).captured(1).toInt(nullptr, 16), changed);
        QCOMPARE(board.config(), changed);
    }

    // The internal EEPROM: written from a file, read back into another,
    // erased; each checked in the board's own state.
    void eepromWriteReadErase()
    {
        InProcessBoard board;
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        QTemporaryDir dir;
        const QString in = dir.filePath(QStringLiteral("in.bin"));
        const QString out = dir.filePath(QStringLiteral("out.bin"));
        QByteArray image(512, '\0');
        for (int i = 0; i < image.size(); ++i)
            image[i] = char(i * 7 + 3);
        QVERIFY(writeFile(in, image));
        const QStringList base{QStringLiteral("--yes"), QStringLiteral("eeprom")};
        const auto stats = [&board] {
            QStringList pairs;
            const QMap<QString, quint64> s = board.stats();
            for (auto it = s.begin(); it != s.end(); ++it)
                pairs << it.key() + QLatin1Char('=') + QString::number(it.value());
            return pairs.join(QLatin1Char(' '));
        };

        const CliRun write = runCliInProcess(board, base + QStringList{QStringLiteral("write"), in});
        QVERIFY2(write.exitCode == 0, qPrintable(shown(write) + stats()));
        QCOMPARE(board.eeprom(), image);

        const CliRun read = runCliInProcess(board, base + QStringList{QStringLiteral("read"), out});
        QVERIFY2(read.exitCode == 0, qPrintable(shown(read) + stats()));
        QCOMPARE(readFile(out), image);

        const CliRun erase = runCliInProcess(board, base + QStringList{QStringLiteral("erase")});
        QVERIFY2(erase.exitCode == 0, qPrintable(shown(erase) + stats()));
        QCOMPARE(board.eeprom(), QByteArray(512, char(0xFF)));
    }

    // run programs the example on the virtual board and starts it through
    // the board's control channel: its greeting and its echo in the
    // terminal, Ctrl+] ends. term then talks to the program left running,
    // with the terminal's line rules, and appends what came to --log.
    void runThenTerm()
    {
        VBoardProcess board;
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("term.log"));
        QVERIFY(writeFile(log, "before\n"));
        const QStringList port{QStringLiteral("--port"), board.linkPath()};
        // Types `keys` once `first` has been shown, waits for `shown`, then Ctrl+].
        const auto converse = [&](const QStringList &args, const QByteArray &first, const QByteArray &keys,
                                  const QByteArray &shown) {
            QProcess p;
            p.start(m_bin + QStringLiteral("/holvar-cli"), kPatient + port + args);
            if (!p.waitForStarted())
                return QStringLiteral("did not start");
            QByteArray out;
            const auto until = [&](const QByteArray &text) {
                QDeadlineTimer deadline(120000);
                while (!(out += p.readAllStandardOutput()).contains(text) && p.state() == QProcess::Running
                       && !deadline.hasExpired())
                    p.waitForReadyRead(int(deadline.remainingTime()));
                return out.contains(text);
            };
            const bool ok = until(first) && p.write(keys) == keys.size() && until(shown) && p.write("\x1d") == 1
                            && p.waitForFinished(20000);
            if (!ok)
                p.kill();
            p.waitForFinished();
            const QString err = QString::fromLocal8Bit(p.readAllStandardError());
            if (!ok || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
                return QStringLiteral("exit %1\nout: %2\nerr: %3").arg(p.exitCode()).arg(QString::fromLatin1(out), err);
            return QString();
        };

        QString failed = converse({QStringLiteral("run"), m_bin + QStringLiteral("/examples/echo.s19")},
                                  "Hello from the 68HC11. Type something:\r\n", "hi\r", "HI\r\n");
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QVERIFY(board.command(QStringLiteral("status")));
        QVERIFY(board.waitForLine(QStringLiteral("status ")).contains(QLatin1String("jumper=run")));
        // The board's line feed vanishes, its carriage return breaks the line.
        failed = converse({QStringLiteral("--log"), log, QStringLiteral("term")}, "", "abc\n\r", "ABC\r\n");
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QCOMPARE(readFile(log), QByteArray("before\nABC\n\r"));
    }

    // Ctrl+C during a read ends it at the next byte: exit 130, and the file
    // that was there stays as it was, with nothing half-written beside it.
    void interruptLeavesFileAlone()
    {
        VBoardProcess board;
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("read.s19"));
        QVERIFY(writeFile(out, "kept\n"));

        QProcess p;
        p.start(m_bin + QStringLiteral("/holvar-cli"),
                kPatient + QStringList{QStringLiteral("--port"), board.linkPath(), QStringLiteral("--yes"), QStringLiteral("read"),
                 QStringLiteral("8000"), QStringLiteral("FFFF"), out});
        QVERIFY(p.waitForStarted());
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("Reading Data"), 60000);
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(20000));
        err += p.readAllStandardError();
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == kExitInterrupted, err.constData());
        QVERIFY2(err.contains("holvar-cli: read: interrupted"), err.constData());
        QCOMPARE(readFile(out), QByteArray("kept\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("read.s19")});
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
