// The Debug Board window through the real windows on the virtual board:
// the example built and run, a breakpoint on its compare, built and run
// again under the debugger, a typed "a" stopping it there with the
// registers and the branch as the CPU has them, a step, and the echo once
// it runs on; after an edit the breakpoint follows its line. On a real
// board the command says why it is unavailable.

#include "bindir.h"
#include "debug/debugsession.h"
#include "debug/frmdebug.h"
#include "debug/sourceview.h"
#include "platform/messages.h"
#include "programrun.h"
#include "ptypair.h"
#include "testfiles.h"
#include "vboardprocess.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>

using namespace holvar;

namespace {

QString hex(int byte) { return QString("%1").arg(byte, 2, 16, QChar('0')).toUpper(); }

struct Run : test::ProgramRun {
    explicit Run(const QString &port)
    {
        test::rawStore().setValue("Ports/COM1", port);
        test::rawStore().setValue("Settings/TransferBaud", 125000);
        ctx.ProgramFolder = test::holvarBinDir();
        ctx.link.TimeoutTicks = test::kPatientTimeoutTicks;
        start();
    }
    // A key in `window`, made active first: its shortcuts are its own. (A
    // main window counts as active while its child window is, so the wait
    // is for the window itself.)
    static bool press(QWidget *window, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        window->activateWindow();
        if (!QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }))
            return false;
        QTest::keyClick(window, key, modifiers);
        return true;
    }
};

QString cellText(const QWidget *window, const char *table, int row, int column)
{
    const auto *t = window->findChild<QTableWidget *>(table);
    return t && t->item(row, column) ? t->item(row, column)->text() : QString();
}

QString label(const QWidget *window, const char *name) { return window->findChild<QLabel *>(name)->text(); }

} // namespace

