// File > Send through the real main window: the bytes on the line, what the
// terminal shows, the status panel and the menu item; and a text file typed
// into a program running on the virtual board.

#include "fakeplatform.h"
#include "programrun.h"
#include "ptypair.h"
#include "serial/sentbytes.h"
#include "serial/sendfile.h"
#include "serial/seriallink.h"
#include "serial/terminal.h"
#include "shell/startup.h"
#include "state/boardbusy.h"
#include "vboardprocess.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

using namespace holvar;

Q_DECLARE_METATYPE(holvar::SendStep)

namespace {

const QString kTitle = QStringLiteral("Select File to Send..");
const QString kFilter = QStringLiteral("HEX Files (*.s19;*.hex)|*.s19;*.hex|All Files (*.*)|*.*");
const QString kNotOpen = QStringLiteral("The serial port is not open.");

// One run of the program on the given device as COM1.
struct Run : test::ProgramRun {
    explicit Run(const QString &port)
    {
        test::rawStore().setValue("Ports/COM1", port);
        start();
    }
    QAction &menuItem() { return *form->findChild<QAction *>("mnuFileSend"); }
    QAction &toolButton() { return *form->tbToolBar().findChild<QAction *>("Send"); }
    QString status() { return form->findChild<QLabel *>("Panel1")->text(); }
    // What the receive ring holds, oldest first.
    QByteArray ring() const
    {
        QByteArray out;
        LinkState l = ctx.link;
        uint8_t b = 0;
        while (rxTake(l, b))
            out.append(char(b));
        return out;
    }
};

// What the window looks like while a send waits on the line.
struct During {
    bool seen = false;
    QString status;
    bool menuEnabled = true;
    bool toolEnabled = false;
    int termActive = -1;
};

} // namespace

