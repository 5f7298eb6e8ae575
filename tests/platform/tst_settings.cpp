#include "platform/settingsstore.h"

#include <QFile>
#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace holvar;

// The store on its own: conversions, defaults and range checks, and the text
// that lands in the file.
class TestSettings : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    QString fileText() const
    {
        QFile f(SettingsStore().fileName());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    static void storeRaw(const QString &key, const QString &value)
    {
        QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "Holvar", "Holvar");
        raw.setValue(key, value);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
        QCOMPARE(SettingsStore().fileName(), m_dir.filePath("Holvar/Holvar.conf"));
    }

    void init()
    {
        QFile::remove(SettingsStore().fileName());
        QLocale::setDefault(QLocale::c());
    }

    void firstStartGivesDefaults()
    {
        const Settings s = SettingsStore().read();
        QCOMPARE(s, Settings());
        QCOMPARE(s.Main, (Placement{1000, 1000, 6500, 6500}));
        QCOMPARE(s.MemBackColor, 0x80000005u);
        QCOMPARE(s.Ports[0], QString("/dev/ttyS0"));
    }

    void everyValueRoundTrips()
    {
        Settings s;
        s.Main = {-120, 33.5f, 9000, 7215};
        s.EEP = {15, 30, 4500, 3000};
        s.PortSetting = "2";
        s.MainBufStart = 0x100;
        s.MainBufEnd = 0x1FF;
        s.AutoReadMem = 1;
        s.AutoReadEEP = 1;
        s.RangeStart = "0";
        s.RangeEnd = "4095";
        s.TermBackColor = kSysWindowBackground;
        s.TermForColor = 0xFFFFFF;
        s.MemBackColor = 0x123456;
        s.MemForColor = kSysWindowText;
        s.TermFontName = "DejaVu Sans Mono";
        s.TermFontSize = 10.5;
        s.MemFontName = "Liberation Sans";
        s.MemFontSize = 12;
        s.Ports[0] = "/tmp/vboard0";
        s.SendCharDelay = 2;
        s.SendLineDelay = 60000;
        s.BuildRunSource = "/home/dev/my src, v2/echo.asm";
        s.BuildRunClear = 1;
        s.EditorCommand = "code -g \"{file}\":{line}";
        folderFor(s, FileKind::SRecords) = "/home/dev/code";
        folderFor(s, FileKind::Sent) = "/tmp/with space";
        {
            SettingsStore store;
            store.write(s, true);
            store.writeEEPPlacement(s.EEP);
        }
        QCOMPARE(SettingsStore().read(), s);
        const QString text = fileText();
        QVERIFY2(!text.contains("@Variant"), qPrintable(text));
        QVERIFY(text.contains("TermFontSize=10.5\n"));
        QVERIFY(text.contains("TermBackColor=-2147483643\n"));
        QVERIFY(text.contains("MainTop=33.5\n"));
        QVERIFY(text.contains("[Ports]\nCOM1=/tmp/vboard0\n"));
        QVERIFY2(text.contains("[Folders]\n"), qPrintable(text));
        QVERIFY(text.contains("SendLineDelay=60000\n"));
    }

    // Minimised: the placement stays as stored, everything else is written.
    void withoutPlacementKeepsStoredOne()
    {
        Settings first;
        first.Main = {150, 300, 4500, 6000};
        SettingsStore().write(first, true);
        Settings second;
        second.Main = {0, 0, 15, 15};
        second.PortSetting = "3";
        SettingsStore().write(second, false);
        const Settings back = SettingsStore().read();
        QCOMPARE(back.Main, first.Main);
        QCOMPARE(back.PortSetting, QString("3"));
    }

    // The fractional size is written with the user's decimal separator and
    // read back whichever separator the file holds.
    void fractionalFontSize_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("written");
        QTest::newRow("point") << QLocale::c() << "10.5";
        QTest::newRow("comma") << QLocale(QLocale::German, QLocale::Germany) << "\"10,5\"";
    }
    void fractionalFontSize()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, written);
        QLocale::setDefault(locale);
        Settings s;
        s.TermFontSize = 10.5;
        s.Main.Width = 12345.5f;
        SettingsStore().write(s, true);
        QVERIFY2(fileText().contains("TermFontSize=" + written + "\n"), qPrintable(fileText()));
        QCOMPARE(SettingsStore().read().TermFontSize, 10.5);
        QCOMPARE(SettingsStore().read().Main.Width, 12345.5f);
        QLocale::setDefault(QLocale::c());
        QCOMPARE(SettingsStore().read().TermFontSize, 10.5);
    }

    // A stored text goes through read and write; what comes out is the
    // converted value, or the key's default when the text makes no sense.
    void storedValueChecked_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("rewritten");
        QTest::newRow("left text") << "MainLeft" << "abc" << "1000";
        QTest::newRow("left negative") << "MainLeft" << "-600" << "-600";
        QTest::newRow("left spaces") << "MainTop" << " 1500 " << "1500";
        QTest::newRow("width zero") << "MainWidth" << "0" << "6500";
        QTest::newRow("width huge") << "MainHeight" << "1e40" << "6500";
        QTest::newRow("width nan") << "MainWidth" << "nan" << "6500";
        QTest::newRow("port 2") << "PortSetting" << "2" << "2";
        QTest::newRow("port 4") << "PortSetting" << "4" << "0";
        QTest::newRow("port -1") << "PortSetting" << "-1" << "0";
        QTest::newRow("port text") << "PortSetting" << "COM2" << "0";
        QTest::newRow("buf start high") << "MainBufStart" << "65536" << "57344";
        QTest::newRow("buf start above end") << "MainBufStart" << "65535" << "65535";
        QTest::newRow("buf start hex") << "MainBufStart" << "0xE000" << "57344";
        QTest::newRow("auto read 2") << "AutoReadMem" << "2" << "0";
        QTest::newRow("auto read 1") << "AutoReadEEP" << "1" << "1";
        QTest::newRow("assemble message on") << "AssembleMessage" << "1" << "1";
        QTest::newRow("assemble message 2") << "AssembleMessage" << "2" << "0";
        QTest::newRow("transfer 125000") << "TransferBaud" << "125000" << "125000";
        QTest::newRow("transfer 31250") << "TransferBaud" << "31250" << "31250";
        QTest::newRow("transfer not offered") << "TransferBaud" << "19200" << "9600";
        QTest::newRow("transfer text") << "TransferBaud" << "fast" << "9600";
        QTest::newRow("range start 0") << "RangeStart" << "0" << "0";
        QTest::newRow("range fraction") << "RangeEnd" << "100.5" << "65535";
        QTest::newRow("colour too big") << "TermForColor" << "16777216" << "49152";
        QTest::newRow("colour negative") << "TermBackColor" << "-5" << "0";
        QTest::newRow("colour system unsigned") << "MemBackColor" << "2147483653" << "-2147483643";
        QTest::newRow("colour other system") << "MemForColor" << "-2147483647" << "-2147483640";
        QTest::newRow("font name empty") << "TermFontName" << "  " << "Courier New";
        QTest::newRow("font size zero") << "MemFontSize" << "0" << "8.25";
        QTest::newRow("font size text") << "TermFontSize" << "big" << "8.25";
        QTest::newRow("font size largest") << "TermFontSize" << "72" << "72";
        QTest::newRow("font size too large") << "MemFontSize" << "73" << "8.25";
        QTest::newRow("char pause") << "SendCharDelay" << "5" << "5";
        QTest::newRow("char pause negative") << "SendCharDelay" << "-1" << "0";
        QTest::newRow("line pause over a minute") << "SendLineDelay" << "60001" << "0";
    }
    void storedValueChecked()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, rewritten);
        storeRaw("Settings/" + key, stored);
        SettingsStore().write(SettingsStore().read(), true);
        QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "Holvar", "Holvar");
        QCOMPARE(raw.value("Settings/" + key).toString(), rewritten);
    }

    // A start above the end would give a negative span: both fall back.
    void reversedRangeFallsBack()
    {
        storeRaw("Settings/RangeStart", "4096");
        storeRaw("Settings/RangeEnd", "4095");
        storeRaw("Settings/MainBufStart", "0");
        storeRaw("Settings/MainBufEnd", "100");
        const Settings s = SettingsStore().read();
        QCOMPARE(s.RangeStart, QString("57344"));
        QCOMPARE(s.RangeEnd, QString("65535"));
        QCOMPARE(s.MainBufStart, 0);
        QCOMPARE(s.MainBufEnd, 100);
    }

    void colorCodes()
    {
        QPalette palette;
        palette.setColor(QPalette::Base, Qt::yellow);
        palette.setColor(QPalette::Text, Qt::blue);
        QCOMPARE(colorFromCode(kSysWindowBackground, palette), QColor(Qt::yellow));
        QCOMPARE(colorFromCode(kSysWindowText, palette), QColor(Qt::blue));
        QCOMPARE(colorFromCode(0xC000, palette), QColor(0, 192, 0));
        QCOMPARE(colorCode(QColor(1, 2, 3)), 0x030201u);
    }
};

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
