#include "fakeplatform.h"
#include "ptypair.h"
#include "sentbytes.h"
#include "serial/seriallink.h"
#include "serial/terminal.h"
#include "serial/termtext.h"
#include "state/appcontext.h"
#include "state/boardbusy.h"

#include <QAction>
#include <QFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>
#include <optional>

using namespace holvar;

namespace {
// What the widget shows, as plain text with '\n' breaks.
QString widgetText(const Terminal &t)
{
    return t.document()->toRawText().replace(QChar::ParagraphSeparator, QChar('\n'));
}

// A main window with some of the real menu shortcuts around the terminal,
// and a link whose COM1 is a pseudo-terminal.
struct Rig {
    Rig()
    {
        ctx.link.PortPaths[0] = pty.slavePath();
        link.configurePort();
        window.setCentralWidget(term);
        QMenu *edit = window.menuBar()->addMenu("&Edit");
        for (auto [name, key] : {std::pair{"mnuCopy", "Ctrl+C"}, {"mnuPaste", "Ctrl+V"},
                                 {"mnuAssemble", "Ctrl+A"}, {"mnuFileExit", "Ctrl+X"}}) {
            QAction *a = edit->addAction(name);
            a->setObjectName(name);
            a->setShortcut(QKeySequence(key));
            QObject::connect(a, &QAction::triggered, [this, n = QString(name)] { triggered << n; });
        }
        link.setTerminalSink([this](const QString &s) { term->DisplayTermText(s); });
    }
    QByteArray sent() { return test::sentUntilMarker(link, pty); }
    test::PtyPair pty;
    test::FakePlatform platform;
    AppContext ctx{platform};
    SerialLink link{ctx};
    QMainWindow window;
    Terminal *term = new Terminal(ctx, &window);
    QStringList triggered;
};
} // namespace

class TestTerminal : public QObject {
    Q_OBJECT
private slots:
    void displayRules_data();
    void displayRules();
    void keys_data();
    void keys();
    void save_data();
    void save();
    void copySelection();
    void paste();
    void floodStaysTrimmed();
};

void TestTerminal::displayRules_data()
{
    QTest::addColumn<QStringList>("bursts");
    QTest::addColumn<QString>("expected");
    const QString a8191(8191, 'a');
    const QString a8192(8192, 'a');
    const QString b4096(4096, 'b');
    QTest::newRow("plain") << QStringList{"hello"} << "hello";
    QTest::newRow("backspace in a later burst") << QStringList{"AB", "\b"} << "A";
    QTest::newRow("backspace within a burst") << QStringList{"Q", "x\by"} << "Qy";
    QTest::newRow("two leading backspaces") << QStringList{"abcd", "\b\b"} << "ab";
    QTest::newRow("destructive echo") << QStringList{"abc", "\b \b"} << "ab";
    QTest::newRow("backspaces beyond the start") << QStringList{"ab", "\b\b\b\bc"} << "c";
    QTest::newRow("backspace on empty") << QStringList{"\b"} << "";
    QTest::newRow("CR LF") << QStringList{"one\r\ntwo"} << "one\r\ntwo";
    QTest::newRow("LF only") << QStringList{"one\ntwo"} << "onetwo";
    QTest::newRow("CR only") << QStringList{"one\rtwo"} << "one\r\ntwo";
    QTest::newRow("LF CR") << QStringList{"a\n\rb"} << "a\r\nb";
    QTest::newRow("CR LF split over bursts") << QStringList{"a\r", "\nb"} << "a\r\nb";
    QTest::newRow("backspace takes a CR of the burst") << QStringList{"a\r\b"} << "a";
    // A backspace after a line break deletes its LF first, then its CR.
    QTest::newRow("backspace into a line break") << QStringList{"ab\r\n", "\b"} << "ab\r";
    QTest::newRow("lone CR then text") << QStringList{"ab\r\n", "\b", "c"} << "ab\rc";
    QTest::newRow("back over a lone CR") << QStringList{"ab\r\n", "\b", "c", "\b\b"} << "ab";
    QTest::newRow("lone CR then CR") << QStringList{"ab\r\n", "\b", "\rz"} << "ab\r\r\nz";
    QTest::newRow("other control characters") << QStringList{"a\a\x1b[2J"} << "a\a\x1b[2J";
    QTest::newRow("empty burst") << QStringList{"x", ""} << "x";
    QTest::newRow("8191 no trim") << QStringList{a8191, "z"} << a8191 + "z";
    QTest::newRow("8192 trims first") << QStringList{a8192, "z"} << QString(4096, 'a') + "z";
    QTest::newRow("trim then backspaces")
        << QStringList{a8192, "\b\b"} << QString(4094, 'a');
    QTest::newRow("trim through a CR LF")
        << QStringList{QString(4095, 'a') + "\r\n" + QString(4095, 'b'), "z"}
        << "\n" + QString(4095, 'b') + "z";
    QTest::newRow("trim counts breaks as two")
        << QStringList{QString(4094, 'a') + "\r\n" + b4096, "z"} << b4096 + "z";
}

