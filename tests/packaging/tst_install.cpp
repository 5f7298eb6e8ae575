// Holvar installed as a user would install it: the tree `cmake --install`
// lays out under a fresh prefix starts, finds its loaders in its data
// folder and programs the virtual board with them; the .deb holds the same.

#include "boardrig.h"
#include "board/codememory.h"
#include "vboardprocess.h"

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace holvar;
using namespace holvar::test;

namespace {

const QString kBin = QStringLiteral(HOLVAR_BINDIR);
const QString kData = QStringLiteral(HOLVAR_DATAROOT) + QStringLiteral("/holvar");

// Every file the installed tree must hold, relative to the prefix.
QStringList expectedFiles()
{
    QStringList files{kBin + QStringLiteral("/holvar"), kBin + QStringLiteral("/hc11-vboard"),
                      kData + QStringLiteral("/examples/echo.s19"), kData + QStringLiteral("/examples/echo.asm"),
                      kData + QStringLiteral("/examples/hc11.inc"), kData + QStringLiteral("/examples/rom.ld"),
                      QStringLiteral(HOLVAR_DATAROOT "/applications/holvar.desktop"),
                      QStringLiteral(HOLVAR_DATAROOT "/icons/hicolor/scalable/apps/holvar.svg")};
    for (int n = 1; n <= 4; ++n)
        files << kData + QStringLiteral("/KTR%1.DAT").arg(n);
    for (const QString &size : QStringLiteral(HOLVAR_ICON_SIZES).split(QLatin1Char(','), Qt::SkipEmptyParts))
        files << QStringLiteral(HOLVAR_DATAROOT "/icons/hicolor/%1x%1/apps/holvar.png").arg(size);
    for (const QString &f : QStringLiteral(HOLVAR_SHIPPED).split(QLatin1Char(','), Qt::SkipEmptyParts))
        files << kData + QLatin1Char('/') + f;
    return files;
}

// Runs a program to its end; its output, or a failure naming it.
bool run(const QString &program, const QStringList &args, QByteArray &out, int timeoutMs = 120000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ok = p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    out = p.readAll();
    if (!ok)
        out.prepend((program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(" failed:\n")).toUtf8());
    return ok;
}

} // namespace

class TestInstall : public QObject {
    Q_OBJECT

    QTemporaryDir m_prefix;
    QString m_oldBinDir = qEnvironmentVariable("HOLVAR_BIN_DIR");

