// Build and Run through the real main window: one F5 from a changed source
// to its greeting in the terminal on the virtual board; the assembler's
// messages as rows that open the editor; Cancel while the assembler runs.

#include "bindir.h"
#include "board/bootloader.h"
#include "debug/debugsession.h"
#include "platform/progress.h"
#include "programrun.h"
#include "ptypair.h"
#include "shell/buildrun.h"
#include "testfiles.h"
#include "vboardprocess.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

using namespace holvar;

namespace {

QString sourceDir() { return qEnvironmentVariable("HOLVAR_SOURCE_DIR"); }

// The example with its greeting changed, and `edit` applied to a line.
QByteArray example(const QByteArray &greeting, const QByteArray &from = {}, const QByteArray &to = {})
{
    QByteArray text = test::readFile(sourceDir() + "/firmware/examples/echo.asm");
    text.replace("Hello from the 68HC11. Type something:", greeting);
    if (!from.isEmpty())
        text.replace(from, to);
    return text;
}

struct Run : test::ProgramRun {
    explicit Run(const QString &port, int baud = 9600)
    {
        test::rawStore().setValue("Ports/COM1", port);
        test::rawStore().setValue("Settings/TransferBaud", baud);
        ctx.ProgramFolder = test::holvarBinDir();
        ctx.link.TimeoutTicks = test::kPatientTimeoutTicks;
        start();
    }
    // F5 in the active main window.
    bool pressF5()
    {
        form->activateWindow();
        if (!QTest::qWaitForWindowActive(form.get()))
            return false;
        QTest::keyClick(form.get(), Qt::Key_F5);
        return true;
    }
    QString result() { return form->findChild<QLabel *>("lblBuildResult")->text(); }
    QTreeWidget &rows() { return *form->findChild<QTreeWidget *>("lstBuildMessages"); }
};

} // namespace

