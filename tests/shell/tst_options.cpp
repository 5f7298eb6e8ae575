#include "fakeplatform.h"
#include "programrun.h"
#include "membuf/eepfrm.h"
#include "membuf/gridview.h"
#include "ptypair.h"
#include "serial/seriallink.h"
#include "serial/terminal.h"
#include "shell/frmoptions.h"
#include "shell/startup.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

using namespace holvar;

namespace {

const QString kPortMissing =
    QStringLiteral("COM PORT not available. Change the CommPort property to another port.");

struct Run : test::ProgramRun {
    frmOptions *dialog() { return static_cast<frmOptions *>(ctx.windows.frmOptions.data()); }

    // Opens Edit > Options as the user does and runs `act` while the modal
    // dialog is up. True when the dialog was still open after `act` (it is
    // then cancelled, so the test never hangs).
    bool inOptions(const std::function<void(frmOptions &)> &act)
    {
        bool stillOpen = false;
        QObject scope;   // `act` runs inside the dialog or not at all
        QTimer::singleShot(0, &scope, [&] {
            frmOptions *d = dialog();
            if (!d || !d->isVisible())
                return;
            act(*d);
            stillOpen = d->isVisible();
            if (stillOpen)
                d->reject();
        });
        form->findChild<QAction *>("mnuViewOptions")->trigger();
        return stillOpen;
    }

    void end()
    {
        QTimer::singleShot(0, form.get(), [this] { form->close(); });
        QCoreApplication::exec();
    }
};

using test::rawStore;

template <typename T>
T *child(QWidget &w, const char *name)
{
    T *c = w.findChild<T *>(QString::fromLatin1(name));
    if (!c)
        qFatal("no child %s", name);
    return c;
}

void click(QWidget &w, const char *button) { child<QPushButton>(w, button)->click(); }

QColor sampleBack(QWidget &d, const char *name)
{
    return child<QLineEdit>(d, name)->palette().color(QPalette::Base);
}
QColor sampleFore(QWidget &d, const char *name)
{
    return child<QLineEdit>(d, name)->palette().color(QPalette::Text);
}

// The fake's answers, with the colour each colour dialog started from.
class ColorRecorder final : public Platform {
public:
    test::FakePlatform fake;
    QList<QColor> starts;
    MsgResult messageBox(const MessageRequest &r) override { return fake.messageBox(r); }
    QString chooseFile(const FileRequest &r) override { return fake.chooseFile(r); }
    std::optional<QColor> chooseColor(const QColor &c) override
    {
        starts << c;
        return fake.chooseColor(c);
    }
    std::optional<QFont> chooseFont(const QFont &f) override { return fake.chooseFont(f); }
    void setClipboardText(const QString &t) override { fake.setClipboardText(t); }
    QString clipboardText() override { return fake.clipboardText(); }
    bool startProgram(const QString &p, const QStringList &a, const QString &w) override
    {
        return fake.startProgram(p, a, w);
    }
};

} // namespace