    QString installed(const QString &relative) const { return QDir(m_prefix.path()).filePath(relative); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_prefix.isValid());
        QByteArray out;
        QVERIFY2(run(QStringLiteral(HOLVAR_CMAKE),
                     {QStringLiteral("--install"), QStringLiteral(HOLVAR_BUILD_DIR), QStringLiteral("--prefix"),
                      m_prefix.path()},
                     out),
                 out.constData());
    }

    void cleanup() { qputenv("HOLVAR_BIN_DIR", m_oldBinDir.toLocal8Bit()); }

    void layout()
    {
        for (const QString &f : expectedFiles())
            QVERIFY2(QFileInfo::exists(installed(f)), qPrintable(f));
        // Nothing to find beside the program: the lookup has to reach the data folder.
        QVERIFY(!QFileInfo::exists(installed(kBin + QStringLiteral("/KTR1.DAT"))));
        QVERIFY(QFileInfo(installed(kBin + QStringLiteral("/holvar"))).isExecutable());
        QByteArray out;
        QVERIFY2(run(QStringLiteral("desktop-file-validate"),
                     {installed(QStringLiteral(HOLVAR_DATAROOT "/applications/holvar.desktop"))}, out),
                 out.constData());
    }

    // The installed program comes up and opens its port on the installed
    // board, and ends cleanly when told to.
    void installedProgramStarts()
    {
        qputenv("HOLVAR_BIN_DIR", installed(kBin).toLocal8Bit());
        VBoardProcess board;
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        QTemporaryDir config;
        {
            QSettings settings(config.filePath(QStringLiteral("Holvar/Holvar.conf")), QSettings::IniFormat);
            settings.setValue(QStringLiteral("Ports/COM1"), board.linkPath());
            settings.setValue(QStringLiteral("Settings/PortSetting"), 0);
        }
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(installed(kBin + QStringLiteral("/holvar")), {});
        QVERIFY(program.waitForStarted(10000));
        const auto pcBaud = [&board] {
            if (!board.command(QStringLiteral("status")))
                return QString();
            const QString line = board.waitForLine(QStringLiteral("status "));
            const qsizetype at = line.indexOf(QLatin1String("pc_baud="));
            return at < 0 ? QString() : line.mid(at + 8).section(QLatin1Char(' '), 0, 0);
        };
        QTRY_COMPARE_WITH_TIMEOUT(pcBaud(), QStringLiteral("9600"), 20000);
        program.terminate();
        QVERIFY(program.waitForFinished(20000));
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
                 program.readAll().constData());
    }

    // The board command with the installed loaders and the installed example.
    void programsTheBoard()
    {
        qputenv("HOLVAR_BIN_DIR", installed(kBin).toLocal8Bit());
        VBoardProcess board;
        QVERIFY2(board.start(), qPrintable(board.errorOutput()));
        BoardRig rig(board.linkPath(), installed(kBin));
        rig.ctx.link.TimeoutTicks = kPatientTimeoutTicks;
        rig.platform.fileAnswers.enqueue(installed(kData + QStringLiteral("/examples/echo.s19")));
        mnuProgram_Click(rig.ctx);
        QVERIFY2(rig.messagesAfterPrompt().startsWith(QLatin1String(" Code memory programing complete and verified OK")),
                 qPrintable(rig.messagesAfterPrompt()));
        QCOMPARE(board.stats().value(QStringLiteral("boot_downloads")), 1u);
    }

    // The installed script assembles a copy of the installed example, finding
    // its include file in the installed examples folder: the same S-records
    // as the installed echo.s19.
    void installedExampleAssembles()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString examples = installed(kData + QStringLiteral("/examples"));
        QVERIFY(QFile::copy(examples + QStringLiteral("/echo.asm"), work.filePath(QStringLiteral("echo.asm"))));
        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));   // the log alone, no terminal window
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        script.setProcessEnvironment(env);
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(QStringLiteral("/bin/sh"), {installed(kData + QStringLiteral("/do_asm.bat")), installed(kBin),
                                                 QString(), work.path(), QStringLiteral("echo"), QStringLiteral("asm")});
        QVERIFY(script.waitForFinished(60000));
        QFile log(work.filePath(QStringLiteral("echo.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logText = log.readAll();
        QVERIFY2(script.exitCode() == 0 && logText.contains("exit status 0"), logText.constData());
        const auto records = [](const QString &path) {
            QFile f(path);
            QList<QByteArray> lines;
            if (f.open(QIODevice::ReadOnly))
                for (const QByteArray &line : f.readAll().split('\n'))
                    if (!line.trimmed().isEmpty() && !line.startsWith("S0"))   // S0 names the file
                        lines << line.trimmed();
            return lines;
        };
        const QList<QByteArray> built = records(work.filePath(QStringLiteral("echo.s19")));
        QVERIFY(!built.isEmpty());
        QCOMPARE(built, records(examples + QStringLiteral("/echo.s19")));
    }

    // The package holds the installed tree under the configured prefix, and
    // depends on the Qt libraries the programs link.
    void debianPackage()
    {
        QTemporaryDir out;
        QByteArray log;
        QVERIFY2(run(QStringLiteral(HOLVAR_CPACK),
                     {QStringLiteral("--config"), QStringLiteral(HOLVAR_BUILD_DIR "/CPackConfig.cmake"),
                      QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), out.path()},
                     log),
                 log.constData());
        const QStringList debs = QDir(out.path()).entryList({QStringLiteral("holvar_*.deb")});
        QCOMPARE(debs.size(), 1);
        const QString deb = QDir(out.path()).filePath(debs.first());
        QByteArray listing;
        QVERIFY2(run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), deb}, listing), listing.constData());
        QStringList paths;
        for (const QByteArray &line : listing.split('\n'))
            if (!line.isEmpty())
                paths << QString::fromUtf8(line.split(' ').last());
        for (const QString &f : expectedFiles()) {
            const QString path = QStringLiteral(".") + QDir::cleanPath(QStringLiteral(HOLVAR_PREFIX "/") + f);
            QVERIFY2(paths.contains(path), qPrintable(path));
        }
        QByteArray depends;
        QVERIFY2(run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), deb, QStringLiteral("Depends")}, depends),
                 depends.constData());
        QVERIFY2(depends.contains("libqt6widgets6") && depends.contains("libqt6serialport6"), depends.constData());
    }
};

QTEST_MAIN(TestInstall)
#include "tst_install.moc"