class TestSendFile : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return QString();
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        test::useOwnSettings(m_dir.path());
    }

    void linesOnTheLine_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("charDelay");   // Send's pauses, ms
        QTest::addColumn<int>("lineDelay");
        QTest::newRow("LF, empty line, last without end")
            << QByteArray("S1 first line\n\nlast") << QByteArray("S1 first line\r\rlast\r")
            << QString("S1 first line\r\n\r\nlast\r\n") << 0 << 0;
        QTest::newRow("CR LF, lone CR, blank last line")
            << QByteArray("one\r\ntwo\rthree\r\n\r\n") << QByteArray("one\rtwo\rthree\r\r")
            << QString("one\r\ntwo\r\nthree\r\n\r\n") << 0 << 0;
        QTest::newRow("bytes as they are")
            << QByteArray("tab\there \xE9\x01\n") << QByteArray("tab\there \xE9\x01\r")
            << QString("tab\there \u00E9\u0001\r\n") << 0 << 0;
        QTest::newRow("empty file") << QByteArray() << QByteArray() << QString() << 0 << 0;
        // The pauses slow the send down and change nothing of what goes out.
        QTest::newRow("pauses after characters and lines")
            << QByteArray("ab\n\ncd") << QByteArray("ab\r\rcd\r") << QString("ab\r\n\r\ncd\r\n") << 1 << 2;
        QTest::newRow("pause after lines only")
            << QByteArray("ab\ncd\n") << QByteArray("ab\rcd\r") << QString("ab\r\ncd\r\n") << 0 << 1;
    }

    // Each line goes out with exactly one CR and shows as sent; what the
    // board answers meanwhile stays in the ring, what it sends later shows.
    void linesOnTheLine()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, wire);
        QFETCH(QString, shown);
        QFETCH(int, charDelay);
        QFETCH(int, lineDelay);
        test::PtyPair pty;
        QVERIFY(pty.isValid());
        Run run(pty.slavePath());
        QVERIFY(run.link.isOpen());
        run.ctx.settings.SendCharDelay = charDelay;
        run.ctx.settings.SendLineDelay = lineDelay;
        run.fake.fileAnswers.enqueue(writeFile("send.txt", file));

        During during;
        auto scope = std::make_unique<QObject>();   // the probe runs inside the send or not at all
        QTimer::singleShot(0, scope.get(), [&] {
            during = {true, run.status(), run.menuItem().isEnabled(), run.toolButton().isEnabled(),
                      run.ctx.link.TermActive};
            pty.write("ok>");   // the board answers during the send
        });
        run.menuItem().trigger();
        scope.reset();

        QCOMPARE(test::sentUntilMarker(run.link, pty), wire);
        QCOMPARE(run.fake.fileRequests.size(), 1);
        QCOMPARE(run.fake.fileRequests[0].title, kTitle);
        QCOMPARE(run.fake.fileRequests[0].filter, kFilter);
        QCOMPARE(run.fake.messageTexts(), QStringList());
        QCOMPARE(run.status(), QString("Done."));
        QVERIFY(run.menuItem().isEnabled());
        QVERIFY(run.toolButton().isEnabled());
        QCOMPARE(run.ctx.link.TermActive, uint8_t(255));
        QCOMPARE(run.term().termText(), shown);
        QCOMPARE(during.seen, !wire.isEmpty());
        if (during.seen) {
            QCOMPARE(during.status, QString("Sending File.."));
            QVERIFY(!during.menuEnabled);
            QVERIFY(!during.toolEnabled);   // one send at a time
            QCOMPARE(during.termActive, 0);
            QCOMPARE(run.ring(), QByteArray("ok>"));
        }
        QVERIFY(pty.write("after"));
        QTRY_COMPARE(run.term().termText(), shown + "after");
    }

    void sendSteps_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("charDelay");
        QTest::addColumn<int>("lineDelay");
        QTest::addColumn<QList<SendStep>>("steps");
        using Steps = QList<SendStep>;
        QTest::newRow("no pauses: the line whole") << QByteArray("ab\r") << 0 << 0 << Steps{{"ab\r", 0}};
        QTest::newRow("line pause after the line") << QByteArray("ab\r") << 0 << 40 << Steps{{"ab\r", 40}};
        QTest::newRow("character pauses: one at a time")
            << QByteArray("ab\r") << 3 << 0 << Steps{{"a", 3}, {"b", 3}, {"\r", 3}};
        QTest::newRow("both: the line's after its last character's")
            << QByteArray("ab\r") << 3 << 40 << Steps{{"a", 3}, {"b", 3}, {"\r", 43}};
        QTest::newRow("lone carriage return") << QByteArray("\r") << 3 << 40 << Steps{{"\r", 43}};
        QTest::newRow("negative counts as none") << QByteArray("ab\r") << -5 << -1 << Steps{{"ab\r", 0}};
    }
    void sendSteps()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, charDelay);
        QFETCH(int, lineDelay);
        QFETCH(QList<SendStep>, steps);
        QCOMPARE(holvar::sendSteps(line, charDelay, lineDelay), steps);
    }

    // No port: the first line is shown, then one message and the send ends.
    void portClosed()
    {
        Run run(m_dir.filePath("no-such-tty"));
        QVERIFY(!run.link.isOpen());
        run.fake.messages.clear();   // the start-up notice
        run.fake.fileAnswers.enqueue(writeFile("three.txt", "one\ntwo\nthree\n"));
        run.menuItem().trigger();

        QCOMPARE(run.fake.messageTexts(), QStringList{kNotOpen});
        QCOMPARE(run.fake.messages[0].icon, MsgIcon::Exclamation);
        QCOMPARE(run.fake.messages[0].title, QString("Holvar"));
        QCOMPARE(run.status(), QString("Done."));
        QVERIFY(run.menuItem().isEnabled());
        QCOMPARE(run.ctx.link.TermActive, uint8_t(255));
        QCOMPARE(run.term().termText(), QString("one\r\n"));
    }

    // The device goes away mid-send: its own notice only, and the send ends.
    void portLostMidSend()
    {
        test::PtyPair pty;
        QVERIFY(pty.isValid());
        Run run(pty.slavePath());
        QByteArray lines;
        for (int i = 0; i < 50; ++i)
            lines += "line " + QByteArray::number(i) + "\n";
        run.fake.fileAnswers.enqueue(writeFile("long.txt", lines));
        QObject scope;
        QTimer::singleShot(0, &scope, [&] { pty.close(); });
        run.menuItem().trigger();

        QCOMPARE(run.fake.messages.size(), 1);
        QVERIFY2(run.fake.messages[0].text.contains("no longer available"),
                 qPrintable(run.fake.messages[0].text));
        QCOMPARE(run.link.lostCount(), 1);
        QCOMPARE(run.status(), QString("Done."));
        QVERIFY(run.menuItem().isEnabled());
        QCOMPARE(run.ctx.link.TermActive, uint8_t(255));
        QVERIFY(!run.term().termText().contains("line 49"));
    }

    // A file that goes on past a bound, a device among them, sends nothing
    // past it: one message names it and the bound, and the send ends as
    // usual. A file known to be too long sends nothing at all.
    void pastBound_data()
    {
        QTest::addColumn<QString>("source");   // a path, or a file's content
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("status");
        QTest::newRow("a device that never ends")
            << "/dev/zero" << QByteArray()
            << "zero: line 1 is longer than 64 KiB, the most read of one line: nothing was sent." << "Done.";
        QTest::newRow("a line past its bound")
            << "one\ntwo\n" + QString(64 * 1024 + 1, 'x') + "\nthree\n" << QByteArray("one\rtwo\r")
            << "send.txt: line 3 is longer than 64 KiB, the most read of one line: the lines before it were sent."
            << "Done.";
        QTest::newRow("a file past its bound")
            << QString(64 * 1024 * 1024 + 1, '\n') << QByteArray()
            << "send.txt is longer than 64 MiB, the most read of a file to send: nothing was sent." << "Status";
    }
    void pastBound()
    {
        QFETCH(QString, source);
        QFETCH(QByteArray, wire);
        QFETCH(QString, message);
        QFETCH(QString, status);
        test::PtyPair pty;
        QVERIFY(pty.isValid());
        Run run(pty.slavePath());
        QVERIFY(run.link.isOpen());
        run.fake.fileAnswers.enqueue(source.startsWith("/dev/") ? source : writeFile("send.txt", source.toLatin1()));
        run.menuItem().trigger();

        QCOMPARE(run.fake.messageTexts(), QStringList{message});
        QCOMPARE(run.fake.messages[0].icon, MsgIcon::Exclamation);
        QCOMPARE(test::sentUntilMarker(run.link, pty), wire);
        QCOMPARE(run.status(), status);
        QVERIFY(run.menuItem().isEnabled());
        QCOMPARE(run.ctx.link.TermActive, uint8_t(255));
    }

    void dialogCancelled()
    {
        test::PtyPair pty;
        Run run(pty.slavePath());
        run.menuItem().trigger();
        QCOMPARE(run.fake.fileRequests.size(), 1);
        QCOMPARE(run.status(), QString("Status"));
        QVERIFY(run.menuItem().isEnabled());
        QCOMPARE(run.ctx.link.TermActive, uint8_t(255));
        QCOMPARE(run.fake.messageTexts(), QStringList());
        QCOMPARE(test::sentUntilMarker(run.link, pty), QByteArray());
    }

    // One send at a time: while one runs, the menu item and the toolbar's
    // Send are off, a trigger of either starts nothing, and both are on
    // again after it.
    void secondSendRefused()
    {
        test::PtyPair pty;
        QVERIFY(pty.isValid());
        Run run(pty.slavePath());
        run.fake.fileAnswers.enqueue(writeFile("outer.txt", "outer 1\nouter 2\nouter 3"));
        run.fake.fileAnswers.enqueue(writeFile("inner.txt", "inner 1\ninner 2\n"));
        QObject scope;
        QString during;
        QTimer::singleShot(0, &scope, [&] {
            during = QStringLiteral("menu %1, toolbar %2")
                         .arg(run.menuItem().isEnabled() ? "on" : "off", run.toolButton().isEnabled() ? "on" : "off");
            run.toolButton().trigger();
            run.menuItem().trigger();
        });
        run.menuItem().trigger();

        QCOMPARE(during, QStringLiteral("menu off, toolbar off"));
        QCOMPARE(test::sentUntilMarker(run.link, pty), QByteArray("outer 1\router 2\router 3\r"));
        QCOMPARE(run.fake.fileRequests.size(), 1);
        QCOMPARE(run.fake.messageTexts(), QStringList());
        QCOMPARE(run.status(), QString("Done."));
        QVERIFY(run.menuItem().isEnabled());
        QVERIFY(run.toolButton().isEnabled());
    }

    // Send file is no board command: while it runs, Paste, the file
    // commands and Options are offered, and keys typed and text pasted go
    // to the port after the line going out; only board commands and a
    // second send wait.
    void typedKeysGoBetweenLines()
    {
        test::PtyPair pty;
        QVERIFY(pty.isValid());
        Run run(pty.slavePath());
        run.ctx.settings.SendCharDelay = 1;   // the line goes a character at a time
        run.fake.clipboard = QStringLiteral("P");
        run.fake.fileAnswers.enqueue(writeFile("keys.txt", "one\ntwo\n"));
        const QStringList names{"mnuFileSend", "Send", "mnuPaste", "Paste", "mnuSaveTerm", "Save", "mnuAssemble",
                                "mnuViewOptions", "mnuProgram", "mnuRead", "mnuVerify", "mnuConfig", "mnuMemBuf",
                                "mnuEEPROM", "ProgButton", "ReadButton", "BufButton", "InternButton"};
        QStringList offered;
        bool boardCommandStarts = true;
        QObject scope;
        QTimer::singleShot(0, &scope, [&] {
            for (const QString &name : names) {
                const QAction *a = run.form->findChild<QAction *>(name);
                const QWidget *b = a ? nullptr : run.form->findChild<QWidget *>(name);
                if ((a && a->isEnabled()) || (b && b->isEnabled()))
                    offered << name;
            }
            boardCommandStarts = BoardCommand(run.ctx).started();
            QTest::keyClick(&run.term(), Qt::Key_X);
            run.form->findChild<QAction *>("mnuPaste")->trigger();
        });
        run.menuItem().trigger();

        QCOMPARE(offered, (QStringList{"mnuPaste", "Paste", "mnuSaveTerm", "Save", "mnuAssemble", "mnuViewOptions"}));
        QVERIFY(!boardCommandStarts);
        QCOMPARE(test::sentUntilMarker(run.link, pty), QByteArray("one\rxPtwo\r"));
        QCOMPARE(run.term().termText(), QString("one\r\ntwo\r\n"));
        QCOMPARE(run.fake.messageTexts(), QStringList());
    }

    // A program running from code memory in run mode echoes a sent file in
    // upper case; the echo goes to the ring, the terminal shows what was sent.
    void typedIntoRunningProgram()
    {
        const QString bin = qEnvironmentVariable("HOLVAR_BIN_DIR");
        QVERIFY2(!bin.isEmpty(), "HOLVAR_BIN_DIR is not set");
        QFile s19(bin + "/examples/echo.s19");
        QVERIFY(s19.open(QIODevice::ReadOnly));
        QByteArray code(0x8000, char(0xFF));
        for (const QByteArray &line : s19.readAll().split('\n')) {
            if (!line.startsWith("S1"))
                continue;
            const QByteArray rec = QByteArray::fromHex(line.mid(2).trimmed());
            const int address = (uint8_t(rec[1]) << 8 | uint8_t(rec[2])) - 0x8000;
            QVERIFY(address >= 0);
            code.replace(address, rec.size() - 4, rec.mid(3, rec.size() - 4));
        }
        test::VBoardProcess board;
        board.setCode(code);
        QVERIFY2(board.start(test::VBoardProcess::Mode::Run), qPrintable(board.errorOutput()));
        // What it says at power-on, before the port is set to its speed, is
        // noise: it ends before the port opens, so the line is idle when
        // the reset comes and the greeting after it is read from its start.
        QVERIFY(board.settle());

        Run run(board.linkPath());
        QVERIFY(run.link.isOpen());
        QVERIFY(board.command("reset"));
        QVERIFY(board.settle());
        // The terminal shows a carriage return as a line break: the line
        // feed after it is what says the greeting is all in.
        const QByteArray greeting = "Hello from the 68HC11. Type something:\r\n";
        QTRY_VERIFY2_WITH_TIMEOUT(run.ring().endsWith(greeting), run.ring().toHex(' ').constData(), 10000);
        QVERIFY2(run.term().termText().endsWith(QString::fromLatin1(greeting)), qPrintable(run.term().termText()));
        run.term().clearText();
        run.link.ClearRxRing();

        const QByteArray text = "hello, board\nline 2 of 3\n\nabc xyz 0123";
        run.fake.fileAnswers.enqueue(writeFile("typed.txt", text));
        run.menuItem().trigger();

        const QByteArray echo = "HELLO, BOARD\rLINE 2 OF 3\r\rABC XYZ 0123\r";
        QTRY_COMPARE_WITH_TIMEOUT(run.ring(), echo, 10000);
        QCOMPARE(run.fake.messageTexts(), QStringList());
        QCOMPARE(run.status(), QString("Done."));
        // Only what came after the send may show: the tail of the echo.
        const QString sent = "hello, board\r\nline 2 of 3\r\n\r\nabc xyz 0123\r\n";
        const QString term = run.term().termText();
        QVERIFY2(term.startsWith(sent), qPrintable(term));
        const QString echoShown = term.mid(sent.size());
        QVERIFY2(QString("HELLO, BOARD\r\nLINE 2 OF 3\r\n\r\nABC XYZ 0123\r\n").endsWith(echoShown),
                 qPrintable(echoShown));
        const QMap<QString, quint64> stats = board.stats();
        QCOMPARE(stats.value("overruns"), 0u);
        QCOMPARE(stats.value("garbled_rx"), 0u);
    }
};

QTEST_MAIN(TestSendFile)
#include "tst_sendfile.moc"