void TestTerminal::displayRules()
{
    QFETCH(QStringList, bursts);
    QFETCH(QString, expected);
    test::FakePlatform platform;
    AppContext ctx(platform);
    Terminal term(ctx);
    for (const QString &b : bursts) {
        term.DisplayTermText(b);
        // The widget shows exactly the text, and the caret sits at its end.
        QCOMPARE(widgetText(term), renderedText(term.termText()));
        QVERIFY(term.textCursor().atEnd());
    }
    QCOMPARE(term.termText(), expected);
    term.clear();   // start-up empties the window this way
    QCOMPARE(term.termText(), QString());
}

void TestTerminal::keys_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("text");        // window text afterwards, from "xy"
    QTest::addColumn<QString>("triggered");   // menu action run
    QTest::addColumn<bool>("busy");           // a board command holds the line
    const int ctrl = Qt::ControlModifier;
    QTest::newRow("open letter") << true << int(Qt::Key_A) << 0 << QByteArray("a") << "xy" << "" << false;
    QTest::newRow("open Enter") << true << int(Qt::Key_Return) << 0 << QByteArray("\r") << "xy"
                                << "" << false;
    QTest::newRow("open Backspace") << true << int(Qt::Key_Backspace) << 0 << QByteArray("\b")
                                    << "xy" << "" << false;
    QTest::newRow("open Ctrl+B") << true << int(Qt::Key_B) << ctrl << QByteArray("\x02") << "xy"
                                 << "" << false;
    QTest::newRow("open Ctrl+C") << true << int(Qt::Key_C) << ctrl << QByteArray() << "xy"
                                 << "mnuCopy" << false;
    QTest::newRow("open Ctrl+V") << true << int(Qt::Key_V) << ctrl << QByteArray() << "xy"
                                 << "mnuPaste" << false;
    QTest::newRow("open Ctrl+A") << true << int(Qt::Key_A) << ctrl << QByteArray() << "xy"
                                 << "mnuAssemble" << false;
    QTest::newRow("open arrow") << true << int(Qt::Key_Left) << 0 << QByteArray() << "xy" << "" << false;
    // Neither sent nor typed into the window: the board's echo is all it shows.
    QTest::newRow("open Alt+letter") << true << int(Qt::Key_Q) << int(Qt::AltModifier) << QByteArray() << "xy"
                                     << "" << false;
    QTest::newRow("open Meta+letter") << true << int(Qt::Key_Q) << int(Qt::MetaModifier) << QByteArray()
                                      << "xy" << "" << false;
    QTest::newRow("open Alt+Enter") << true << int(Qt::Key_Return) << int(Qt::AltModifier) << QByteArray()
                                    << "xy" << "" << false;
    QTest::newRow("closed letter") << false << int(Qt::Key_Q) << 0 << QByteArray() << "xyq"
                                   << "" << false;
    QTest::newRow("closed Enter") << false << int(Qt::Key_Return) << 0 << QByteArray()
                                  << "xy\r\n" << "" << false;
    QTest::newRow("closed Backspace") << false << int(Qt::Key_Backspace) << 0 << QByteArray()
                                      << "x" << "" << false;
    QTest::newRow("closed Ctrl+X") << false << int(Qt::Key_X) << ctrl << QByteArray() << "xy"
                                   << "mnuFileExit" << false;
    // The command's conversation owns the line: typed keys go nowhere.
    QTest::newRow("busy letter") << true << int(Qt::Key_A) << 0 << QByteArray() << "xy" << "" << true;
    QTest::newRow("busy Enter") << true << int(Qt::Key_Return) << 0 << QByteArray() << "xy" << ""
                                << true;
    QTest::newRow("busy Ctrl+B") << true << int(Qt::Key_B) << ctrl << QByteArray() << "xy" << ""
                                 << true;
}

void TestTerminal::keys()
{
    QFETCH(bool, open);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QByteArray, wire);
    QFETCH(QString, text);
    QFETCH(QString, triggered);
    QFETCH(bool, busy);
    Rig rig;
    QVERIFY(rig.pty.isValid());
    rig.term->DisplayTermText("xy");
    QCOMPARE(rig.link.OpenPort("9600"), uint8_t(0));
    rig.window.show();
    rig.term->setFocus();
    QVERIFY(QTest::qWaitForWindowActive(&rig.window));

    if (!open)
        rig.link.Comm1().close();
    {
        std::optional<BoardCommand> command;
        if (busy)
            command.emplace(rig.ctx);
        QTest::keyClick(rig.term, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    }
    QCOMPARE(rig.term->termText(), text);
    QCOMPARE(rig.triggered.join(','), triggered);
    if (!open)
        QCOMPARE(rig.link.OpenPort("9600"), uint8_t(0));
    QCOMPARE(rig.sent(), wire);
}

