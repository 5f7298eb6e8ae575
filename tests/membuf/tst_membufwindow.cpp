// The memory buffer window and the range dialog through their widgets, with
// the platform double: layout, the opening modes, typing, the buttons that
// need no board, closing, the dialog's checks, and the whole program closed
// while they wait.

#include "boardrig.h"
#include "fakeboard.h"
#include "image/memimage.h"
#include "membuf/eepfrm.h"
#include "membuf/gridtools.h"
#include "membuf/gridview.h"
#include "membuf/membuffer.h"
#include "membuf/rangfrm1.h"
#include "platform/settingsstore.h"
#include "platform/twips.h"
#include "programrun.h"
#include "serial/seriallink.h"
#include "srecline.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

using namespace holvar;
using namespace holvar::test;

namespace {

struct Rig {
    FakePlatform platform;
    AppContext ctx{platform};
    SerialLink link{ctx};
    // Last, so that it ends before anything its actions touch.
    Armed armed;

    EEPFrm &window() { return eepFrm(ctx); }
    QString cell(int row, int col)
    {
        GridView &v = window().Grid1();
        if (row == 0)
            return v.model()->headerData(col - 1, Qt::Horizontal).toString();
        if (col == 0)
            return v.model()->headerData(row - 1, Qt::Vertical).toString();
        return v.model()->index(row - 1, col - 1).data().toString();
    }
    void click(QWidget &w, const char *name)
    {
        auto *b = w.findChild<QPushButton *>(QString::fromLatin1(name));
        QVERIFY(b);
        b->click();
    }
    bool windowUp() { return ctx.windows.EEPFrm && ctx.windows.EEPFrm->isVisible(); }
    bool dialogUp() { return ctx.windows.Rangfrm1 && ctx.windows.Rangfrm1->isVisible(); }
};

QWidget *topLevel(const QString &name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == name)
            return w;
    return nullptr;
}

bool shown(const QString &name)
{
    const QWidget *w = topLevel(name);
    return w && w->isVisible();
}

// Presses "window/control" (a button, or a menu item of the main window)
// once the window is up, then the next press once the window that one opens
// is up, then `last`. The next step is armed before each press, as a press
// returns only when its command ends.
void pressInTurn(Armed &armed, QStringList presses, std::function<void()> last)
{
    if (presses.isEmpty()) {
        last();
        return;
    }
    static const QMap<QString, QString> opens = {{"BufButton", "EEPFrm"}, {"InternButton", "EEPFrm"},
                                                 {"ReadButton", "Rangfrm1"}, {"mnuConfig", "CfgFrm"}};
    const QStringList press = presses.takeFirst().split(QLatin1Char('/'));
    armed.whenReady([window = press[0]] { return shown(window); }, [=, &armed] {
        const QString next = opens.value(press[1]);
        armed.whenReady([next] { return shown(next); },
                        [&armed, presses, last] { pressInTurn(armed, presses, last); });
        QWidget *window = topLevel(press[0]);
        if (auto *button = window->findChild<QPushButton *>(press[1]))
            button->click();
        else
            window->findChild<QAction *>(press[1])->trigger();
    });
}

} // namespace