class TestOptions : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<test::PtyPair> m_com1;

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void init()
    {
        test::useOwnSettings(m_dir.path());
        m_com1 = std::make_unique<test::PtyPair>();
        QVERIFY(m_com1->isValid());
        rawStore().setValue("Ports/COM1", m_com1->slavePath());
    }

    void layout()
    {
        Run run;
        run.start();
        run.inOptions([](frmOptions &d) {
            QCOMPARE(d.windowTitle(), QString("Options"));
            QVERIFY(d.isModal());
            QCOMPARE(d.parentWidget()->objectName(), QString("frmMain"));
            auto *ports = child<QComboBox>(d, "PortCombo");
            QCOMPARE(ports->count(), 4);
            QCOMPARE(ports->itemText(3), QString("COM4"));
            QCOMPARE(child<QWidget>(d, "Frame1")->property("title").toString(), QString(" Colors "));
            for (const char *b : {"ForButtonT", "BackButtonT", "FontButtonT", "ForButtonM",
                                  "BackButtonM", "FontButtonM", "cmdOK", "cmdCancel"})
                QVERIFY(child<QPushButton>(d, b));
            QCOMPARE(child<QCheckBox>(d, "AutoReadM")->text(),
                     QString("Automatically read EEPROM when opening Memory Buffer window"));
            QVERIFY(d.width() >= 470 && d.height() >= 191);   // the designed twips at 96 dpi
        });
    }

    // Saved looks show in the samples; OK without changes keeps them and
    // reopens the port at 9600; the grid window is told to take its look.
    void savedLookShownAndKeptByOk()
    {
        auto store = rawStore();
        store.setValue("Settings/TermBackColor", "255");          // red
        store.setValue("Settings/TermForColor", "16776960");      // cyan
        store.setValue("Settings/MemForColor", "65280");          // green
        store.setValue("Settings/TermFontName", "DejaVu Sans Mono");
        store.setValue("Settings/TermFontSize", "10.5");
        store.setValue("Settings/MemFontName", "DejaVu Serif");
        store.setValue("Settings/MemFontSize", "12");
        Run run;
        run.start();
        QVERIFY(run.link.isOpen());
        const QWidget &grid = eepFrm(run.ctx).Grid1();
        const bool stillOpen = run.inOptions([&](frmOptions &d) {
            QCOMPARE(sampleBack(d, "TermText"), QColor(255, 0, 0));
            QCOMPARE(sampleFore(d, "TermText"), QColor(0, 255, 255));
            QCOMPARE(child<QLineEdit>(d, "TermText")->font().family(), QString("DejaVu Sans Mono"));
            QCOMPARE(child<QLineEdit>(d, "TermText")->font().pointSizeF(), 10.5);
            QCOMPARE(sampleFore(d, "MemText"), QColor(0, 255, 0));
            QCOMPARE(sampleBack(d, "MemText"), QApplication::palette().color(QPalette::Base));
            QCOMPARE(child<QLineEdit>(d, "MemText")->font().family(), QString("DejaVu Serif"));
            click(d, "cmdOK");
        });
        QVERIFY(!stillOpen);
        QVERIFY(run.fake.messages.isEmpty());
        QVERIFY(run.link.isOpen());
        QCOMPARE(m_com1->speed(), 9600);
        QCOMPARE(run.term().backColor(), QColor(255, 0, 0));
        QCOMPARE(run.term().font().pointSizeF(), 10.5);
        QCOMPARE(grid.palette().color(QPalette::Text), QColor(0, 255, 0));
        QCOMPARE(grid.font().family(), QString("DejaVu Serif"));
        QCOMPARE(run.ctx.settings.MemForColor, 0x00FF00u);
        QCOMPARE(run.ctx.settings.MemBackColor, kSysWindowBackground);
        QCOMPARE(run.ctx.settings.MemFontSize, 12.0);
    }

    // Send's pauses and the transfer speed: shown from the settings at the
    // first opening and taken by OK; what Cancel leaves waits in the dialog,
    // shows at the next opening and is taken by a later OK.
    void pausesAndSpeedWaitForOk()
    {
        rawStore().setValue("Settings/SendLineDelay", "25");
        {
            Run run;
            run.start();
            auto speed = [](frmOptions &d) { return child<QComboBox>(d, "TransferBaud"); };
            run.inOptions([&](frmOptions &d) {
                QCOMPARE(child<QSpinBox>(d, "SendCharDelay")->value(), 0);
                QCOMPARE(child<QSpinBox>(d, "SendLineDelay")->value(), 25);
                QCOMPARE(speed(d)->currentData().toInt(), 9600);
                child<QSpinBox>(d, "SendCharDelay")->setValue(3);
                click(d, "cmdOK");
            });
            QCOMPARE(run.ctx.settings.SendCharDelay, 3);
            run.inOptions([&](frmOptions &d) {
                QCOMPARE(child<QSpinBox>(d, "SendCharDelay")->value(), 3);
                child<QSpinBox>(d, "SendLineDelay")->setValue(900);
                speed(d)->setCurrentIndex(speed(d)->findData(62500));
                click(d, "cmdCancel");
            });
            QCOMPARE(run.ctx.settings.SendLineDelay, 25);
            QCOMPARE(run.ctx.settings.TransferBaud, 9600);
            run.inOptions([&](frmOptions &d) {
                QCOMPARE(child<QSpinBox>(d, "SendLineDelay")->value(), 900);
                QCOMPARE(speed(d)->currentData().toInt(), 62500);
                click(d, "cmdOK");
            });
            QCOMPARE(run.ctx.settings.SendLineDelay, 900);
            QCOMPARE(run.ctx.settings.TransferBaud, 62500);
            run.end();
        }
        QCOMPARE(rawStore().value("Settings/SendCharDelay").toString(), QString("3"));
        QCOMPARE(rawStore().value("Settings/SendLineDelay").toString(), QString("900"));
        QCOMPARE(rawStore().value("Settings/TransferBaud").toString(), QString("62500"));
    }

    // Options is offered while a board command holds the line (here the
    // memory buffer window, open): OK applies the look at once, and a new
    // port, with one message, once the command has ended.
    void newPortWaitsForTheBoardCommand()
    {
        test::PtyPair com2;
        QVERIFY(com2.isValid());
        rawStore().setValue("Ports/COM2", com2.slavePath());
        Run run;
        run.start();
        run.fake.colorAnswers.enqueue(QColor(10, 20, 30));
        QString during;
        QTimer poll;
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, &poll, [&] {
            if (!run.ctx.windows.EEPFrm || !run.ctx.windows.EEPFrm->isVisible())
                return;
            poll.stop();
            QVERIFY(run.form->findChild<QAction *>("mnuViewOptions")->isEnabled());
            const bool stillOpen = run.inOptions([&](frmOptions &d) {
                click(d, "BackButtonT");
                child<QComboBox>(d, "PortCombo")->setCurrentIndex(1);
                click(d, "cmdOK");
            });
            during = QStringLiteral("%1 %2 %3 %4")
                         .arg(stillOpen ? "dialog open" : "dialog closed", run.link.isOpen() ? "open" : "closed",
                              run.link.portPath(), run.term().backColor().name());
            click(*run.ctx.windows.EEPFrm, "DoneButton");
        });
        poll.start();
        run.form->findChild<QAction *>("mnuMemBuf")->trigger();

        QCOMPARE(during, QStringLiteral("dialog closed open %1 #0a141e").arg(m_com1->slavePath()));
        QCOMPARE(run.fake.messageTexts(),
                 QStringList{"A board command or Send is using the serial port: COM2 is opened when it ends."});
        QTRY_COMPARE(run.link.portPath(), com2.slavePath());
        QVERIFY(run.link.isOpen());
        QCOMPARE(run.ctx.link.PortIndex, QString("1"));
        QVERIFY(!run.ctx.link.PortWaiting);
        QCOMPARE(run.fake.messages.size(), 1);
        run.end();
        QCOMPARE(rawStore().value("Settings/PortSetting").toString(), QString("1"));
    }

    // A missing device: the port's message, the dialog stays open, the new
    // colours wait; another port and OK then apply them.
    void missingPortKeepsDialogOpen()
    {
        Run run;
        run.start();
        run.fake.colorAnswers.enqueue(QColor(10, 20, 30));
        bool firstStayed = false;
        const bool stillOpen = run.inOptions([&](frmOptions &d) {
            click(d, "BackButtonT");
            child<QComboBox>(d, "PortCombo")->setCurrentIndex(2);
            click(d, "cmdOK");
            firstStayed = d.isVisible();
            QCOMPARE(run.fake.messageTexts(), QStringList{kPortMissing});
            QCOMPARE(run.ctx.link.PortIndex, QString("2"));
            QVERIFY(!run.link.isOpen());
            QCOMPARE(run.term().backColor(), QColor(Qt::black));
            child<QComboBox>(d, "PortCombo")->setCurrentIndex(0);
            click(d, "cmdOK");
        });
        QVERIFY(firstStayed);
        QVERIFY(!stillOpen);
        QCOMPARE(run.ctx.link.PortIndex, QString("0"));
        QVERIFY(run.link.isOpen());
        QCOMPARE(run.term().backColor(), QColor(10, 20, 30));
    }

    // Check boxes count at once; samples and port choice survive Cancel
    // and a later OK applies them.
    void pendingChoicesSurviveCancel()
    {
        Run run;
        run.start();
        const QWidget &grid = eepFrm(run.ctx).Grid1();
        run.fake.colorAnswers.enqueue(QColor(200, 100, 0));
        run.inOptions([&](frmOptions &d) {
            child<QCheckBox>(d, "AutoReadM")->click();
            child<QCheckBox>(d, "AutoReadE")->click();
            click(d, "ForButtonM");
            click(d, "cmdCancel");
        });
        QCOMPARE(run.ctx.settings.AutoReadMem, int16_t(1));
        QCOMPARE(run.ctx.settings.AutoReadEEP, int16_t(1));
        QCOMPARE(run.ctx.settings.MemForColor, kSysWindowText);
        run.inOptions([&](frmOptions &d) {
            QCOMPARE(sampleFore(d, "MemText"), QColor(200, 100, 0));
            QVERIFY(child<QCheckBox>(d, "AutoReadM")->isChecked());
            click(d, "cmdOK");
        });
        QCOMPARE(run.ctx.settings.MemForColor, 0x0064C8u);
        QCOMPARE(grid.palette().color(QPalette::Text), QColor(200, 100, 0));
        run.end();
        QCOMPARE(rawStore().value("Settings/AutoReadMem").toString(), QString("1"));
        QCOMPARE(rawStore().value("Settings/MemForColor").toString(), QString("25800"));
    }

    // The colour dialog starts from its own last pick (black at first), not
    // from the sample; a cancelled pick gives back the colour handed in,
    // a system colour code included.
    void getColorStartsFromLastPick()
    {
        ColorRecorder platform;
        AppContext ctx(platform);
        SerialLink link(ctx);
        Terminal term(ctx);
        frmOptions d(ctx, term, nullptr);
        platform.fake.colorAnswers << QColor(255, 0, 0) << std::nullopt << QColor(0, 0, 255);
        QCOMPARE(d.GetColor(0x123456), 0x0000FFu);
        QCOMPARE(d.GetColor(kSysWindowText), kSysWindowText);
        QCOMPARE(d.GetColor(0), 0xFF0000u);
        QCOMPARE(platform.starts, (QList<QColor>{Qt::black, QColor(255, 0, 0), QColor(255, 0, 0)}));
    }

    // A font pick takes name and size, not weight or slant; a cancelled
    // pick or colour leaves the sample alone.
    void fontPickTakesNameAndSize()
    {
        Run run;
        run.start();
        QFont bold("DejaVu Serif");
        bold.setPointSizeF(14);
        bold.setBold(true);
        bold.setItalic(true);
        run.fake.fontAnswers.enqueue(bold);
        run.fake.fontAnswers.enqueue(std::nullopt);
        run.fake.colorAnswers.enqueue(std::nullopt);
        run.inOptions([&](frmOptions &d) {
            click(d, "FontButtonT");
            click(d, "FontButtonT");   // cancelled
            click(d, "ForButtonT");    // cancelled
            const QFont f = child<QLineEdit>(d, "TermText")->font();
            QCOMPARE(f.family(), QString("DejaVu Serif"));
            QCOMPARE(f.pointSizeF(), 14.0);
            QVERIFY(!f.bold());
            QVERIFY(!f.italic());
            QCOMPARE(sampleFore(d, "TermText"), QColor(0, 192, 0));
            click(d, "cmdOK");
        });
        QCOMPARE(run.term().font().family(), QString("DejaVu Serif"));
        QCOMPARE(run.term().font().pointSizeF(), 14.0);
        QVERIFY(!run.term().font().bold());
    }

    // The list shows the devices present (here a fake set); the device
    // picked for a COMn, or typed, is kept in "Ports" after OK.
    void deviceChoiceKeptInPorts()
    {
        test::PtyPair adapter;
        QVERIFY(adapter.isValid());
        const QString byId = m_dir.filePath("usb-Maker_Adapter_A1-if00-port0");
        QFile::remove(byId);
        QVERIFY(QFile::link(adapter.slavePath(), byId));
        const QList<SerialDevice> present{
            {byId, adapter.slavePath(), "USB serial adapter"},
            {"/dev/ttyS0", "/dev/ttyS0", ""},
        };
        Run run;
        run.start();
        optionsDialog(run.ctx, run.term(), run.form.get()).setDeviceLister([&] { return present; });
        run.inOptions([&](frmOptions &d) {
            auto *ports = child<QComboBox>(d, "PortCombo");
            auto *devices = child<QComboBox>(d, "DeviceCombo");
            QCOMPARE(devices->count(), 2);
            QCOMPARE(devices->itemText(0), byId);
            QVERIFY(devices->itemData(0, Qt::ToolTipRole).toString().contains("USB serial adapter"));
            QCOMPARE(devices->currentText(), m_com1->slavePath());   // COM1's own device
            ports->setCurrentIndex(3);
            devices->setEditText("/dev/ttyACM9");                 // typed
            ports->setCurrentIndex(1);
            devices->setCurrentIndex(0);                           // picked
            ports->setCurrentIndex(3);
            QCOMPARE(devices->currentText(), QString("/dev/ttyACM9"));
            ports->setCurrentIndex(1);
            QCOMPARE(devices->currentText(), byId);
            QCOMPARE(ports->itemData(1, Qt::ToolTipRole).toString(), byId);
            click(d, "cmdOK");
        });
        QVERIFY(run.fake.messages.isEmpty());
        QCOMPARE(run.ctx.link.PortIndex, QString("1"));
        QVERIFY(run.link.isOpen());
        QCOMPARE(run.link.portPath(), byId);
        run.end();
        auto store = rawStore();
        QCOMPARE(store.value("Ports/COM2").toString(), byId);
        QCOMPARE(store.value("Ports/COM4").toString(), QString("/dev/ttyACM9"));
        QCOMPARE(store.value("Ports/COM1").toString(), m_com1->slavePath());
        QCOMPARE(store.value("Settings/PortSetting").toString(), QString("1"));
    }

    void serialDevicesPresent()
    {
        QTemporaryDir dev;
        QVERIFY(dev.isValid());
        const QDir d(dev.path());
        QVERIFY(d.mkdir("by-id"));
        for (const char *node : {"ttyUSB0", "ttyS1", "ttyACM3", "tty0", "ttySx"}) {
            QFile f(d.filePath(node));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link(d.filePath("ttyUSB0"), d.filePath("by-id/usb-Maker_A-if00-port0")));
        const QList<PortReport> reports{
            {d.filePath("ttyS1"), ""},
            {d.filePath("ttyS2"), ""},                 // listed but not there
            {d.filePath("ttyUSB0"), "  USB adapter "},
            {d.filePath("ttyACM3"), "CDC modem"},
            {d.filePath("tty0"), "console"},           // not a serial line
            {d.filePath("ttySx"), ""},
        };
        const QList<SerialDevice> expected{
            {d.filePath("ttyACM3"), d.filePath("ttyACM3"), "CDC modem"},
            {d.filePath("by-id/usb-Maker_A-if00-port0"), d.filePath("ttyUSB0"), "USB adapter"},
            {d.filePath("ttyS1"), d.filePath("ttyS1"), ""},
        };
        QCOMPARE(serialDevicesFrom(reports, d.filePath("by-id")), expected);
    }

    // A system colour stored for the terminal is written back as its code,
    // whether Options is left with OK or Cancel.
    void systemColourCodeKept_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("OK") << "cmdOK";
        QTest::newRow("Cancel") << "cmdCancel";
    }
    void systemColourCodeKept()
    {
        QFETCH(QString, button);
        auto store = rawStore();
        store.setValue("Settings/TermBackColor", "-2147483643");
        store.setValue("Settings/TermForColor", "-2147483640");
        Run run;
        run.start();
        const QPalette palette = QApplication::palette();
        QCOMPARE(run.term().backColor(), palette.color(QPalette::Base));
        run.inOptions([&](frmOptions &d) {
            QCOMPARE(sampleFore(d, "TermText"), palette.color(QPalette::Text));
            click(d, button.toLatin1().constData());
        });
        run.end();
        QCOMPARE(rawStore().value("Settings/TermBackColor").toString(), QString("-2147483643"));
        QCOMPARE(rawStore().value("Settings/TermForColor").toString(), QString("-2147483640"));
    }
};

QTEST_MAIN(TestOptions)
#include "tst_options.moc"
