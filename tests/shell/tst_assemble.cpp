#include "debug/linemap.h"
#include "fakeplatform.h"
#include "programrun.h"
#include "serial/seriallink.h"
#include "shell/assemble.h"
#include "shell/startup.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace holvar;

namespace {

// The fake's dialogs and messages, with real program starts.
class StartingPlatform final : public Platform {
public:
    test::FakePlatform fake;
    QtPlatform real;
    MsgResult messageBox(const MessageRequest &r) override { return fake.messageBox(r); }
    QString chooseFile(const FileRequest &r) override { return fake.chooseFile(r); }
    std::optional<QColor> chooseColor(const QColor &c) override { return fake.chooseColor(c); }
    std::optional<QFont> chooseFont(const QFont &f) override { return fake.chooseFont(f); }
    void setClipboardText(const QString &t) override { fake.setClipboardText(t); }
    QString clipboardText() override { return fake.clipboardText(); }
    bool startProgram(const QString &program, const QStringList &arguments,
                      const QString &folder) override
    {
        fake.startProgram(program, arguments, folder);
        return real.startProgram(program, arguments, folder);
    }
};

QString binDir() { return qEnvironmentVariable("HOLVAR_BIN_DIR"); }
QString sourceDir() { return qEnvironmentVariable("HOLVAR_SOURCE_DIR"); }

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The data and end records: the header names the file it was written as.
QList<QByteArray> records(const QByteArray &s19)
{
    QList<QByteArray> out;
    for (const QByteArray &line : s19.split('\n'))
        if (!line.trimmed().isEmpty() && !line.startsWith("S0"))
            out << line.trimmed();
    return out;
}

QString statusText(QWidget &form) { return form.findChild<QLabel *>("Panel1")->text(); }

bool writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions mode = {})
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size()
           && (mode == QFile::Permissions() || f.setPermissions(mode));
}

QStringList filesIn(const QString &folder)
{
    QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    files.sort();
    return files;
}

} // namespace