class TestBuildRun : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        test::useOwnSettings(m_dir.path());
    }
    void init() { test::rawStore().remove("Settings/BuildRunSource"); }

    // The first F5 asks for the source; the next takes it again, changed,
    // with no dialog. Each run's greeting follows its marker. The virtual
    // board is set up through its channel with no prompt at all; a real
    // board (the same board reached by its device, without the channel
    // beside it) asks for the reset, then for the jumper and Reset. Set so
    // in Options, the second run clears the terminal instead of marking it.
    void greetingAfterOneKey_data()
    {
        QTest::addColumn<bool>("virtualBoard");
        QTest::addColumn<bool>("secondClears");
        QTest::newRow("virtual board") << true << false;
        QTest::newRow("real board, the terminal cleared") << false << true;
    }
    void greetingAfterOneKey()
    {
        QFETCH(bool, virtualBoard);
        QFETCH(bool, secondClears);
        QTemporaryDir work(m_dir.filePath("my programs XXXXXX"));
        QVERIFY(work.isValid());
        const QString src = work.filePath("echo.asm");
        QVERIFY(test::writeFile(src, example("Build one.")));

        test::VBoardProcess board;
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        const QString port = virtualBoard ? board.linkPath() : QFileInfo(board.linkPath()).canonicalFilePath();
        Run run(port, 125000);
        QVERIFY(run.link.isOpen());
        // The user at the prompts: the jumper, then the reset button.
        const auto jumperAndReset = [&board](const QString &mode) {
            return board.set("mode " + mode) && board.command("reset") && board.waitForLine("reset") == "reset";
        };
        run.fake.onMessage = [&](const MessageRequest &m) {
            if (m.text == resetPromptText())
                QVERIFY(jumperAndReset("boot"));
            else if (m.text == startPromptText())
                QVERIFY(jumperAndReset("run"));
        };
        run.fake.fileAnswers.enqueue(src);

        for (const char *greeting : {"Build one.", "Build two."}) {
            const bool second = QByteArray(greeting) == "Build two.";
            if (second) {
                QVERIFY(test::writeFile(src, example(greeting)));
                run.ctx.settings.BuildRunClear = secondClears ? 1 : 0;
            }
            run.fake.messages.clear();
            run.form->findChild<QWidget *>("ProgButton")->setFocus();   // the terminal takes it back
            QVERIFY(run.pressF5());
            QVERIFY2(run.result().startsWith("echo.asm ran: "), qPrintable(run.result()));
            const QString marker = second && secondClears
                ? QString("^")
                : QString("---- Build and Run: echo\\.asm, \\d\\d:\\d\\d:\\d\\d ----\r\n");
            const QRegularExpression shown(marker + QRegularExpression::escape(greeting) + "\r\n$");
            QTRY_VERIFY2_WITH_TIMEOUT(shown.match(run.term().termText()).hasMatch(), qPrintable(run.term().termText()),
                                      10000);
            QCOMPARE(run.form->focusWidget(), &run.term());
            const QStringList prompts =
                virtualBoard ? QStringList() : QStringList{resetPromptText(), startPromptText()};
            QCOMPARE(run.fake.messageTexts(), prompts);
        }
        QCOMPARE(run.fake.fileRequests.size(), 1);
        QCOMPARE(run.fake.fileRequests[0].title, QString("Select Source File"));
        QCOMPARE(run.ctx.settings.BuildRunSource, src);
        QVERIFY(run.rows().isHidden());
    }

    // A failed assembly: one row per message at the line it names (a
    // misspelled label at the line that uses it), a double-click opens the
    // editor there, and no NAME.s19 is left for Program to take. Nothing
    // reaches the board.
    void errorRows_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QString>("text");   // the one row's, at the changed line
        QTest::newRow("syntax error") << QByteArray("        ldaa SCDR,x\n") << QByteArray("        ldaa SCDR,x,y\n")
                                      << "Error: Garbage at end of instruction: `,y'.";
        QTest::newRow("misspelled label") << QByteArray("beq echo\n") << QByteArray("beq ecoh\n")
                                          << "undefined reference to `ecoh'";
    }
    void errorRows()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(QString, text);
        QTemporaryDir work(m_dir.filePath("errors XXXXXX"));
        QVERIFY(work.isValid());
        const QString src = work.filePath("echo.asm");
        const QByteArray source = example("Hi.", from, to);
        QVERIFY(source.contains(to));
        QVERIFY(test::writeFile(src, source));
        QVERIFY(test::writeFile(work.filePath("echo.s19"), "S9030000FC\n"));   // an earlier run's
        test::rawStore().setValue("Settings/BuildRunSource", src);
        test::rawStore().setValue("Settings/EditorCommand", "my-editor --line {line} {file}");

        test::PtyPair pty;
        QVERIFY(pty.isValid());
        Run run(pty.slavePath());
        run.fake.messages.clear();
        QVERIFY(run.pressF5());

        QVERIFY2(run.result().startsWith("echo.asm did not assemble: 1 error"), qPrintable(run.result()));
        QTreeWidget &list = run.rows();
        QVERIFY(list.isVisible());
        QCOMPARE(list.topLevelItemCount(), 1);
        const int line = test::lineOf(source, to);
        QCOMPARE(list.topLevelItem(0)->text(0), QString("echo.asm"));
        QCOMPARE(list.topLevelItem(0)->text(1), QString::number(line));
        QCOMPARE(list.topLevelItem(0)->text(2), text);
        QVERIFY(!QFile::exists(work.filePath("echo.s19")));
        QCOMPARE(run.fake.messageTexts(), QStringList());
        QCOMPARE(pty.readAvailable(), QByteArray());

        const QRect cell = list.visualItemRect(list.topLevelItem(0));
        // A double-click as the window system gives it: the first click, then the second.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(run.fake.started.size(), 1);
        QCOMPARE(run.fake.started[0].program, QString("my-editor"));
        QCOMPARE(run.fake.started[0].arguments, (QStringList{"--line", QString::number(line), src}));
    }

    // Under the debugger: Build and Run stops the new program at its first
    // instruction. A breakpoint on the compare keeps to its line through an
    // edit that moves the code; the next Build and Run runs to it, with the
    // typed "a" in A there; continued, the echo arrives.
    void underTheDebugger()
    {
        QTemporaryDir work(m_dir.filePath("debugged XXXXXX"));
        QVERIFY(work.isValid());
        const QString src = work.filePath("echo.asm");
        const QByteArray first = example("Build one.");
        QVERIFY(test::writeFile(src, first));
        test::rawStore().setValue("Settings/BuildRunSource", src);
        test::VBoardProcess board;
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        Run run(board.linkPath(), 125000);
        QVERIFY(run.link.isOpen());
        DebugSession session;
        session.attach(board.linkPath() + ".ctl");
        QTRY_VERIFY_WITH_TIMEOUT(session.halted(), 10000);
        const BuildRunTerminal terminal{[&run] { return run.term().termText(); },
                                        [&run](const QString &text) { run.term().DisplayTermText(text); },
                                        [&run] { run.term().clearText(); }};

        QCOMPARE(buildAndRun(run.ctx, terminal, &session).end, BuildRunResult::Ran);
        QTRY_VERIFY_WITH_TIMEOUT(session.halted(), 10000);
        QCOMPARE(session.lastStop().kind, StopEvent::Kind::Breakpoint);
        QCOMPARE(session.registers().pc, quint16(0x8000));
        QCOMPARE(session.lineMap().lineAt(0x8000), (SourceLine{src, test::lineOf(first, "_start:")}));
        QCOMPARE(session.breakpoints(), QList<quint16>());

        QVERIFY(session.setBreakpointAt({src, test::lineOf(first, "cmpa #'a")}, true));
        const quint16 compare = session.breakpoints().value(0);
        // One byte more above the compare, on the same lines.
        const QByteArray second = example("Build two.", "        bsr putc\n        iny\n", "        jsr putc\n        iny\n");
        QVERIFY(second != example("Build two."));
        QVERIFY(test::writeFile(src, second));
        QCOMPARE(buildAndRun(run.ctx, terminal, &session).end, BuildRunResult::Ran);
        QCOMPARE(session.breakpoints(), QList<quint16>{quint16(compare + 1)});
        QTRY_VERIFY_WITH_TIMEOUT(run.term().termText().endsWith("Build two.\r\n"), 10000);
        QCOMPARE(session.state(), DebugSession::State::Running);
        QTest::keyClicks(&run.term(), "a");
        QTRY_VERIFY_WITH_TIMEOUT(session.halted(), 10000);
        QCOMPARE(session.lastStop().kind, StopEvent::Kind::Breakpoint);
        QCOMPARE(session.registers().pc, quint16(compare + 1));
        QCOMPARE(session.registers().a, quint8('a'));
        session.resume();
        QTRY_VERIFY_WITH_TIMEOUT(run.term().termText().endsWith("Build two.\r\nA"), 10000);
    }

    // Cancel in the progress window while the assembler runs stops it and
    // the command ends there; the board is not touched.
    void cancelWhileAssembling()
    {
        QTemporaryDir prog(m_dir.filePath("prog XXXXXX"));
        QVERIFY(prog.isValid());
        // A script that runs until it is stopped.
        QVERIFY(test::writeFile(prog.filePath("do_asm.bat"), "exec sleep 600\n"));
        const QString src = m_dir.filePath("slow.asm");
        QVERIFY(test::writeFile(src, "        rts\n"));
        test::rawStore().setValue("Settings/BuildRunSource", src);

        test::PtyPair pty;
        QVERIFY(pty.isValid());
        Run run(pty.slavePath());
        run.ctx.ProgramFolder = prog.path();
        run.armed.whenReady([&] { return progressWindow(run.ctx) && progressWindow(run.ctx)->isVisible(); },
                            [&] { progressWindow(run.ctx)->findChild<QPushButton *>("Command1")->click(); });
        QVERIFY(run.pressF5());
        QCOMPARE(run.result(), QString("Build and Run of slow.asm cancelled while assembling."));
        QCOMPARE(run.fake.ran.size(), 1);
        QVERIFY(!progressWindow(run.ctx)->isVisible());
        QCOMPARE(pty.readAvailable(), QByteArray());
    }
};

QTEST_MAIN(TestBuildRun)
#include "tst_buildrun.moc"
