#include "ptypair.h"

#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

// The holvar executable itself: finds its settings under XDG_CONFIG_HOME,
// opens the device named there, and on a termination signal closes as its
// close box does (port closed, settings saved, exit status 0).
class TestProgram : public QObject {
    Q_OBJECT
private slots:
    void signalClosesAndSaves_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void signalClosesAndSaves()
    {
        QFETCH(int, signal);
        QTemporaryDir config;
        holvar::test::PtyPair pty;
        QVERIFY(config.isValid());
        QVERIFY(pty.isValid());
        const QString file = config.filePath("Holvar/Holvar.conf");
        {
            QSettings seed(file, QSettings::IniFormat);
            seed.setValue("Ports/COM2", pty.slavePath());
            seed.setValue("Settings/PortSetting", "1");
            seed.setValue("Settings/TermFontSize", "11.5");
        }
        const int speedBefore = pty.speed();

        QProcess holvar;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", config.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        holvar.setProcessEnvironment(env);
        holvar.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        holvar.start(qEnvironmentVariable("HOLVAR_BIN_DIR") + "/holvar", QStringList());
        QVERIFY2(holvar.waitForStarted(), qPrintable(holvar.errorString()));
        QVERIFY(speedBefore != 9600);
        QTRY_COMPARE_WITH_TIMEOUT(pty.speed(), 9600, 20000);   // the program has COM2 open
        QVERIFY(!QSettings(file, QSettings::IniFormat).contains("Settings/MainLeft"));

        QCOMPARE(::kill(pid_t(holvar.processId()), signal), 0);
        QVERIFY(holvar.waitForFinished(20000));
        QCOMPARE(holvar.exitStatus(), QProcess::NormalExit);
        QCOMPARE(holvar.exitCode(), 0);
        const QSettings saved(file, QSettings::IniFormat);
        QCOMPARE(saved.value("Settings/MainLeft").toString(), QString("1000"));
        QCOMPARE(saved.value("Settings/PortSetting").toString(), QString("1"));
        QCOMPARE(saved.value("Settings/TermFontSize").toString(), QString("11.5"));
    }
};

QTEST_MAIN(TestProgram)
#include "tst_program.moc"