class TestAssemble : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        test::useOwnSettings(m_dir.path());
        // No desktop: the script's messages go to the log beside the source.
        qunsetenv("DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
    }

    void getNameOnly_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("parts");   // drive, folder, name, extension
        const struct {
            const char *row, *path, *drive, *dir, *name, *ext;
        } rows[] = {
            {"plain", "/home/ann/hc11/blink.asm", "", "/home/ann/hc11", "blink", "asm"},
            {"root folder", "/blink.asm", "", "", "blink", "asm"},
            {"dots in folders", "/a.b/c.d.asm", "", "/a.b", "c.d", "asm"},
            {"no dot", "/src/Makefile", "", "/src", "Makefile", ""},
            {"dot in folder, none in name", "/v1.2/prog", "", "/v1.2", "prog", ""},
            {"double separator", "//srv/share/x.s", "", "//srv/share", "x", "s"},
            {"relative", "work/x.s", "work", "", "x", "s"},
            {"spaces", "/my files/a b.asm", "", "/my files", "a b", "asm"},
            {"shell characters", "/t/$(rm -rf ~);`x` 'q\".asm", "", "/t", "$(rm -rf ~);`x` 'q\"", "asm"},
        };
        for (const auto &r : rows)
            QTest::newRow(r.row) << QString::fromUtf8(r.path)
                                 << QStringList{QString::fromUtf8(r.drive), QString::fromUtf8(r.dir),
                                                QString::fromUtf8(r.name), QString::fromUtf8(r.ext)};
    }
    void getNameOnly()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, parts);
        const PathParts p = GetNameOnly(path);
        QCOMPARE((QStringList{p.DrivePart, p.DirPart, p.NamePart, p.ExtPart}), parts);
    }

    // What is started: /bin/sh with the script and the five items as
    // arguments of their own; failures of the script say so.
    void startsScriptWithItsArguments()
    {
        QTemporaryDir prog(m_dir.filePath("prog folder XXXXXX"));
        QVERIFY(prog.isValid());
        QFile source(m_dir.filePath("blink.asm"));
        QVERIFY(source.open(QIODevice::WriteOnly));
        source.close();

        test::FakePlatform fake;
        AppContext ctx(fake);
        ctx.ProgramFolder = prog.path();
        fake.fileAnswers.enqueue(QString());   // Cancel
        mnuAssemble_Click(ctx);
        QCOMPARE(fake.fileRequests.size(), 1);
        QCOMPARE(fake.fileRequests[0].title, QString("Select Source File"));
        QCOMPARE(fake.fileRequests[0].filter, QString("Source (*.asm)|*.asm|All Files (*.*)|*.*"));
        QVERIFY(fake.messages.isEmpty());

        fake.fileAnswers.enqueue(source.fileName());   // no script yet
        mnuAssemble_Click(ctx);
        QVERIFY(fake.started.isEmpty());
        QCOMPARE(fake.messages.size(), 1);
        QVERIFY(fake.messages[0].text.contains(QDir(prog.path()).filePath("do_asm.bat")));
        QVERIFY(fake.messages[0].text.contains("not found"));

        QVERIFY(QFile::copy(sourceDir() + "/scripts/do_asm.bat", prog.filePath("do_asm.bat")));
        fake.fileAnswers.enqueue(source.fileName());
        mnuAssemble_Click(ctx);
        QCOMPARE(fake.started.size(), 1);
        QCOMPARE(fake.started[0].program, QString("/bin/sh"));
        QCOMPARE(fake.started[0].arguments,
                 (QStringList{prog.filePath("do_asm.bat"), prog.path(), "", m_dir.path(), "blink", "asm"}));
        QCOMPARE(fake.started[0].workingDirectory, m_dir.path());
        QVERIFY(!ctx.files.File);   // closed again
        QCOMPARE(fake.messages.size(), 1);

        fake.startSucceeds = false;
        fake.fileAnswers.enqueue(source.fileName());
        mnuAssemble_Click(ctx);
        QCOMPARE(fake.messages.size(), 2);
        QVERIFY(fake.messages[1].text.contains("could not be started"));
    }

    // File > Assemble with the shipped script: the example program, from a
    // folder whose name has a space, gives the same S-records as the build's
    // own; a name full of shell characters is assembled and runs nothing.
    // Without hc11.inc beside it the source finds the one in the examples
    // folder beside the script. The line table beside the output names the
    // source's lines.
    void assemblesEndToEnd_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("includeBeside");
        QTest::newRow("plain name") << "echo.asm" << true;
        QTest::newRow("shell characters") << "x'; touch HACK1; `touch HACK2` $(touch HACK3) \"q\" &.s" << true;
        QTest::newRow("include from the examples") << "echo.asm" << false;
    }
    void assemblesEndToEnd()
    {
        QFETCH(QString, fileName);
        QFETCH(bool, includeBeside);
        QTemporaryDir work(m_dir.filePath("my programs XXXXXX"));
        QVERIFY(work.isValid());
        const QString src = work.filePath(fileName);
        QVERIFY(QFile::copy(sourceDir() + "/firmware/examples/echo.asm", src));
        if (includeBeside)
            QVERIFY(QFile::copy(sourceDir() + "/firmware/hc11.inc", work.filePath("hc11.inc")));
        const QString base = src.left(src.lastIndexOf(QLatin1Char('.')));

        StartingPlatform platform;
        AppContext ctx(platform);
        ctx.ProgramFolder = binDir();
        SerialLink link(ctx);
        const std::unique_ptr<frmMain> form = Main(ctx);
        platform.fake.fileAnswers.enqueue(src);
        form->findChild<QAction *>("mnuAssemble")->trigger();
        QCOMPARE(platform.fake.started.size(), 1);

        QTRY_VERIFY_WITH_TIMEOUT(readAll(base + ".log").contains("exit status"), 60000);
        const QByteArray log = readAll(base + ".log");
        QVERIFY2(log.contains("exit status 0"), log.constData());
        const QList<QByteArray> built = records(readAll(base + ".s19"));
        QVERIFY(!built.isEmpty());
        QCOMPARE(built, records(readAll(binDir() + "/examples/echo.s19")));
        // The line table beside it names the source, whatever its name.
        const std::optional<LineMap> lines = LineMap::read(base + ".lines");
        QVERIFY(lines);
        const QByteArray text = readAll(src);
        const int start = int(text.left(text.indexOf("_start:")).count('\n')) + 1;
        QCOMPARE(lines->lineAt(0x8000), (SourceLine{src, start}));

        QStringList expected{fileName, QFileInfo(base).fileName() + ".log",
                             QFileInfo(base).fileName() + ".s19", QFileInfo(base).fileName() + ".lines"};
        if (includeBeside)
            expected << "hc11.inc";
        expected.sort();
        QCOMPARE(filesIn(work.path()), expected);
        for (const char *hack : {"HACK1", "HACK2", "HACK3"})
            QVERIFY(!QFile::exists(QDir::current().filePath(hack)));
    }

    // Once the script has ended nothing shows: the status bar keeps what it
    // had, and a failure comes as a message only when Options asks for one
    // (off at first). A log left by an earlier run tells nothing.
    void outcomeTold_data()
    {
        QTest::addColumn<QString>("source");   // empty: the example program
        QTest::addColumn<QString>("messageSetting");   // empty: none stored
        QTest::addColumn<QStringList>("messages");
        const QString bad = "        .sect .text\n        ldaa #\n        nosuchop\n";
        const QStringList failed{"Assembly of prog.s failed (exit status 1). The assembler's messages are in %1."};
        QTest::newRow("good, message on") << QString() << "1" << QStringList{};
        QTest::newRow("bad, message on in Options") << bad << "1" << failed;
        QTest::newRow("bad, message off in Options") << bad << "0" << QStringList{};
        QTest::newRow("bad, as at first") << bad << QString() << QStringList{};
    }
    void outcomeTold()
    {
        QFETCH(QString, source);
        QFETCH(QString, messageSetting);
        QFETCH(QStringList, messages);
        QTemporaryDir work(m_dir.filePath("outcome XXXXXX"));
        QVERIFY(work.isValid());
        const QString src = work.filePath("prog.s");
        const QString log = work.filePath("prog.log");
        if (source.isEmpty())
            QVERIFY(QFile::copy(sourceDir() + "/firmware/examples/echo.asm", src));
        else
            QVERIFY(writeFile(src, source.toUtf8()));
        QVERIFY(writeFile(log, "from an earlier run\nexit status 7\n"));
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Holvar", "Holvar");
        if (messageSetting.isEmpty())
            store.remove("Settings/AssembleMessage");
        else
            store.setValue("Settings/AssembleMessage", messageSetting);
        store.sync();

        StartingPlatform platform;
        AppContext ctx(platform);
        ctx.ProgramFolder = binDir();
        SerialLink link(ctx);
        const std::unique_ptr<frmMain> form = Main(ctx);
        platform.fake.messages.clear();   // the port's, at start-up
        platform.fake.fileAnswers.enqueue(src);
        form->findChild<QAction *>("mnuAssemble")->trigger();
        QCOMPARE(form->findChildren<AssembleWatch *>().size(), 1);
        QCOMPARE(statusText(*form), QString("Status"));
        // The watch ends itself once the log has told the outcome.
        QTRY_VERIFY_WITH_TIMEOUT(form->findChildren<AssembleWatch *>().isEmpty(), 60000);
        QVERIFY(readAll(log).contains(source.isEmpty() ? "exit status 0" : "exit status 1"));
        QCOMPARE(statusText(*form), QString("Status"));
        QStringList expected;
        for (const QString &m : messages)
            expected << m.arg(log);
        QCOMPARE(platform.fake.messageTexts(), expected);
    }

    // A source named as the script's log, output, line table or layout: the program
    // refuses it before anything starts, and so does the script run by
    // hand; the source stays as it was and nothing else is written.
    void nameClashRefused_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("says");
        QTest::newRow("log") << "blink.log" << "writes its messages to blink.log";
        QTest::newRow("output, upper case") << "blink.S19" << "writes the S-records it makes to blink.s19";
        QTest::newRow("layout") << "blink.ld" << "reads blink.ld beside the source as the memory layout";
        QTest::newRow("line table") << "blink.lines" << "writes the line table it makes to blink.lines";
    }
    void nameClashRefused()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, says);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString src = work.filePath(fileName);
        const QByteArray source = "        .sect .text\n        rts\n";
        QVERIFY(writeFile(src, source));

        test::FakePlatform fake;
        AppContext ctx(fake);
        ctx.ProgramFolder = binDir();
        fake.fileAnswers.enqueue(src);
        mnuAssemble_Click(ctx);
        QVERIFY(fake.started.isEmpty());
        QCOMPARE(fake.messages.size(), 1);
        QCOMPARE(fake.messages[0].icon, MsgIcon::Exclamation);
        QVERIFY2(fake.messages[0].text.startsWith(fileName + " cannot be assembled under this name")
                     && fake.messages[0].text.contains(says),
                 qPrintable(fake.messages[0].text));

        const PathParts parts = GetNameOnly(src);
        QProcess script;
        script.start("/bin/sh", QStringList{binDir() + "/do_asm.bat"} + assembleArguments(binDir(), parts));
        QVERIFY(script.waitForFinished(60000));
        QCOMPARE(script.exitCode(), 2);
        QVERIFY(script.readAllStandardError().contains("cannot be assembled under this name"));
        QCOMPARE(readAll(src), source);
        QCOMPARE(filesIn(work.path()), QStringList{fileName});
    }

    // A terminal program that returns at once and opens its window later,
    // as gnome-terminal and xfce4-terminal do: the window still finds the
    // helper and does the run, and the script leaves nothing behind.
    void lateTerminalWindowDoesTheRun()
    {
        QTemporaryDir work(m_dir.filePath("window XXXXXX"));
        QVERIFY(work.isValid());
        QVERIFY(QDir(work.path()).mkpath("bin") && QDir(work.path()).mkpath("tmp"));
        // The window comes up once the test creates "go".
        QVERIFY(writeFile(work.filePath("bin/x-terminal-emulator"),
                          "#!/bin/sh\n"
                          "dir=$(dirname \"$0\")\n"
                          ": > \"$dir/launched\"\n"
                          "( while [ ! -e \"$dir/go\" ]; do sleep 0.05; done\n"
                          "  \"$2\" < /dev/null > \"$dir/window.out\" 2>&1\n"
                          "  : > \"$dir/window.done\" ) > /dev/null 2>&1 &\n"
                          "exit 0\n",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString src = work.filePath("echo.asm");
        QVERIFY(QFile::copy(sourceDir() + "/firmware/examples/echo.asm", src));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", work.filePath("bin") + ":" + env.value("PATH"));
        env.insert("DISPLAY", ":99");
        env.insert("TMPDIR", work.filePath("tmp"));
        QProcess script;
        script.setProcessEnvironment(env);
        script.start("/bin/sh", QStringList{binDir() + "/do_asm.bat"}
                                    + assembleArguments(binDir(), GetNameOnly(src)));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(work.filePath("bin/launched")), 30000);
        QVERIFY(writeFile(work.filePath("bin/go"), {}));
        QVERIFY(script.waitForFinished(60000));
        QCOMPARE(script.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(work.filePath("bin/window.done")), 60000);
        const QByteArray window = readAll(work.filePath("bin/window.out"));
        QVERIFY2(window.contains("exit status 0"), window.constData());
        QVERIFY(readAll(work.filePath("echo.log")).contains("exit status 0"));
        QCOMPARE(records(readAll(work.filePath("echo.s19"))), records(readAll(binDir() + "/examples/echo.s19")));
        QCOMPARE(QDir(work.filePath("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // The line table is an extra: when m68hc11-objdump fails the program is
    // built all the same and the log says so, and an earlier run's table is
    // gone rather than left to describe another program.
    void lineTableFailureKeepsTheBuild()
    {
        QTemporaryDir work(m_dir.filePath("no table XXXXXX"));
        QVERIFY(work.isValid());
        QVERIFY(QDir(work.path()).mkpath("bin"));
        QVERIFY(writeFile(work.filePath("bin/m68hc11-objdump"), "#!/bin/sh\necho half a table\nexit 1\n",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString src = work.filePath("echo.asm");
        QVERIFY(QFile::copy(sourceDir() + "/firmware/examples/echo.asm", src));
        QVERIFY(writeFile(work.filePath("echo.lines"), "an earlier run's\n"));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", work.filePath("bin") + ":" + env.value("PATH"));
        QProcess script;
        script.setProcessEnvironment(env);
        script.start("/bin/sh", QStringList{binDir() + "/do_asm.bat", "--here"}
                                    + assembleArguments(binDir(), GetNameOnly(src)));
        QVERIFY(script.waitForFinished(60000));
        const QByteArray log = readAll(work.filePath("echo.log"));
        QVERIFY2(log.contains("exit status 0") && log.contains("Warning: " + work.filePath("echo.lines").toUtf8()),
                 log.constData());
        QCOMPARE(records(readAll(work.filePath("echo.s19"))), records(readAll(binDir() + "/examples/echo.s19")));
        QCOMPARE(filesIn(work.path()), (QStringList{"echo.asm", "echo.log", "echo.s19"}));
    }
};

QTEST_MAIN(TestAssemble)
#include "tst_assemble.moc"