class TestFrmDebug : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        test::useOwnSettings(m_dir.path());
    }

    void endToEnd()
    {
        const QString src = m_dir.filePath("echo.asm");
        const QByteArray source = test::readFile(qEnvironmentVariable("HOLVAR_SOURCE_DIR") + "/firmware/examples/echo.asm");
        QVERIFY(test::writeFile(src, source));
        const int compareLine = test::lineOf(source, "cmpa #'a");

        test::VBoardProcess board;
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        Run run(board.linkPath());
        run.fake.fileAnswers.enqueue(src);
        QVERIFY(Run::press(run.form.get(), Qt::Key_F5));   // Build and Run
        QTRY_VERIFY_WITH_TIMEOUT(run.term().termText().endsWith("Type something:\r\n"), 10000);

        // Attached, the board halts where it is.
        run.form->findChild<QAction *>("mnuDebugBoard")->trigger();
        frmDebug *window = run.form->debugWindow();
        QVERIFY(window);
        DebugSession &session = window->session();
        QTRY_VERIFY_WITH_TIMEOUT(session.halted(), 10000);

        // F9 on the compare's line in the source.
        auto *sourceView = window->findChild<SourceView *>("sourceView");
        QTRY_COMPARE(sourceView->file(), src);
        QVERIFY(sourceView->lineText(compareLine).contains("cmpa #'a"));
        sourceView->setTextCursor(QTextCursor(sourceView->document()->findBlockByNumber(compareLine - 1)));
        sourceView->setFocus();
        QVERIFY(Run::press(window, Qt::Key_F9));
        const auto compare = session.lineMap().addressOf({src, compareLine});
        QVERIFY(compare);
        QTRY_COMPARE(session.breakpoints(), QList<quint16>{*compare});
        QTRY_VERIFY(sourceView->breakpointLines().contains(compareLine));

        // Build and Run again, under the debugger: the breakpoint stays.
        QVERIFY(Run::press(run.form.get(), Qt::Key_F5));
        QVERIFY2(run.form->findChild<QLabel *>("lblBuildResult")->text().startsWith("echo.asm ran: "),
                 qPrintable(run.form->findChild<QLabel *>("lblBuildResult")->text()));
        QCOMPARE(run.term().termText().count("---- Build and Run: echo.asm"), 2);
        QTRY_VERIFY_WITH_TIMEOUT(run.term().termText().endsWith("----\r\nHello from the 68HC11. Type something:\r\n"),
                                 10000);
        QTRY_COMPARE(label(window, "debugStatus"), QString("Running"));
        QCOMPARE(session.breakpoints(), QList<quint16>{*compare});
        QTest::keyClicks(&run.term(), "a");
        const QString at = QString("$%1").arg(*compare, 4, 16, QChar('0')).toUpper();
        QTRY_COMPARE_WITH_TIMEOUT(label(window, "debugStatus"),
                                  QString("Halted: Breakpoint at %1 (echo.asm:%2)").arg(at).arg(compareLine), 10000);
        QCOMPARE(cellText(window, "regView", 0, 0), QString("61"));   // A: the typed "a"
        QCOMPARE(cellText(window, "regView", 6, 0), at.mid(1));       // PC
        QCOMPARE(sourceView->currentLine(), compareLine);
        QCOMPARE(label(window, "branchView"), QString());            // no branch at the compare

        // RAM: the stack's top holds the return from echo's call to cop.
        const auto call = session.lineMap().addressOf({src, test::lineOf(source, "echo:   bsr cop")});
        QVERIFY(call);
        const QAbstractItemModel *ram = window->findChild<QTableView *>("ramView")->model();
        QCOMPARE(ram->index(15, 14).data().toString(), hex((*call + 2) >> 8));
        QCOMPARE(ram->index(15, 15).data().toString(), hex((*call + 2) & 0xFF));
        // The register block, once on show: BAUD as the program set it for 9600 baud.
        auto *tabs = window->findChild<QTabWidget *>("memoryTabs");
        tabs->setCurrentWidget(window->findChild<QTableView *>("regBlockView"));
        const QAbstractItemModel *block = window->findChild<QTableView *>("regBlockView")->model();
        const QModelIndexList baud = block->match(block->index(0, 0), Qt::DisplayRole, "BAUD", 1, Qt::MatchExactly);
        QCOMPARE(baud.size(), 1);
        QCOMPARE(block->index(baud[0].row(), 1).data().toString(), QString("102B"));
        QTRY_COMPARE(block->index(baud[0].row(), 2).data().toString(), QString("30"));

        // One step: the compare sets Z and clears C, so BLO will not branch.
        QVERIFY(Run::press(window, Qt::Key_F11));
        QTRY_COMPARE(cellText(window, "regView", 6, 0), QString::number(*compare + 2, 16).toUpper());
        QCOMPARE(cellText(window, "ccrView", 0, 5), QString("1"));   // Z
        QCOMPARE(cellText(window, "ccrView", 0, 7), QString("0"));   // C
        QCOMPARE(label(window, "branchView"), QString("Branch will not be taken"));
        QCOMPARE(sourceView->currentLine(), compareLine + 1);

        // Run to the cursor's line: past BHI, not taken either, to the SUBA.
        const int subLine = test::lineOf(source, "suba #0x20");
        sourceView->setTextCursor(QTextCursor(sourceView->document()->findBlockByNumber(subLine - 1)));
        sourceView->setFocus();
        QVERIFY(Run::press(window, Qt::Key_F10, Qt::ControlModifier));
        QTRY_COMPARE(sourceView->currentLine(), subLine);
        QCOMPARE(session.registers().pc, *session.lineMap().addressOf({src, subLine}));
        QCOMPARE(cellText(window, "regView", 0, 0), QString("61"));

        // Off by a double-click on its row in the disassembly.
        auto *listing = window->findChild<QTableWidget *>("disasmView");
        const QList<QTableWidgetItem *> row = listing->findItems(at.mid(1), Qt::MatchExactly);
        QCOMPARE(row.size(), 1);
        const QRect cell = listing->visualItemRect(row[0]);
        QTest::mouseClick(listing->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(listing->viewport(), Qt::LeftButton, {}, cell.center());
        QTRY_COMPARE(session.breakpoints(), QList<quint16>());
        QTRY_VERIFY(sourceView->breakpointLines().isEmpty());

        // Continue: the echo arrives, upper case, and the next too.
        QVERIFY(Run::press(window, Qt::Key_F5));
        QTRY_VERIFY_WITH_TIMEOUT(run.term().termText().endsWith("Type something:\r\nA"), 10000);
        QTest::keyClicks(&run.term(), "b");
        QTRY_VERIFY_WITH_TIMEOUT(run.term().termText().endsWith("Type something:\r\nAB"), 10000);

        // On again by its address, while the board runs.
        auto *address = window->findChild<QLineEdit *>("bpAddress");
        address->setText(at);
        QTest::keyClick(address, Qt::Key_Return);
        QTRY_COMPARE(session.breakpoints(), QList<quint16>{*compare});

        // A longer instruction above the compare, built and run: the source
        // shows the edit, and the breakpoint has moved with its line.
        QByteArray edited = source;
        edited.replace("        bra say\n", "        jmp say\n");
        QVERIFY(edited != source);
        QVERIFY(test::writeFile(src, edited));
        QVERIFY(Run::press(run.form.get(), Qt::Key_F5));
        QCOMPARE(run.term().termText().count("---- Build and Run: echo.asm"), 3);
        QTRY_VERIFY_WITH_TIMEOUT(run.term().termText().endsWith("----\r\nHello from the 68HC11. Type something:\r\n"),
                                 10000);
        QTRY_COMPARE(session.breakpoints(), QList<quint16>{quint16(*compare + 1)});
        QTRY_COMPARE(sourceView->breakpointLines(), QSet<int>{compareLine});
        QVERIFY(sourceView->lineText(test::lineOf(source, "        bra say")).contains("jmp say"));
        QTest::keyClicks(&run.term(), "a");
        QTRY_COMPARE_WITH_TIMEOUT(label(window, "debugStatus"),
                                  QString("Halted: Breakpoint at $%1 (echo.asm:%2)")
                                      .arg(QString::number(*compare + 1, 16).toUpper())
                                      .arg(compareLine),
                                  10000);

        // Closed, the window detaches: the board runs on without the breakpoint.
        window->close();
        QTRY_COMPARE(session.state(), DebugSession::State::Detached);
        QVERIFY(!run.form->debugWindow());
        QTest::keyClicks(&run.term(), "a");
        QTRY_VERIFY_WITH_TIMEOUT(run.term().termText().endsWith("Type something:\r\nAA"), 10000);
        QCOMPARE(run.fake.messageTexts(), QStringList());
    }

    // Another board command while the window holds the board halted: the
    // board runs free, so its loader runs.
    void boardCommandWhileHalted()
    {
        const QString src = m_dir.filePath("halted.asm");
        QVERIFY(test::writeFile(src, test::readFile(qEnvironmentVariable("HOLVAR_SOURCE_DIR") + "/firmware/examples/echo.asm")));
        test::VBoardProcess board;
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        Run run(board.linkPath());
        run.fake.fileAnswers.enqueue(src);
        QVERIFY(Run::press(run.form.get(), Qt::Key_F5));
        QTRY_VERIFY_WITH_TIMEOUT(run.term().termText().endsWith("Type something:\r\n"), 10000);
        run.form->findChild<QAction *>("mnuDebugBoard")->trigger();
        DebugSession &session = run.form->debugWindow()->session();
        QTRY_VERIFY_WITH_TIMEOUT(session.halted(), 10000);

        // The user sets the jumper and presses reset, as the prompt asks.
        QVERIFY(board.command("mode boot"));
        QVERIFY(board.command("reset"));
        run.fake.messages.clear();
        run.fake.fileAnswers.enqueue(m_dir.filePath("halted.s19"));
        run.form->findChild<QAction *>("mnuProgram")->trigger();
        const QStringList shown = run.fake.messageTexts();
        QVERIFY2(shown.join('\n').contains("Code memory programing complete and verified OK"), qPrintable(shown.join('\n')));
        QCOMPARE(session.state(), DebugSession::State::Running);
    }

    // A real board: the port with no control channel beside it.
    void realBoard()
    {
        test::PtyPair pty;
        QVERIFY(pty.isValid());
        Run run(pty.slavePath());
        run.fake.messages.clear();
        run.form->findChild<QAction *>("mnuDebugBoard")->trigger();
        QCOMPARE(run.fake.messageTexts(), QStringList{messages::kDebugNeedsVirtualBoard});
        QVERIFY(!run.form->debugWindow());
        QCOMPARE(pty.readAvailable(), QByteArray());
    }
};

QTEST_MAIN(TestFrmDebug)
#include "tst_frmdebug.moc"