void TestTerminal::save_data()
{
    QTest::addColumn<QStringList>("bursts");
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("empty window") << QStringList{} << QByteArray("\r\n");
    QTest::newRow("lines") << QStringList{"one\rtwo"} << QByteArray("one\r\ntwo\r\n");
    QTest::newRow("bytes as received") << QStringList{QString::fromLatin1("caf\xE9\a")}
                                       << QByteArray("caf\xE9\a\r\n");
}

void TestTerminal::save()
{
    QFETCH(QStringList, bursts);
    QFETCH(QByteArray, file);
    QTemporaryDir dir;
    const QString path = dir.filePath("term.txt");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    QVERIFY(old.write(QByteArray(20000, 'o')) == 20000);
    old.close();
    Rig rig;
    for (const QString &b : bursts)
        rig.term->DisplayTermText(b);

    rig.platform.fileAnswers.enqueue(QString());   // cancelled: nothing written
    rig.term->mnuSaveTerm_Click();
    QCOMPARE(QFileInfo(path).size(), 20000);

    rig.platform.fileAnswers.enqueue(path);
    rig.term->mnuSaveTerm_Click();
    QVERIFY(rig.platform.messages.isEmpty());
    QCOMPARE(rig.platform.fileRequests.size(), 2);
    QCOMPARE(rig.platform.fileRequests[1].title,
             QString("Enter file name to save Terminal Window text to: "));
    QCOMPARE(rig.platform.fileRequests[1].filter,
             QString("Text (*.TXT)|*.txt|All Files (*.*)|*.*"));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), file);
    QVERIFY(!rig.ctx.files.File);
}

void TestTerminal::copySelection()
{
    Rig rig;
    rig.term->DisplayTermText("one\rtwo\rthree");
    QTextCursor c = rig.term->textCursor();
    rig.term->mnuCopy_Click();
    QCOMPARE(rig.platform.clipboard, QString());   // nothing selected: empty text
    c.setPosition(1);
    c.setPosition(9, QTextCursor::KeepAnchor);   // "ne", break, "two", break, "t"
    rig.term->setTextCursor(c);
    rig.term->mnuCopy_Click();
    QCOMPARE(rig.platform.clipboard, QString("ne\r\ntwo\r\nt"));
}

void TestTerminal::paste()
{
    Rig rig;
    QVERIFY(rig.pty.isValid());
    rig.platform.clipboard = QString::fromUtf8("ab\ncd\r\nef\xC3\xA9\xE2\x82\xAC");
    rig.term->mnuPaste_Click();   // closed: nothing goes anywhere
    QCOMPARE(rig.link.OpenPort("9600"), uint8_t(0));
    {
        const BoardCommand command(rig.ctx);   // nor into a command's conversation
        rig.term->mnuPaste_Click();
    }
    rig.term->mnuPaste_Click();
    QCOMPARE(rig.sent(), QByteArray("ab\r\ncd\r\nef\xE9?"));
    QCOMPARE(rig.term->termText(), QString());
    QVERIFY(rig.platform.messages.isEmpty());
}

void TestTerminal::floodStaysTrimmed()
{
    Rig rig;
    QVERIFY(rig.pty.isValid());
    QCOMPARE(rig.link.OpenPort("9600"), uint8_t(0));
    rig.ctx.link.TermActive = 255;
    qint64 shown = 0;
    qsizetype longest = 0;
    rig.link.setTerminalSink([&](const QString &s) {
        shown += s.size();
        rig.term->DisplayTermText(s);
        longest = std::max(longest, rig.term->termText().size());
    });
    const QByteArray line("The quick brown fox\b\b\bcat \x1b[0m\r\n");
    const qint64 total = 4 * 1024 * 1024 / line.size() * line.size();
    rig.pty.startFlood(line, total);
    QTRY_COMPARE_WITH_TIMEOUT(shown, total, 120000);
    QCOMPARE(rig.pty.waitFlood(), total);
    QVERIFY(longest < kTermTrimAt + 4096);
    QCOMPARE(widgetText(*rig.term), renderedText(rig.term->termText()));
    QCOMPARE(rig.ctx.link.RxCount, int16_t(kRxRingSize));
    QVERIFY(rig.term->termText().endsWith("\r\nThe quick brown cat \x1b[0m\r\n"));
}

QTEST_MAIN(TestTerminal)
#include "tst_terminal.moc"