class TestMemBufWindow : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    }

    // The whole program: the main window's close box while the loops of the
    // memory buffer window, the range dialog (on its own and inside the
    // window's loop), the EEPROM utilities and the CONFIG dialog wait. Every
    // loop ends, nothing more reaches the board or the user, and the
    // program's event loop returns, so that the program ends.
    void closingTheProgramEndsEveryWait_data()
    {
        QTest::addColumn<QStringList>("presses");
        QTest::newRow("memory buffer window's Read")
            << QStringList{"frmMain/BufButton", "EEPFrm/ReadButton"};
        QTest::newRow("Read Code Memory") << QStringList{"frmMain/ReadButton"};
        QTest::newRow("Internal EEPROM Utilities") << QStringList{"frmMain/InternButton"};
        QTest::newRow("Configure HC11") << QStringList{"frmMain/mnuConfig"};
    }
    void closingTheProgramEndsEveryWait()
    {
        QFETCH(QStringList, presses);
        // A board that takes any download and then reports CONFIG; for the
        // EEPROM utilities one that stays silent, as an A part's EEPROM
        // loader does with EEON set (CONFIG sent unasked is how the loader
        // says B600-B7FF holds no EEPROM).
        constexpr int kLoaderSize = 24;
        for (const char *name : {"KTR1.DAT", "KTR3.DAT"})
            QVERIFY(writeLoader(m_dir.filePath(QString::fromLatin1(name)), kLoaderSize));
        const bool eeprom = presses.contains(QStringLiteral("frmMain/InternButton"));
        FakeBoard board(eeprom ? FakeBoard::Loader::Program : FakeBoard::Loader::Config);
        QVERIFY2(!board.slavePath().isEmpty(), qPrintable(board.error()));
        board.downloadSize = kLoaderSize;
        useOwnSettings(m_dir.path());
        rawStore().setValue("Ports/COM1", board.slavePath());
        ProgramRun run;
        run.ctx.ProgramFolder = m_dir.path();
        run.start();
        QVERIFY(run.link.isOpen());

        qsizetype bytesAtClose = -1;
        qsizetype messagesAtClose = -1;
        pressInTurn(run.armed, presses, [&] {
            bytesAtClose = board.received.size();
            messagesAtClose = run.fake.messages.size();
            run.form->windowHandle()->close();
        });
        // Loops that never end keep the event loop from returning: say so
        // rather than wait for the suite's time-out.
        QTimer hung;
        hung.setSingleShot(true);
        connect(&hung, &QTimer::timeout, [] { qFatal("the program's loops were still waiting after its close"); });
        hung.start(60000);
        QCOMPARE(QCoreApplication::exec(), 0);

        QCOMPARE(run.fake.messages.size(), messagesAtClose);
        QCOMPARE(board.received.size(), bytesAtClose);
        QVERIFY(!run.link.isOpen());
        QCOMPARE(run.ctx.link.TermActive, uint8_t(255));
        for (const QWidget *w : QApplication::topLevelWidgets())
            QVERIFY2(!w->isVisible(), qPrintable(w->objectName()));
    }

    // The window's outer height comes back from run to run and from opening
    // to opening, its frame included, and the grid fills it from the first
    // showing on, the window centred. Offscreen windows get a thin frame once
    // shown; tst_membufwindow_wm runs this under a window manager, whose
    // title bar is known only some time after showing.
    void placementRoundTrip()
    {
        useOwnSettings(m_dir.path());
        rawStore().setValue("Settings/EEPHeight", "5000");   // not a whole number of pixels
        const int outer = twipsToScreen(5000);
        const QString wanted = QStringLiteral("framed, outer %1, grid %2, centred")
                                   .arg(outer).arg(outer - twipsToScreen(750));
        for (int runs = 0; runs < 2; ++runs) {
            ProgramRun run;
            run.start();
            QStringList seen;
            for (int opening = 0; opening < 2; ++opening) {
                // A frame that never comes is reported, not waited for.
                const QDeadlineTimer patience(30000);
                run.armed.whenReady([&] {
                    const QWidget *w = run.ctx.windows.EEPFrm;
                    return (w && w->isVisible() && w->frameGeometry().size() != w->size()) || patience.hasExpired();
                }, [&] {
                    EEPFrm &w = eepFrm(run.ctx);
                    const QRect f = w.frameGeometry();
                    const QPoint offCentre = f.center() - w.screen()->geometry().center();
                    // The status line sits under the grid, inside its share.
                    seen << QStringLiteral("%1, outer %2, grid %3, %4")
                                .arg(f.size() != w.size() ? "framed" : "no frame")
                                .arg(f.height())
                                .arg(w.Grid1().height() + w.tools().statusHeight())
                                .arg(offCentre.manhattanLength() <= 2 ? "centred" : "off centre");
                    QTest::mouseClick(w.findChild<QPushButton *>("DoneButton"), Qt::LeftButton);
                });
                run.form->findChild<QPushButton *>("BufButton")->click();
            }
            run.form->close();
            QCOMPARE(seen, QStringList(2, wanted));
            QCOMPARE(rawStore().value("Settings/EEPHeight").toString(), QStringLiteral("5000"));
        }
    }

    void layout()
    {
        Rig rig;
        EEPFrm &w = rig.window();
        w.resize(w.width(), 400);
        w.DrawGrid1(513);
        QCOMPARE(w.windowTitle(), QStringLiteral("Memory Buffer"));
        QStringList header;
        for (int c = 1; c < 35; ++c)
            header << rig.cell(0, c);
        QCOMPARE(header.join(QLatin1Char(',')),
                 QStringLiteral("0,1,2,3,4,5,6,7,-,8,9,A,B,C,D,E,F,  ,0,1,2,3,4,5,6,7,8,9,A,B,C,D,E,F"));
        QCOMPARE(w.Grid1().model()->rowCount(), 512);
        QCOMPARE(w.height(), 400);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QVERIFY(qAbs(w.frameGeometry().center().x() - screen.center().x()) <= 1);
        QVERIFY(qAbs(w.frameGeometry().center().y() - screen.center().y()) <= 1);
        // Every column is wide enough for its sample, the grid for them all.
        const QFontMetrics fm(w.Grid1().font());
        QVERIFY(w.Grid1().columnWidth(0) >= fm.horizontalAdvance(QStringLiteral("DD")));
        int sum = w.Grid1().verticalHeader()->width();
        for (int c = 0; c < 34; ++c)
            sum += w.Grid1().columnWidth(c);
        QVERIFY2(w.Grid1().width() >= sum, qPrintable(QStringLiteral("%1 %2 %3").arg(w.Grid1().width()).arg(sum).arg(w.Grid1().verticalHeader()->width())));
        QVERIFY(w.width() > w.Grid1().width());
        // The grid's bottom follows the window's.
        w.show();
        w.resize(w.width(), 600);
        QTRY_COMPARE(w.Grid1().height() + w.tools().statusHeight(), w.frameGeometry().height() - twipsToScreen(750));
        const QLabel &status = w.tools().statusLine();
        QCOMPARE(status.geometry().top(), w.Grid1().geometry().bottom() + 1);
        QVERIFY(status.geometry().bottom() < w.height());
        w.hide();
    }

    // The grid's colours reach the header row and column: their sections
    // are drawn in the background colour, their text in the text colour.
    void headersTakeGridColours()
    {
        Rig rig;
        rig.ctx.settings.MemBackColor = 0x00FFFF;   // yellow (the code is blue, green, red)
        rig.ctx.settings.MemForColor = 0xFF0000;    // blue
        EEPFrm &w = rig.window();
        w.applyGridLook();
        w.DrawGrid1(33);
        w.grid().fillData(rig.ctx.image, 0xB600, 512);   // the addresses of the header column
        w.Grid1().syncNow();
        w.show();
        const QColor back(255, 255, 0);
        const QColor fore(0, 0, 255);
        // Text is smoothed into the background at its edges: a pixel near
        // the text colour will do there.
        const auto near = [](QColor a, QColor b) {
            return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) < 120;
        };
        for (QHeaderView *header : {w.Grid1().horizontalHeader(), w.Grid1().verticalHeader()}) {
            const QImage image = header->grab().toImage();
            QVERIFY(!image.isNull());
            qsizetype backPixels = 0, forePixels = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    backPixels += c.rgb() == back.rgb() ? 1 : 0;
                    forePixels += near(c, fore) ? 1 : 0;
                }
            }
            const qsizetype all = qsizetype(image.width()) * image.height();
            QVERIFY2(backPixels * 2 > all, qPrintable(QStringLiteral("%1 of %2").arg(backPixels).arg(all)));
            QVERIFY(forePixels > 0);
        }
        w.hide();
    }

    void firstOpeningErasesTheRange()
    {
        Rig rig;
        rig.ctx.image.MemBuffer.fill(0x42);
        rig.ctx.image.MainBufStart = 0xE000;
        rig.ctx.image.MainBufEnd = 0xFFFF;
        rig.ctx.link.TermActive = 0;
        QString seen;
        bool eraseEnabled = true;
        rig.armed.whenReady([&] { return rig.windowUp(); }, [&] {
            seen = rig.cell(1, 0) + rig.cell(1, 1) + rig.cell(512, 0) + rig.cell(512, 17);
            eraseEnabled = rig.window().EraseButton().isEnabled();
            rig.click(rig.window(), "DoneButton");
        });
        ShowMemBuffer(rig.ctx);
        QCOMPARE(seen, QStringLiteral("E000FFFFF0FF"));
        QVERIFY(!eraseEnabled);
        QCOMPARE(rig.ctx.image.MemBuffer[0xE123], uint8_t(0xFF));
        QCOMPARE(rig.ctx.image.MemBuffer[0xDFFF], uint8_t(0x42));
        QCOMPARE(rig.ctx.dialog.GridMode, uint8_t(1));
        QCOMPARE(rig.ctx.link.TermActive, uint8_t(255));
        QVERIFY(!rig.windowUp());
        const Placement stored = SettingsStore().read().EEP;
        QCOMPARE(stored, rig.ctx.settings.EEP);
        QVERIFY(qAbs(stored.Height - rig.window().placement().Height) < 1);
    }

    void typingThenEsc()
    {
        Rig rig;
        ImageState &image = rig.ctx.image;
        for (int a = 0xE000; a < 0xE020; ++a)
            image.MemBuffer[size_t(a)] = 0x3C;
        image.MainBufStart = 0xE000;
        image.MainBufEnd = 0xE01F;
        rig.ctx.dialog.GridMode = 2;
        QStringList seen;
        rig.armed.whenReady([&] { return rig.windowUp(); }, [&] {
            GridView &v = rig.window().Grid1();
            QTest::keyClicks(&v, QStringLiteral("a7"));
            seen << rig.cell(1, 1) + rig.cell(1, 19);
            QTest::keyClick(&v, Qt::Key_Return);
            QTest::keyClicks(&v, QStringLiteral("4"));
            seen << rig.cell(1, 2) + rig.cell(1, 20);
            QTest::keyClick(&v, Qt::Key_Down);   // the grid's own move: a fresh cell
            QTest::keyClicks(&v, QStringLiteral("4"));
            seen << rig.cell(2, 2) + rig.cell(2, 20);
            QTest::keyClick(&v, Qt::Key_Escape);
        });
        ShowMemBuffer(rig.ctx);
        QCOMPARE(seen, (QStringList{"A7 ", "4CL", "4CL"}));
        QCOMPARE(image.MemBuffer[0xE000], uint8_t(0xA7));
        QCOMPARE(image.MemBuffer[0xE001], uint8_t(0x4C));
        QCOMPARE(image.MemBuffer[0xE011], uint8_t(0x4C));
        QVERIFY(!rig.windowUp());
    }

    // The hex editor's keys in the grid, one row each: Go To, Find, F3 and
    // Shift+F3, the two copies, Paste, Undo and both Redo keys. Steps:
    // "key K" a key sequence into the grid, "type T" digits, "ask D TEXT"
    // TEXT and Return into dialog D (shown by the key before), "esc D" Esc
    // there, "clip TEXT" the clipboard. Matches of A5 5A lie at E010 and
    // E080, LOAD at E0CE.
    void editorKeys_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("at");          // the status line's address
        QTest::addColumn<int>("selected");        // bytes drawn selected
        QTest::addColumn<QByteArray>("bytes");    // E000-E003 afterwards
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("message");
        const QByteArray start = QByteArray::fromHex("10111213");
        QTest::newRow("Ctrl+G") << QStringList{"key Ctrl+G", "ask GoToDialog $E0A5"} << "E0A5" << 1 << start << ""
                                << "";
        QTest::newRow("Ctrl+G past the rows")
            << QStringList{"key Ctrl+G", "ask GoToDialog C000", "esc GoToDialog"} << "E000" << 1 << start << ""
            << "Address C000 is not in the rows shown (E000-E0FF).";
        QTest::newRow("Ctrl+F") << QStringList{"key Ctrl+F", "ask FindDialog \"LOAD\""} << "E0CE" << 4 << start
                                << "" << "";
        QTest::newRow("Ctrl+F, no match")
            << QStringList{"key Ctrl+F", "ask FindDialog 01 02 03 04", "esc FindDialog"} << "E000" << 1 << start
            << "" << "Not found.";
        QTest::newRow("F3") << QStringList{"key Ctrl+F", "ask FindDialog A5 5A", "key F3"} << "E080" << 2 << start
                            << "" << "";
        QTest::newRow("Shift+F3") << QStringList{"key Ctrl+F", "ask FindDialog A55A", "key Shift+F3"} << "E080" << 2
                                  << start << "" << "";
        QTest::newRow("Ctrl+C") << QStringList{"key Shift+Right", "key Shift+Right", "key Ctrl+C"} << "E002" << 3
                                << start << "10 11 12" << "";
        QTest::newRow("Ctrl+Shift+C") << QStringList{"key Shift+Right", "key Ctrl+Shift+C"} << "E001" << 2 << start
                                      << "S105E0001011F9\r\nS9030000FC\r\n" << "";
        QTest::newRow("Ctrl+V") << QStringList{"clip 41 42", "key Ctrl+V"} << "E000" << 2
                                << QByteArray::fromHex("41421213") << "41 42" << "";
        QTest::newRow("Ctrl+V, not hex")
            << QStringList{"clip hello", "key Ctrl+V"} << "E000" << 1 << start << "hello"
            << "The clipboard holds no hex bytes or S-records: nothing was pasted.";
        QTest::newRow("Ctrl+Z") << QStringList{"key Right", "type ab", "key Ctrl+Z"} << "E001" << 1 << start << ""
                                << "";
        QTest::newRow("Ctrl+Y") << QStringList{"key Right", "type ab", "key Ctrl+Z", "key Ctrl+Y"} << "E001" << 1
                                << QByteArray::fromHex("10AB1213") << "" << "";
        QTest::newRow("Ctrl+Shift+Z") << QStringList{"key Right", "type ab", "key Ctrl+Z", "key Ctrl+Shift+Z"}
                                      << "E001" << 1 << QByteArray::fromHex("10AB1213") << "" << "";
    }
    void editorKeys()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, at);
        QFETCH(int, selected);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, clipboard);
        QFETCH(QString, message);
        Rig rig;
        ImageState &image = rig.ctx.image;
        for (int a = 0xE000; a <= 0xE0FF; ++a)
            image.MemBuffer[size_t(a)] = uint8_t(0x10 + (a & 0x3F));
        for (const int a : {0xE010, 0xE080})
            std::memcpy(image.MemBuffer.data() + a, "\xA5\x5A", 2);
        std::memcpy(image.MemBuffer.data() + 0xE0CE, "LOAD", 4);
        image.MainBufStart = 0xE000;
        image.MainBufEnd = 0xE0FF;
        rig.ctx.dialog.GridMode = 2;
        QString status, grid;
        int drawn = -1;
        rig.armed.whenReady([&] { return rig.windowUp(); }, [&] {
            EEPFrm &w = rig.window();
            GridView &v = w.Grid1();
            for (const QString &step : steps) {
                const QString verb = step.section(QLatin1Char(' '), 0, 0);
                const QString rest = step.section(QLatin1Char(' '), 1);
                if (verb == "key") {
                    const QKeyCombination k = QKeySequence(rest)[0];
                    QTest::keyClick(&v, k.key(), k.keyboardModifiers());
                } else if (verb == "type") {
                    QTest::keyClicks(&v, rest);
                } else if (verb == "clip") {
                    rig.platform.clipboard = rest;
                } else {
                    auto *d = w.findChild<QDialog *>(rest.section(QLatin1Char(' '), 0, 0));
                    QVERIFY(d && d->isVisible());
                    auto *box = d->findChild<QLineEdit *>(QStringLiteral("Text1"));
                    if (verb == "ask") {
                        box->setText(rest.section(QLatin1Char(' '), 1));
                        QTest::keyClick(box, Qt::Key_Return);
                    } else {
                        QTest::keyClick(box, Qt::Key_Escape);
                        QVERIFY(!d->isVisible());
                    }
                }
            }
            for (QDialog *d : w.findChildren<QDialog *>())
                QVERIFY2(!d->isVisible(), qPrintable(d->objectName()));
            status = w.tools().statusText();
            drawn = int(v.selectionModel()->selectedIndexes().size());
            for (int k = 0; k < 4; ++k)
                grid += rig.cell(1, k + 1);
            QTest::keyClick(&v, Qt::Key_Escape);
        });
        ShowMemBuffer(rig.ctx);
        QCOMPARE(status.left(4), at);
        QCOMPARE(drawn, 2 * selected);   // hex and character cells
        const QByteArray now(reinterpret_cast<const char *>(image.MemBuffer.data()) + 0xE000, 4);
        QCOMPARE(now.toHex().toUpper(), bytes.toHex().toUpper());
        QCOMPARE(grid, QString::fromLatin1(bytes.toHex().toUpper()));
        QCOMPARE(rig.platform.clipboard, clipboard);
        QCOMPARE(rig.platform.messageTexts().join(QLatin1String(" | ")), message);
    }

    void titleBarAndNestedOpenings()
    {
        Rig rig;
        rig.ctx.image.MainBufStart = 0xE000;
        rig.ctx.image.MainBufEnd = 0xE0FF;
        int returned = 0;
        // A second Memory Buffer command inside the first one's wait is
        // refused at once; the close box ends the first.
        rig.armed.whenReady([&] { return rig.windowUp(); }, [&] {
            rig.armed.whenReady([&] { return rig.windowUp(); }, [&] { rig.window().close(); });
            mnuMemBuf_Click(rig.ctx);
            QVERIFY(rig.windowUp());
            ++returned;
        });
        mnuMemBuf_Click(rig.ctx);
        ++returned;
        QCOMPARE(returned, 2);
        QCOMPARE(rig.ctx.link.TermActive, uint8_t(255));
    }

    // While the range dialog of the window's own Read is up, the window's
    // close box, Esc in its grid and its buttons do nothing: they would
    // answer the dialog (Close as OK, which starts a read; Read as Cancel).
    // Cancel gives the window back, and Esc in the grid closes it again.
    void blockedWhileTheRangeDialogIsUp_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("close box") << "close box";
        QTest::newRow("Esc in the grid") << "Esc";
        QTest::newRow("Close button") << "DoneButton";
        QTest::newRow("Read button") << "ReadButton";
    }
    void blockedWhileTheRangeDialogIsUp()
    {
        QFETCH(QString, action);
        Rig rig;
        rig.ctx.image.MainBufStart = 0xE000;
        rig.ctx.image.MainBufEnd = 0xE0FF;
        QString afterAction;
        bool windowUpAfterCancel = false;
        rig.armed.whenReady([&] { return rig.windowUp(); }, [&] {
            rig.click(rig.window(), "ReadButton");
            rig.armed.whenReady([&] { return rig.dialogUp(); }, [&] {
                EEPFrm &w = rig.window();
                if (action == "close box")
                    w.windowHandle()->close();
                else if (action == "Esc")
                    QTest::keyClick(&w.Grid1(), Qt::Key_Escape);
                else
                    QTest::mouseClick(w.findChild<QPushButton *>(action), Qt::LeftButton);
                // The loops have looked at ButtonCode once the event loop turns.
                rig.armed.whenReady([] { return true; }, [&] {
                    afterAction = QStringLiteral("dialog %1, window %2, ButtonCode %3")
                                      .arg(rig.dialogUp() ? "up" : "gone", rig.windowUp() ? "up" : "gone")
                                      .arg(rig.ctx.dialog.ButtonCode);
                    if (rig.dialogUp())
                        rig.click(rangfrm1(rig.ctx), "CancelButton");
                    rig.armed.whenReady([&] { return !rig.dialogUp(); }, [&] {
                        windowUpAfterCancel = rig.windowUp();
                        QTest::keyClick(&rig.window().Grid1(), Qt::Key_Escape);
                    });
                });
            });
        });
        ShowMemBuffer(rig.ctx);
        QCOMPARE(afterAction, QStringLiteral("dialog up, window up, ButtonCode 0"));
        QVERIFY2(rig.platform.messages.isEmpty(), qPrintable(rig.platform.messageTexts().join(" | ")));
        QVERIFY(windowUpAfterCancel);
        QVERIFY(!rig.windowUp());
        QCOMPARE(rig.ctx.link.TermActive, uint8_t(255));
    }

    void emptyRangeShowsOneRow()
    {
        Rig rig;
        rig.ctx.image.MemBuffer.fill(0x42);
        rig.ctx.image.MainBufStart = 0xE000;
        rig.ctx.image.MainBufEnd = 0xDFFF;
        rig.ctx.dialog.GridMode = 0;
        int rows = 0;
        rig.armed.whenReady([&] { return rig.windowUp(); }, [&] {
            rows = rig.window().Grid1().model()->rowCount();
            rig.click(rig.window(), "DoneButton");
        });
        ShowMemBuffer(rig.ctx);
        QCOMPARE(rows, 1);
        QVERIFY(std::all_of(rig.ctx.image.MemBuffer.begin(), rig.ctx.image.MemBuffer.end(),
                            [](uint8_t b) { return b == 0x42; }));
    }

    void readFileThenWriteFile()
    {
        Rig rig;
        const QString in = m_dir.filePath(QStringLiteral("in.s19"));
        QFile f(in);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(s1Record(0xC000, "HELLO, BOARD") + s1Record(0xC010, QByteArray(4, '\x7F')) + "S9030000FC\n");
        f.close();
        const QString out = m_dir.filePath(QStringLiteral("out.s19"));
        const QString unwritable = m_dir.filePath(QStringLiteral("no-such-folder/out.s19"));
        rig.platform.fileAnswers << QString() << in << out << unwritable;
        rig.ctx.image.MainBufStart = 0xE000;
        rig.ctx.image.MainBufEnd = 0xE00F;
        QStringList seen;
        rig.armed.whenReady([&] { return rig.windowUp(); }, [&] {
            rig.click(rig.window(), "RFButton");   // cancelled: the window comes back as it was
            rig.armed.whenReady([&] { return rig.platform.fileRequests.size() == 1 && rig.windowUp(); }, [&] {
                seen << rig.cell(1, 0);
                rig.click(rig.window(), "RFButton");
                rig.armed.whenReady([&] { return rig.platform.fileRequests.size() == 2 && rig.windowUp(); }, [&] {
                    seen << rig.cell(1, 0) + rig.cell(1, 19) + rig.cell(2, 0) + rig.cell(2, 4);
                    rig.click(rig.window(), "WFButton");
                    // A click while the command works is dropped, as the loop
                    // clears the value after it: close once the file is saved.
                    const auto saved = [&] { return QFile::exists(out) && !rig.ctx.windows.StatFrm1->isVisible(); };
                    rig.armed.whenReady(saved, [&] {
                        rig.click(rig.window(), "WFButton");
                        rig.armed.whenReady([&] { return rig.platform.messages.size() == 1; },
                                            [&] { rig.click(rig.window(), "DoneButton"); });
                    });
                });
            });
        });
        ShowMemBuffer(rig.ctx);
        QCOMPARE(seen, (QStringList{"E000", "C000HC0107F"}));
        QCOMPARE(rig.ctx.image.MainBufStart, 0xC000);
        QCOMPARE(rig.ctx.image.MainBufEnd, 0xC01F);   // ends on a whole row
        QFile saved(out);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray text = saved.readAll();
        QVERIFY2(text.contains("48454C4C4F2C20424F415244"), text.constData());
        QVERIFY(text.contains("7F7F7F7F"));
        // Dialogs and messages of the window's commands open over it.
        QCOMPARE(rig.platform.fileOwners.size(), 4);
        for (const QPointer<QWidget> &owner : rig.platform.fileOwners)
            QCOMPARE(owner.data(), &rig.window());
        QVERIFY2(rig.platform.messageTexts().value(0).startsWith("Cannot write " + unwritable),
                 qPrintable(rig.platform.messageTexts().join('|')));
        QCOMPARE(rig.platform.messageOwners.value(0).data(), &rig.window());
        QCOMPARE(rig.platform.dialogParent(), nullptr);   // and over the main window again after
    }

    void rangeDialog()
    {
        Rig rig;
        ImageState &image = rig.ctx.image;
        image.MemBuffer.fill(0x42);
        image.RangeStart = 0xE000;
        image.RangeEnd = 0xFFFF;
        const auto before = image;

        // Reversed range: the message, the dialog stays; then Cancel.
        QString shown;
        rig.armed.whenReady([&] { return rig.dialogUp(); }, [&] {
            Rangfrm1 &d = rangfrm1(rig.ctx);
            shown = d.Text1().text() + QLatin1Char(',') + d.Text2().text();
            // The designed twips at 96 dpi at least, in a sizable border.
            QVERIFY(d.width() >= 312 && d.height() >= 118);
            QVERIFY(d.maximumWidth() > d.width() && d.maximumHeight() > d.height());
            d.Text1().setText(QStringLiteral("F000"));
            d.Text2().setText(QStringLiteral("E000"));
            rig.click(d, "OKButton");
            rig.armed.whenReady([&] { return true; }, [&] {
                QVERIFY(rig.dialogUp());
                rig.click(rangfrm1(rig.ctx), "CancelButton");
            });
        });
        mnuRead_Click(rig.ctx);
        QCOMPARE(shown, QStringLiteral("E000,FFFF"));
        QCOMPARE(rig.platform.messageTexts().join("|"), QStringLiteral(" Start address must be LESS THAN End address "));
        QCOMPARE(rig.platform.messages.first().icon, MsgIcon::Exclamation);
        QCOMPARE(rig.platform.messageOwners.first().data(), rig.ctx.windows.Rangfrm1.data());
        QCOMPARE(image.MemBuffer, before.MemBuffer);
        QCOMPARE(image.MainBufStart, before.MainBufStart);
        QVERIFY(!rig.windowUp());
        QCOMPARE(rig.ctx.link.TermActive, uint8_t(255));
        QCOMPARE(rig.ctx.dialog.ButtonCode, 0);

        // The close box counts as Cancel; the boxes read hex as typed.
        const struct { const char *typed; int value; } texts[] = {
            {"b6", 0xB6}, {"12345", 0x1234}, {"E0G0", 0xE000}, {"", 0}, {"FFFF", 0xFFFF}};
        rig.armed.whenReady([&] { return rig.dialogUp(); }, [&] {
            for (const auto &t : texts) {
                rangfrm1(rig.ctx).Text1().setText(QString::fromLatin1(t.typed));
                QCOMPARE(image.RangeStart, t.value);
            }
            rangfrm1(rig.ctx).close();
        });
        QCOMPARE(ReadRange(rig.ctx), uint8_t(1));
        QVERIFY(!rig.dialogUp());
    }
};

QTEST_MAIN(TestMemBufWindow)
#include "tst_membufwindow.moc"
