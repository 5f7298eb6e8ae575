// Every caption of every window shows whole: each visible label, button,
// check box, frame title and sample text gets at least the room its size
// hint asks, with the desktop's font and the terminal and grid faces at the
// sizes the settings allow.

#include "board/cfgfrm.h"
#include "membuf/askdialog.h"
#include "membuf/eepfrm.h"
#include "membuf/gridtools.h"
#include "membuf/rangfrm1.h"
#include "platform/progress.h"
#include "platform/settingsstore.h"
#include "platform/twips.h"
#include "programrun.h"
#include "shell/frmabout.h"
#include "shell/frmmain.h"
#include "shell/frmoptions.h"
#include "shell/helpwindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cmath>

using namespace holvar;

namespace {

QString describe(const QWidget &w, QSize need)
{
    return QStringLiteral("%1/%2 \"%3\": needs %4x%5, has %6x%7")
        .arg(w.window()->objectName(), w.objectName(), w.property("text").toString())
        .arg(need.width())
        .arg(need.height())
        .arg(w.width())
        .arg(w.height());
}

// What each visible caption of `window` lacks, one line a widget.
QStringList cutCaptions(QWidget &window)
{
    QStringList cut;
    QList<QWidget *> widgets = window.findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        if (!w->isVisible() || w->window() != &window)
            continue;
        QSize need;
        if (auto *label = qobject_cast<QLabel *>(w)) {
            if (label->text().isEmpty())
                continue;   // a picture
            need = label->wordWrap() ? QSize(0, label->heightForWidth(label->width()))
                                     : label->sizeHint();
        } else if (qobject_cast<QAbstractButton *>(w)) {
            need = w->sizeHint();
        } else if (auto *group = qobject_cast<QGroupBox *>(w)) {
            need = group->minimumSizeHint();
        } else if (auto *edit = qobject_cast<QLineEdit *>(w); edit && edit->isReadOnly()) {
            // A sample: its text in its face (a large glyph's ink may reach
            // past its advance), inside the frame, the text box's own
            // margin of 2 pixels a side, and the cursor.
            const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
            const int cursor = edit->style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, edit);
            const QFontMetricsF fm(edit->font());
            const int text = int(std::ceil(
                std::max(fm.horizontalAdvance(edit->text()), fm.boundingRect(edit->text()).right())));
            need = QSize(text + 2 * frame + 4 + cursor, edit->sizeHint().height());
        } else {
            continue;
        }
        // Room enough, and all of it inside the window, not past its edge.
        const QRect inWindow(w->mapTo(&window, QPoint(0, 0)), w->size());
        if (w->width() < need.width() || w->height() < need.height() || !window.rect().contains(inWindow))
            cut << describe(*w, need) + QStringLiteral(" at %1,%2 in %3x%4")
                                            .arg(inWindow.x())
                                            .arg(inWindow.y())
                                            .arg(window.width())
                                            .arg(window.height());
    }
    return cut;
}

template <typename T>
T *shown(const char *name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *t = qobject_cast<T *>(w); t && t->isVisible() && (!name || w->objectName() == name))
            return t;
    return nullptr;
}

} // namespace

class TestCaptions : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QFont m_desktopFont;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_desktopFont = QApplication::font();
    }
    void cleanup() { QApplication::setFont(m_desktopFont); }

    // The check itself: a caption placed in the room once designed for it
    // is seen cut, as the check box of Options was.
    void checkSeesACutCaption()
    {
        QWidget window;
        window.setObjectName("window");
        auto *box = new QCheckBox(
            "Automatically read Internal EEPROM when Internal EEPROM Utilities is selected", &window);
        box->setObjectName("AutoReadE");
        box->setGeometry(twipsToScreen(360, 1560, 6375 * 2 / 3, 195));
        auto *fits = new QPushButton("OK", &window);
        fits->setGeometry(QRect(QPoint(0, 60), fits->sizeHint()));
        window.resize(600, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QStringList cut = cutCaptions(window);
        QCOMPARE(cut.size(), 1);
        QVERIFY2(cut[0].startsWith("window/AutoReadE"), qPrintable(cut[0]));
    }

    void everyWindow_data()
    {
        QTest::addColumn<double>("desktopSize");   // 0: the desktop's own
        QTest::addColumn<double>("faceSize");      // terminal and grid faces
        QTest::newRow("designed") << 0.0 << 8.25;
        QTest::newRow("smallest faces") << 0.0 << kMinFontSize;
        QTest::newRow("largest faces") << 0.0 << kMaxFontSize;
        QTest::newRow("large desktop font") << 14.0 << 8.25;
    }

    void everyWindow()
    {
        QFETCH(double, desktopSize);
        QFETCH(double, faceSize);
        if (desktopSize > 0) {
            QFont f = m_desktopFont;
            f.setPointSizeF(desktopSize);
            QApplication::setFont(f);
        }
        test::useOwnSettings(m_dir.path());
        QSettings store = test::rawStore();
        store.setValue("Settings/TermFontSize", decimalText(faceSize));
        store.setValue("Settings/MemFontSize", decimalText(faceSize));
        store.sync();

        test::ProgramRun run;
        run.ctx.ProgramFolder = qEnvironmentVariable("HOLVAR_BIN_DIR");
        run.start();
        QCOMPARE(run.ctx.settings.MemFontSize, faceSize);
        QStringList cut;
        const auto look = [&](QWidget *w) {
            QVERIFY(w);
            QVERIFY(QTest::qWaitForWindowExposed(w));
            cut << cutCaptions(*w);
        };
        look(run.form.get());

        frmOptions &options = optionsDialog(run.ctx, run.term(), run.form.get());
        QObject scope;   // the look runs inside the dialog or not at all
        QTimer::singleShot(0, &scope, [&] {
            look(&options);
            options.cmdCancel_Click();
        });
        options.showModal();

        run.form->mnuHelpAbout_Click();
        look(shown<frmAbout>(nullptr));

        EEPFrm &buffer = eepFrm(run.ctx);
        buffer.DrawGrid1(33);   // as the EEPROM utilities open it: the narrowest grid
        buffer.showModeless();
        look(&buffer);
        buffer.tools().goTo();
        look(shown<AskDialog>("GoToDialog"));
        shown<AskDialog>("GoToDialog")->reject();
        buffer.tools().find();
        look(shown<AskDialog>("FindDialog"));
        shown<AskDialog>("FindDialog")->reject();

        Rangfrm1 &range = rangfrm1(run.ctx);
        range.UpdateReadStart();
        range.UpdateReadEnd();
        range.show();
        look(&range);

        CfgFrm &config = cfgFrm(run.ctx);
        config.show();
        look(&config);

        ShowProgress(run.ctx, 16, 0xE000, 0xFFFF, QStringLiteral("Erasing Internal EEPROM... "), 0);
        look(progressWindow(run.ctx));

        run.form->mnuHelpSearch_Click();
        look(run.form->findChild<HelpWindow *>());

        QVERIFY2(cut.isEmpty(), qPrintable(cut.join('\n')));
    }
};

QTEST_MAIN(TestCaptions)
#include "tst_captions.moc"
