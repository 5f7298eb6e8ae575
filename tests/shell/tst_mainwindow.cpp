/*
 * Starts the whole program on a fake platform and checks its main window: first-start defaults,
 * menus, toolbar, buttons, resizing, saved settings, serial traffic and shutdown. For the serial
 * line a pseudo-terminal pair is used: its slave path goes into the settings as a COM port, and
 * the test reads and writes the other end. The settings have to be written before the Run is
 * started, because port and placement are taken from them at start. Tests of saved values end the
 * program through runUntilEnded, then look into the raw store or start a second Run.
 */
#include "fakeplatform.h"
#include "programrun.h"
#include "ptypair.h"
#include "serial/seriallink.h"
#include "serial/terminal.h"
#include "shell/startup.h"
#include "shell/statuspanel.h"
#include "platform/twips.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QWindow>
#include <QtTest>

using namespace holvar;

namespace {

// Both texts are written out here and not taken from the program's message table, so a change of
// wording there fails these tests until it is made here too.
const QString kPortMissing =
    QStringLiteral("COM PORT not available. Change the CommPort property to another port.");
const QString kPortReleased =
    QStringLiteral("The serial port is released. Choose File > Reopen Port to use it again.");

using Run = test::ProgramRun;
using test::rawStore;

// A twip is 1/1440 inch: at 96 dpi, 15 twips make one pixel and 6500 twips come to about 433.
// Expected sizes are worked out from the dpi of the screen in use, so the tests don't depend on
// one density.
double dpi() { return QGuiApplication::primaryScreen()->logicalDotsPerInchX(); }
int px(double twips) { return twipsToPixels(twips, dpi()); }

} // namespace

