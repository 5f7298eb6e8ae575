// The Debug Board window on a real-time virtual board running the example,
// through the program's real windows:
//   - a step's round trip: F11 pressed in the window until the window shows
//     the new PC (goal: at most 50 ms), median of 20;
//   - the window's CPU use while the program runs: this process's CPU time
//     over a few seconds with the window open, attached and its RAM view on
//     show, minus the same without the window (goal: under 5 % of a core);
//     and with the register block on show, whose timer counts.
//   bench_debugwindow [seconds, default 5]

#include "bindir.h"
#include "debug/debugsession.h"
#include "debug/frmdebug.h"
#include "fakeplatform.h"
#include "serial/seriallink.h"
#include "serial/terminal.h"
#include "shell/startup.h"
#include "vboardprocess.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

// Runs the event loop until `done` or `ms` pass; false on the time-out.
// It sleeps between events (a tick wakes it to look), so the process's CPU
// time is what the program itself spends.
template <typename Done>
bool runUntil(Done done, int ms)
{
    QElapsedTimer limit;
    limit.start();
    QTimer tick;
    tick.start(10);
    while (!done()) {
        if (limit.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The share of one core this process used over `seconds` of its event loop.
double cpuShare(int seconds)
{
    QElapsedTimer wall;
    wall.start();
    const double before = cpuSeconds();
    runUntil([] { return false; }, seconds * 1000);
    return (cpuSeconds() - before) / (double(wall.nsecsElapsed()) / 1e9);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString bin = holvar::test::holvarBinDir();

    QTemporaryDir dir;
    QFile example(bin + "/examples/echo.asm");
    if (!dir.isValid() || !example.open(QIODevice::ReadOnly) || !QFile::copy(example.fileName(), dir.filePath("echo.asm"))) {
        std::fprintf(stderr, "no temporary folder, or no %s (build the firmware_examples target)\n",
                     qPrintable(example.fileName()));
        return 1;
    }
    holvar::test::VBoardProcess board;
    if (!board.start(holvar::test::VBoardProcess::Mode::Boot, {}, false)) {   // real time
        std::fprintf(stderr, "hc11-vboard: %s\n", qPrintable(board.errorOutput()));
        return 1;
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    {
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Holvar", "Holvar");
        store.setValue("Ports/COM1", board.linkPath());
        store.setValue("Settings/TransferBaud", 125000);
        store.setValue("Settings/BuildRunSource", dir.filePath("echo.asm"));
    }
    holvar::test::FakePlatform platform;
    holvar::AppContext ctx(platform);
    ctx.ProgramFolder = bin;
    holvar::SerialLink link(ctx);
    const auto form = holvar::Main(ctx);

    form->findChild<QAction *>("mnuBuildRun")->trigger();
    if (!runUntil([&] { return form->Term().termText().endsWith("Type something:\r\n"); }, 10000)) {
        std::fprintf(stderr, "the example did not greet\n");
        return 1;
    }

    std::printf("virtual board in real time, running the example\n");
    const double without = cpuShare(seconds);

    form->findChild<QAction *>("mnuDebugBoard")->trigger();
    holvar::frmDebug *window = form->debugWindow();
    QAction *resume = window ? window->findChild<QAction *>("actContinue") : nullptr;
    if (!window || !runUntil([&] { return window->session().halted() && resume->isEnabled(); }, 10000)) {
        std::fprintf(stderr, "the window did not attach: %s\n",
                     window ? qPrintable(window->findChild<QLabel *>("debugStatus")->text()) : "no window");
        return 1;
    }
    holvar::DebugSession &session = window->session();
    window->findChild<QTabWidget *>("memoryTabs")->setCurrentIndex(0);   // RAM
    resume->trigger();
    if (!runUntil([&] { return session.state() == holvar::DebugSession::State::Running; }, 5000)) {
        std::fprintf(stderr, "the program did not run on\n");
        return 1;
    }
    int changes = 0;
    const auto counting = QObject::connect(&session, &holvar::DebugSession::changed, [&] { ++changes; });
    const double with = cpuShare(seconds);
    QObject::disconnect(counting);
    std::printf("the session told %d changes in %d s\n", changes, seconds);
    std::printf("CPU of this process over %d s: %.2f %% of a core without the window, %.2f %% with it "
                "(RAM view on show)\n",
                seconds, without * 100, with * 100);
    std::printf("the window's share: %.2f %% of a core (goal: under 5 %%)\n", (with - without) * 100);
    // The register block changes at every look (TCNT counts): every update repaints.
    window->findChild<QTabWidget *>("memoryTabs")->setCurrentIndex(1);
    const double block = cpuShare(seconds);
    std::printf("with the register block on show instead: %.2f %% of a core, the window's share %.2f %%\n",
                block * 100, (block - without) * 100);

    window->findChild<QAction *>("actHalt")->trigger();
    QAction *step = window->findChild<QAction *>("actStep");
    if (!runUntil([&] { return session.halted() && step->isEnabled(); }, 5000)) {
        std::fprintf(stderr, "the program did not halt\n");
        return 1;
    }
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window)) {
        std::fprintf(stderr, "the window did not become active\n");
        return 1;
    }
    auto *regView = window->findChild<QTableWidget *>("regView");
    const auto shownPc = [&] { return regView->item(6, 0) ? regView->item(6, 0)->text() : QString(); };
    int stops = 0;
    QObject::connect(&session, &holvar::DebugSession::stopped, [&] { ++stops; });
    std::vector<double> times;
    for (int i = 0; i < 20; ++i) {
        const int before = stops;
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(window, Qt::Key_F11);
        const bool shown = runUntil(
            [&] {
                return stops > before
                    && shownPc() == QStringLiteral("%1").arg(session.registers().pc, 4, 16, QChar('0')).toUpper();
            },
            5000);
        if (!shown) {
            std::printf("step %d: no new PC within 5 s\n", i + 1);
            return 1;
        }
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::printf("step round trip (F11 to the new PC shown), 20 steps: median %.2f ms, best %.2f ms, worst %.2f ms "
                "(goal: at most 50 ms)\n",
                times[times.size() / 2], times.front(), times.back());
    window->close();
    return 0;
}
