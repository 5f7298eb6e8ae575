// Start-up and idle cost of the program, built as main() builds it, with a
// pseudo-terminal as COM1 and a throw-away settings folder.
//   bench_shell [idle seconds, default 5]
// Prints the time from entering main() to the main window's first paint and
// the CPU the idle program takes (goal: under 1% of a core).

#include "fakeplatform.h"
#include "ptypair.h"
#include "serial/seriallink.h"
#include "shell/startup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

namespace {

double cpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
        + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Notes the first paint of anything inside the main window.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(const QElapsedTimer &clock) : m_clock(clock) {}
    qint64 at = -1;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (at < 0 && event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window()->objectName() == "frmMain")
            at = m_clock.nsecsElapsed();
        return false;
    }

private:
    const QElapsedTimer &m_clock;
};

} // namespace

int main(int argc, char *argv[])
{
    QElapsedTimer clock;
    clock.start();
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int idleSeconds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const qint64 appReady = clock.nsecsElapsed();

    QTemporaryDir dir;
    holvar::test::PtyPair pty;
    if (!dir.isValid() || !pty.isValid()) {
        std::fprintf(stderr, "no temporary folder or pseudo-terminal\n");
        return 1;
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Holvar", "Holvar")
        .setValue("Ports/COM1", pty.slavePath());

    FirstPaint paint(clock);
    app.installEventFilter(&paint);
    const qint64 beforeMain = clock.nsecsElapsed();
    holvar::test::FakePlatform platform;
    holvar::AppContext ctx(platform);
    holvar::SerialLink link(ctx);
    const auto form = holvar::Main(ctx);
    const qint64 afterMain = clock.nsecsElapsed();
    QElapsedTimer paintWait;
    paintWait.start();
    while (paint.at < 0 && paintWait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    app.removeEventFilter(&paint);

    std::printf("platform: %s, port open: %s\n", qPrintable(QGuiApplication::platformName()),
                link.isOpen() ? "yes" : "no");
    std::printf("QApplication ready:      %7.1f ms\n", appReady / 1e6);
    std::printf("Main() (build, settings, port, show): %7.1f ms\n",
                (afterMain - beforeMain) / 1e6);
    std::printf("start to first paint:    %7.1f ms\n", paint.at / 1e6);

    // Idle: let start-up settle, then measure whole seconds of nothing.
    QTimer::singleShot(500, [] { QCoreApplication::exit(0); });
    app.exec();
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(idleSeconds * 1000, [] { QCoreApplication::exit(0); });
    app.exec();
    const double cpu = cpuSeconds() - cpu0;
    const double seconds = wall.nsecsElapsed() / 1e9;
    std::printf("idle over %.1f s:         %7.3f s CPU = %.2f%% of a core\n", seconds, cpu,
                100.0 * cpu / seconds);
    return 0;
}