// Each test function builds its own Run, so no window or link carries over; what does outlast a
// test is m_dir, which also holds the file written for the Program command. A failed QVERIFY or
// QCOMPARE returns from the function at once, which is why pointers are checked before they are
// used.
class TestMainWindow : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    // Ends the program by `close` and runs the event loop until it has
    // ended; the result is exec()'s, 0 when the program quit.
    static int runUntilEnded(const std::function<void()> &close)
    {
        // Both end with this call: a stray exit(99) would cut a later run short.
        QObject scope;
        // The close is queued with a zero timer, so it happens inside exec(). A quit requested
        // before the loop is running has no effect, and the program would then sit there until the
        // time limit.
        QTimer::singleShot(0, &scope, close);
        // A program that doesn't end within ten seconds gives 99, which the callers' comparison
        // with 0 reports as a failure instead of a hanging test.
        QTimer::singleShot(10000, &scope, [] { QCoreApplication::exit(99); });
        return QCoreApplication::exec();
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    // Runs before each test function and each data row, unlike initTestCase, which runs once.
    // closingMinimisedKeepsPlacement depends on it: it needs a store without a MainTop saved by an
    // earlier test.
    void init() { test::useOwnSettings(m_dir.path()); }

    // Nothing is put into the store first, so the values checked are the program's own defaults.
    // The message about the port has to come while the window is not yet visible, and the start
    // has to go on after it.
    void firstStartWithMissingPort()
    {
        Run run;
        // Starts as true, so that a message that never comes fails the check below instead of
        // passing it.
        bool windowShownAtMessage = true;
        // Set before start(), during which the message comes. The window is looked up by its
        // object name, so the hook doesn't rely on run.form being set while start() is still
        // running; no window at all counts as not shown.
        run.fake.onMessage = [&](const MessageRequest &) {
            const QWidget *w = nullptr;
            for (QWidget *top : QApplication::topLevelWidgets())
                if (top->objectName() == "frmMain")
                    w = top;
            windowShownAtMessage = w && w->isVisible();
        };
        run.start();
        QCOMPARE(run.fake.messageTexts(), QStringList{kPortMissing});
        QCOMPARE(run.fake.messages[0].icon, MsgIcon::None);
        QVERIFY(!windowShownAtMessage);
        QVERIFY(run.form->isVisible());
        QVERIFY(!run.link.isOpen());

        frmMain &f = *run.form;
        QCOMPARE(f.windowTitle(), QString("Norrand HC11 Development Board Utilties"));
        // The stored placement describes the window with its frame, so it is the frame that is
        // compared and not the client area.
        QCOMPARE(f.frameGeometry(), QRect(px(1000), px(1000), px(6500), px(6500)));
        QCOMPARE(run.ctx.link.PortIndex, QString("0"));
        QCOMPARE(run.ctx.link.TermActive, uint8_t(255));
        QCOMPARE(run.ctx.image.MainBufStart, 0xE000);
        QCOMPARE(run.ctx.image.RangeEnd, 0xFFFF);
        QCOMPARE(run.term().backColor(), QColor(Qt::black));
        QCOMPARE(run.term().foreColor(), QColor(0, 192, 0));
        QCOMPARE(run.term().font().family(), QString("Courier New"));
        QCOMPARE(run.term().font().pointSizeF(), 8.25);
        QVERIFY(run.term().termText().isEmpty());
        QCOMPARE(f.findChild<QLabel *>("Panel1")->text(), QString("Status"));
        QVERIFY(!f.findChild<QLabel *>("Panel2")->text().isEmpty());
        QVERIFY(!f.findChild<QLabel *>("Panel3")->text().isEmpty());
    }

    void menus_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");   // empty: separator
        QTest::addColumn<QString>("shortcut");
        const struct {
            const char *menu, *name, *caption, *shortcut;
        } rows[] = {
            {"mnuFile", "mnuFileSend", "Sen&d...", "Ctrl+U"},
            {"mnuFile", "mnuAssemble", "&Assemble", "Ctrl+A"},
            {"mnuFile", "mnuBuildRun", "&Build and Run", "F5"},
            {"mnuFile", "mnuSaveTerm", "&Save", "Ctrl+S"},
            {"mnuFile", "mnuReleasePort", "&Release Port", ""},
            {"mnuFile", "mnuFileBar5", "", ""},
            {"mnuFile", "mnuFileExit", "E&xit", "Ctrl+X"},
            {"mnuEdit", "mnuCopy", "&Copy", "Ctrl+C"},
            {"mnuEdit", "mnuPaste", "&Paste", "Ctrl+V"},
            {"mnuEdit", "mnuFileBar7", "", ""},
            {"mnuEdit", "mnuViewOptions", "&Options...", "Ctrl+O"},
            {"mnuTools", "mnuProgram", "&Program Code Memory", "Ctrl+P"},
            {"mnuTools", "mnuRead", "&Read Code Memory", "Ctrl+R"},
            {"mnuTools", "mnuVerify", "&Verify Code Memory", "Ctrl+Shift+R"},
            {"mnuTools", "mnuConfig", "Configure &HC11", "Ctrl+H"},
            {"mnuTools", "mnuMemBuf", "&Memory Buffer", "Ctrl+M"},
            {"mnuTools", "mnuBar8", "", ""},
            {"mnuTools", "mnuEEPROM", "Internal &EEPROM Utilities", "Ctrl+E"},
            {"mnuHelp", "mnuHelpContents", "&Contents", ""},
            {"mnuHelp", "mnuHelpSearch", "&Search For Help On...", ""},
            {"mnuHelp", "mnuHelpBar1", "", ""},
            {"mnuHelp", "mnuHelpAbout", "&About Kelvo...", ""},
        };
        QString last;
        int position = 0;
        for (const auto &r : rows) {
            // The position is counted from the table itself: it goes up while the menu stays the
            // same and returns to 0 when it changes, so mnuFileExit gets 6 and mnuCopy gets 0.
            // Rows must therefore stay grouped by menu and in the order shown, separators
            // included.
            position = last == r.menu ? position + 1 : 0;
            last = r.menu;
            QTest::newRow(r.name) << r.menu << position << r.name << r.caption << r.shortcut;
        }
    }
    void menus()
    {
        QFETCH(QString, menu);
        QFETCH(int, position);
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QString, shortcut);
        Run run;
        run.start();
        const QStringList titles = {"&File", "&Edit", "&Tools", "&Help"};
        const QList<QAction *> bar = run.form->menuBar()->actions();
        // Comparing the sizes first keeps the index into titles below within the list.
        QCOMPARE(bar.size(), titles.size());
        auto *m = run.form->findChild<QMenu *>(menu);
        QVERIFY(m);
        // The index of the menu's action in the bar picks the expected title, so this checks the
        // order of the menus too: mnuTools has to be third to match &Tools.
        QCOMPARE(m->title(), titles[bar.indexOf(m->menuAction())]);
        QVERIFY(m->actions().size() > position);
        QAction *a = m->actions()[position];
        QCOMPARE(a->objectName(), name);
        QCOMPARE(a->isSeparator(), caption.isEmpty());
        QCOMPARE(a->text(), caption);
        // An empty string makes an empty key sequence, so the rows without a shortcut check that
        // the item really has none.
        QCOMPARE(a->shortcut(), QKeySequence(shortcut));
    }

    void commandButtons_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRectF>("twips");
        // The designed places overlap slightly: Program ends at 1680 + 735 = 2415 twips, 15 past
        // the left edge of Read at 2400, which is one pixel at 96 dpi. The neighbour check in
        // commandButtons therefore needs Read to sit a little further right than designed.
        QTest::newRow("ProgButton") << "ProgButton" << "&Program" << QRectF(1680, 0, 735, 375);
        QTest::newRow("ReadButton") << "ReadButton" << "&Read" << QRectF(2400, 0, 735, 375);
        QTest::newRow("BufButton") << "BufButton" << "&Mem Buffer" << QRectF(3120, 0, 975, 375);
        QTest::newRow("InternButton") << "InternButton" << "&EEPROM" << QRectF(4200, 0, 855, 375);
    }
    void commandButtons()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QRectF, twips);
        Run run;
        run.start();
        auto *b = run.form->findChild<QPushButton *>(name);
        QVERIFY(b);
        QCOMPARE(b->text(), caption);
        QVERIFY(b->isVisible());
        // At its designed place and size, or further right and larger where
        // its caption needs it; never over the toolbar or its neighbour.
        const QRect designed = twipsToPixels(twips, dpi(), dpi());
        // A widget's own geometry is relative to its parent, the top band. The designed places and
        // the toolbar's edge are compared in the central widget, so the button is mapped there
        // first.
        const QRect at(b->mapTo(run.form->centralWidget(), QPoint(0, 0)), b->size());
        QVERIFY(at.left() >= designed.left());
        // QRect::bottom() is the last row inside the rectangle, top + height - 1. A button 25
        // pixels high at the top has its bottom at 24 and still fits a band of 25, hence the
        // strict comparison.
        QVERIFY(at.top() >= 0 && at.bottom() < b->parentWidget()->height());   // within the top band
        QVERIFY(at.width() >= std::max(designed.width(), b->sizeHint().width()));
        QVERIFY(at.height() >= std::max(designed.height(), b->sizeHint().height()));
        const QToolBar &bar = run.form->tbToolBar();
        QVERIFY(at.left() >= bar.mapTo(run.form->centralWidget(), QPoint(bar.width(), 0)).x());
        const QStringList order = {"ProgButton", "ReadButton", "BufButton", "InternButton"};
        // ProgButton, at index 0, has no button to its left; the toolbar check above covers that
        // side.
        if (const int i = int(order.indexOf(name)); i > 0) {
            const QWidget *before = run.form->findChild<QPushButton *>(order[i - 1]);
            // The right edge is taken from width(), one past the last column, so neighbours may
            // touch but not share a pixel.
            QVERIFY(before->mapTo(run.form->centralWidget(), QPoint(before->width(), 0)).x() <= at.left());
        }
    }

    void toolbarLayout()
    {
        Run run;
        run.start();
        QToolBar &tb = run.form->tbToolBar();
        QCOMPARE(tb.objectName(), QString("tbToolBar"));
        QCOMPARE(tb.iconSize(), QSize(16, 16));
        QStringList layout;
        for (QAction *a : tb.actions()) {
            if (a->isSeparator()) {
                layout << "|";
                continue;
            }
            // The data string is the button's key, and toolbarDispatch finds the buttons by the
            // same strings.
            layout << a->data().toString();
            QCOMPARE(a->toolTip(), a->data().toString());
            // An action whose icon is missing would give a null pixmap here, though the button
            // would still exist and answer clicks.
            QVERIFY(!a->icon().pixmap(16, 16).isNull());
        }
        QCOMPARE(layout, QStringList({"Send", "Save", "|", "Copy", "Paste", "|", "Build and Run"}));
    }

    // Each toolbar key does what its menu item does.
    void toolbarDispatch_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("Save") << "Save";
        QTest::newRow("Copy") << "Copy";
        QTest::newRow("Paste") << "Paste";
        QTest::newRow("Send") << "Send";
        QTest::newRow("Build and Run") << "Build and Run";
    }
    void toolbarDispatch()
    {
        QFETCH(QString, key);
        test::PtyPair pty;
        QVERIFY(pty.isValid());
        rawStore().setValue("Ports/COM1", pty.slavePath());
        Run run;
        run.start();
        QVERIFY(run.link.isOpen());
        // All keys get the same set-up: selected text for Copy, a different clipboard text for
        // Paste and an open port. Each row can then also show what its key leaves alone.
        run.term().DisplayTermText("hello");
        run.term().selectAll();
        run.fake.clipboard = "pasted";
        QAction *button = nullptr;
        for (QAction *a : run.form->tbToolBar().actions())
            if (a->data().toString() == key)
                button = a;
        QVERIFY(button);
        run.form->tbToolBar_ButtonClick(button);

        const QMap<QString, QString> dialogs{{"Save", "Enter file name to save Terminal Window text to: "},
                                             {"Send", "Select File to Send.."},
                                             {"Build and Run", "Select Source File"}};
        // Save, Send and Build and Run ask for exactly one file, told apart by the title of the
        // dialog; Copy and Paste must ask for none.
        QCOMPARE(run.fake.fileRequests.size(), dialogs.contains(key) ? 1 : 0);
        if (dialogs.contains(key))
            QCOMPARE(run.fake.fileRequests[0].title, dialogs[key]);
        // Only Copy may replace the clipboard; for the other keys it still holds what was put
        // there.
        QCOMPARE(run.fake.clipboard, QString(key == "Copy" ? "hello" : "pasted"));
        // Waits until the port has written everything out, since reading earlier could miss part
        // of the pasted text.
        QTRY_COMPARE(run.link.Comm1().pendingOutput(), 0);
        QCOMPARE(pty.readAvailable(), QByteArray(key == "Paste" ? "pasted" : ""));
    }

    // Program with a file that is not what it should be, or holds data the
    // board's code memory cannot take: one message that says what is wrong
    // (naming the range), before any prompt, and nothing on the line.
    void wrongFileSaidBeforeAnyPrompt_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("text") << QByteArray("hello board\nsecond line\n")
                              << "notes.txt holds no S-records: line 1 is \"hello board\".";
        QTest::newRow("empty") << QByteArray() << "notes.txt holds no S-records.";
        QByteArray binary("\x89PNG\r\n\x1a\n", 8);
        // The bytes are computed, so they are the same in each run; the largest product, 99999 *
        // 7919, is about 792 million and fits a 32-bit int. In the expected message the line ends
        // before the \r\n, and the byte 0x89 shows as a question mark.
        for (int i = 0; i < 100000; ++i)
            binary += char((i * 7919 + (i >> 5)) & 0xFF);
        QTest::newRow("binary") << binary << "notes.txt holds no S-records: line 1 is \"?PNG\".";
        QTest::newRow("records, then text")
            << QByteArray("S1078000CAFEBABE38\r\nnot a record\r\nS9030000FC\r\n")
            << "notes.txt: line 2 is no S-record: \"not a record\". Only the lines before it were loaded.";
        // Two data bytes from address 2000 fill 2000-2001, below 8000, while the second record at
        // C000 lies within the code memory. One record out of range is enough to hold back the
        // whole file.
        QTest::newRow("board RAM") << QByteArray("S1052000AA55DB\r\nS105C000AA553B\r\nS9030000FC\r\n")
                                   << "The file holds data at 2000-2001, below the board's code memory (8000-FFFF). "
                                      "Nothing was sent to the board.";
    }
    void wrongFileSaidBeforeAnyPrompt()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        test::PtyPair pty;
        QVERIFY(pty.isValid());
        rawStore().setValue("Ports/COM1", pty.slavePath());
        const QString file = m_dir.filePath("notes.txt");
        {
            // The inner block closes the file, and so writes out its buffer, before the program
            // reads it.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(content), content.size());
        }
        Run run;
        run.start();
        // Queued before the click, because the file is asked for while the click is being handled.
        run.fake.fileAnswers << file;
        run.form->findChild<QPushButton *>("ProgButton")->click();
        QCOMPARE(run.fake.messageTexts(), QStringList{message});
        QCOMPARE(run.fake.messages.value(0).icon, MsgIcon::Exclamation);
        // 255 is also the value after a first start, so the refused command leaves this state as
        // it found it.
        QCOMPARE(run.ctx.link.TermActive, uint8_t(255));
        QCOMPARE(pty.readAvailable(), QByteArray());
    }

    // The rule: the terminal has the full width of the window and reaches from below the band to
    // the top of the status bar, whatever the size, and it is left alone while the window is
    // minimised.
    void resizeRule()
    {
        Run run;
        run.start();
        frmMain &f = *run.form;
        const Terminal &term = run.term();
        // The band of toolbar and buttons: the designed 360 twips, or as
        // tall as the buttons' captions need.
        const QWidget &band = *f.findChild<QPushButton *>("ProgButton")->parentWidget();
        QVERIFY(band.height() >= px(360));
        QVERIFY(band.height() >= f.findChild<QPushButton *>("ProgButton")->sizeHint().height());
        // Reads the positions anew at each call, so it can be asked after each resize. The lower
        // edge is mapped from height(), one past the last row, and so has to equal the status
        // bar's top exactly, without gap or overlap.
        auto expectFitted = [&] {
            const QRect bar = f.sbStatusBar().geometry();
            const QRect t = term.geometry();
            const QPoint topLeft = term.mapTo(&f, QPoint(0, 0));
            return t.width() == f.width() && topLeft == QPoint(0, f.menuBar()->height() + band.height())
                && term.mapTo(&f, QPoint(0, t.height())).y() == bar.top();
        };
        QVERIFY(expectFitted());
        f.resize(500, 350);
        QVERIFY(expectFitted());

        f.showMinimized();
        const QRect before = term.geometry();
        // While minimised, the new size is accepted but the terminal must not follow it. Only
        // after showNormal() does it take on the 700 pixels.
        f.resize(700, 600);
        QCOMPARE(term.geometry(), before);
        f.showNormal();
        // Restoring the window may reach the program through later events, so the fit is polled
        // for and not checked once.
        QTRY_VERIFY(expectFitted());
        QCOMPARE(term.width(), 700);

        // Shorter than the top band: the terminal shrinks to nothing.
        f.resize(300, f.menuBar()->height() + f.sbStatusBar().height() + band.height() / 4);
        // The room left is a quarter of the band's height less the whole band: for a band of 24
        // pixels, 6 - 24 = -18. A negative height has to end as 0.
        QCOMPARE(term.height(), 0);
    }

    void settingsRoundTrip()
    {
        test::PtyPair com3;
        QVERIFY(com3.isValid());
        // Only COM3 gets a device. PortIndex counts from 0, so the "2" set in the first run has to
        // open this path in the second.
        rawStore().setValue("Ports/COM3", com3.slavePath());
        {
            // The inner block destroys the first Run before the second is built, so whatever the
            // second one shows can only have come through the store.
            Run run;
            run.start();
            run.form->setGeometry(120, 90, 640, 420);
            run.term().setColors(QColor(1, 2, 3), QColor(250, 251, 252));
            QFont font("DejaVu Sans Mono");
            font.setPointSizeF(10.5);
            run.term().setFont(font);
            run.ctx.link.PortIndex = "2";
            run.ctx.image.RangeStart = 0x1000;
            run.ctx.image.RangeEnd = 0x10FF;
            run.ctx.settings.AutoReadMem = 1;   // as the Options check box keeps it
            run.ctx.settings.MemBackColor = 0x00FFFF;
            QCOMPARE(runUntilEnded([&] { run.form->close(); }), 0);
        }
        Run run;
        run.start();
        QVERIFY(run.fake.messages.isEmpty());
        QVERIFY(run.link.isOpen());
        QCOMPARE(run.link.portPath(), com3.slavePath());
        QCOMPARE(run.form->geometry(), QRect(120, 90, 640, 420));
        QCOMPARE(run.term().backColor(), QColor(1, 2, 3));
        QCOMPARE(run.term().foreColor(), QColor(250, 251, 252));
        QCOMPARE(run.term().font().family(), QString("DejaVu Sans Mono"));
        QCOMPARE(run.term().font().pointSizeF(), 10.5);
        QCOMPARE(run.ctx.image.RangeStart, 0x1000);
        QCOMPARE(run.ctx.image.RangeEnd, 0x10FF);
        QCOMPARE(run.ctx.settings.AutoReadMem, int16_t(1));
        // The u suffix is needed because QCOMPARE wants both sides to be of one type, as with the
        // int16_t above.
        QCOMPARE(run.ctx.settings.MemBackColor, 0x00FFFFu);
    }

    // A run that does not move the window stores the placement it read,
    // not a value rounded through pixels.
    void unmovedPlacementKeepsItsTwips()
    {
        // At 96 dpi 1001 twips are 66.7 pixels; rounded to 67 and turned back they would be 1005.
        // The width has a fraction for the same reason, and MainTop, not stored beforehand, must
        // be saved as its plain default.
        rawStore().setValue("Settings/MainLeft", "1001");
        rawStore().setValue("Settings/MainWidth", "7000.5");
        Run run;
        run.start();
        QCOMPARE(runUntilEnded([&] { run.form->close(); }), 0);
        QCOMPARE(rawStore().value("Settings/MainLeft").toString(), QString("1001"));
        QCOMPARE(rawStore().value("Settings/MainWidth").toString(), QString("7000.5"));
        QCOMPARE(rawStore().value("Settings/MainTop").toString(), QString("1000"));
    }

    // No status text widens the window: a long one shows cut to the room
    // the panel has (the end of a path kept), whole in the tooltip, and the
    // width saved at shutdown is the one read at start.
    void statusTextElided()
    {
        Run run;
        run.start();
        frmMain &f = *run.form;
        // Layout requests still waiting are handled before the frame is measured, and again after
        // the text is set, so that a widening would have taken place by the time the frames are
        // compared.
        QCoreApplication::sendPostedEvents();
        const QRect before = f.frameGeometry();
        // The folder repeated 80 times alone makes 1120 characters, far more than the panel has
        // room for. The shown text has to keep both ends, the start of the sentence and the file
        // name, and lose its middle.
        const QString text = "Assembly of bad.s failed; messages in " + QString("/a/long/folder").repeated(80)
                             + "/bad.log";
        f.setStatusText(text);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(f.frameGeometry(), before);
        const auto *panel = f.findChild<StatusPanel *>("Panel1");
        QVERIFY(panel);
        QCOMPARE(panel->text(), text);
        QCOMPARE(panel->toolTip(), text);
        const QString shown = panel->shownText();
        QVERIFY2(shown.startsWith("Assembly of bad.s") && shown.endsWith("/bad.log") && shown.size() < text.size(),
                 qPrintable(shown));
        QVERIFY(panel->fontMetrics().horizontalAdvance(shown) <= panel->contentsRect().width());
        QCOMPARE(runUntilEnded([&] { run.form->close(); }), 0);
        // 6500 is the default width in twips; a window pushed wider by the text would have saved
        // another number.
        QCOMPARE(rawStore().value("Settings/MainWidth").toString(), QString("6500"));
    }

    void closingMinimisedKeepsPlacement()
    {
        rawStore().setValue("Settings/MainLeft", "3000");
        Run run;
        run.start();
        // Moved away from the stored place on purpose: if the placement were saved after all,
        // MainLeft would no longer be 3000 and MainTop would appear in the store.
        run.form->move(0, 0);
        run.term().setColors(Qt::white, Qt::black);
        run.form->showMinimized();
        QCOMPARE(runUntilEnded([&] { run.form->close(); }), 0);
        QCOMPARE(rawStore().value("Settings/MainLeft").toString(), QString("3000"));
        QVERIFY(!rawStore().contains("Settings/MainTop"));
        // White is 0xFFFFFF, 16777215 in decimal. It shows that closing while minimised leaves out
        // the placement but still saves the other settings.
        QCOMPARE(rawStore().value("Settings/TermBackColor").toString(), QString("16777215"));
    }

    // Both ways of closing close the port, save and end the program, other
    // windows included.
    void closingEndsProgram_data()
    {
        QTest::addColumn<bool>("byExit");
        QTest::newRow("close box") << false;
        QTest::newRow("File > Exit (Ctrl+X)") << true;
    }
    void closingEndsProgram()
    {
        QFETCH(bool, byExit);
        test::PtyPair pty;
        QVERIFY(pty.isValid());
        rawStore().setValue("Ports/COM1", pty.slavePath());
        Run run;
        run.start();
        QVERIFY(run.link.isOpen());
        // It has no parent, so closing the main window doesn't take it along as a child; ending
        // the program has to close it.
        QWidget other;   // a modeless window of the program, left open
        other.show();
        run.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(run.form.get()));
        run.term().setFocus();
        // For Exit the key goes to the terminal, which has the focus, so the menu shortcut has to
        // win over the terminal's own handling of typed keys. The other way closes the native
        // window, as its close box does.
        const int rc = runUntilEnded([&] {
            if (byExit)
                QTest::keyClick(&run.term(), Qt::Key_X, Qt::ControlModifier);
            else
                run.form->windowHandle()->close();
        });
        QCOMPARE(rc, 0);
        QVERIFY(!run.link.isOpen());
        QVERIFY(!run.form->isVisible());
        QVERIFY(!other.isVisible());
        QVERIFY(rawStore().contains("Settings/MainLeft"));
        QVERIFY(rawStore().contains("Settings/MemFontSize"));
        QCOMPARE(pty.readAvailable(), QByteArray());   // Ctrl+X was not sent
    }

    // The program on a pseudo-terminal as COM1: bursts from the peer show
    // in the terminal with its rules; typed keys go to the peer only.
    void endToEnd()
    {
        test::PtyPair pty;
        QVERIFY(pty.isValid());
        rawStore().setValue("Ports/COM1", pty.slavePath());
        Run run;
        run.start();
        QVERIFY(run.fake.messages.isEmpty());
        QVERIFY(run.link.isOpen());
        // The speed is polled for, because the setting may show at the other end only after a
        // moment.
        QTRY_COMPARE(pty.speed(), 9600);

        // Each expected text is the whole terminal so far. In the second burst \b removes the x;
        // the third removes the y and then the blank; in the last the NUL is not shown and a lone
        // \r becomes \r\n. Lengths are given because a NUL would otherwise end the literal early.
        const QList<QPair<QByteArray, QString>> bursts = {
            {"BUFFALO\r\n", "BUFFALO\r\n"},
            {QByteArray("> x\by", 5), "BUFFALO\r\n> y"},
            {QByteArray("\b\b", 2), "BUFFALO\r\n>"},
            {QByteArray("ok\0\r", 4), "BUFFALO\r\n>ok\r\n"},
        };
        // The next burst is sent only when the text of the one before has appeared; sent together,
        // a wrong step in between could go unseen.
        for (const auto &[bytes, shown] : bursts) {
            QVERIFY(pty.write(bytes));
            QTRY_COMPARE(run.term().termText(), shown);
        }

        run.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(run.form.get()));
        run.term().setFocus();
        QTest::keyClicks(&run.term(), "md e000");
        QTest::keyClick(&run.term(), Qt::Key_Return);
        // Seven characters and the carriage return for Return make eight bytes, with no line feed
        // added. The terminal text stays as it was, as the program doesn't echo typed keys itself.
        QCOMPARE(pty.readExactly(8), QByteArray("md e000\r"));
        QCOMPARE(run.term().termText(), QString("BUFFALO\r\n>ok\r\n"));
    }

    // File > Release Port leaves the device to another program while the
    // window stays open: the commands say so, before any file or reset
    // prompt; Reopen takes it back once the other program lets it go.
    void releaseAndReopenPort()
    {
        test::PtyPair pty;
        QVERIFY(pty.isValid());
        rawStore().setValue("Ports/COM1", pty.slavePath());
        Run run;
        run.start();
        QVERIFY(run.link.isOpen());
        auto *release = run.form->findChild<QAction *>("mnuReleasePort");
        QVERIFY(release);
        release->trigger();
        QVERIFY(!run.link.isOpen());
        QCOMPARE(release->text(), QString("&Reopen Port"));

        for (const char *command : {"mnuProgram", "mnuRead", "mnuConfig", "mnuFileSend"}) {
            // Emptied for each command, so the comparison below shows that this command alone gave
            // the message, and gave it once.
            run.fake.messages.clear();
            run.form->findChild<QAction *>(command)->trigger();
            QVERIFY2(run.fake.messageTexts() == QStringList{kPortReleased}, command);
            QVERIFY(run.fake.fileRequests.isEmpty());
        }

        // Another program (as holvar-cli does, through the same link code)
        // opens the device; Reopen meanwhile is refused and names it.
        test::FakePlatform otherPlatform;
        // Platform, context and link are declared in this order because each is built on the one
        // before; they are destroyed in reverse, the link first.
        AppContext other(otherPlatform);
        other.link.PortPaths[0] = pty.slavePath();
        SerialLink otherLink(other);
        otherLink.configurePort();
        QCOMPARE(otherLink.OpenPort("9600"), uint8_t(0));
        run.fake.messages.clear();
        release->trigger();
        QCOMPARE(run.fake.messages.size(), 1);
        // Only the beginning is compared, as what follows names the program holding the device and
        // can differ from run to run.
        QVERIFY2(run.fake.messageTexts()[0].startsWith(kPortMissing + "\n\n" + pty.slavePath() + " is in use by another program"),
                 qPrintable(run.fake.messageTexts()[0]));
        QCOMPARE(release->text(), QString("&Reopen Port"));
        QVERIFY(!run.link.isOpen());

        otherLink.Comm1().close();
        release->trigger();
        QVERIFY(run.link.isOpen());
        QCOMPARE(release->text(), QString("&Release Port"));
        // Still the one refusal from before: a reopening that works gives no message.
        QCOMPARE(run.fake.messages.size(), 1);
        run.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(run.form.get()));
        run.term().setFocus();
        // A typed key that arrives at the other end shows that the reopened port really carries
        // data and is not merely reported as open.
        QTest::keyClicks(&run.term(), "g");
        QCOMPARE(pty.readExactly(1), QByteArray("g"));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
