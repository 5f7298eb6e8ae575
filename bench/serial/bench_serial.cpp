// Received data drained from a pseudo-terminal into the ring and the
// terminal: throughput of a flood, and the CPU a steady stream costs.
//   bench_serial [flood MiB] [paced seconds]

#include "fakeplatform.h"
#include "ptypair.h"
#include "serial/seriallink.h"
#include "serial/terminal.h"
#include "state/appcontext.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <ctime>

using namespace holvar;

namespace {
double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Runs the event loop for `seconds`; the UI thread's CPU over that time.
double uiCpuPercent(int seconds)
{
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = threadCpuSeconds();
    while (wall.elapsed() < seconds * 1000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return 100.0 * (threadCpuSeconds() - cpu0) / (double(wall.elapsed()) / 1000.0);
}

struct Rig {
    Rig()
    {
        ctx.link.PortPaths[0] = pty.slavePath();
        link.configurePort();
        ctx.link.TermActive = 255;
        link.setTerminalSink([this](const QString &s) {
            shown += s.size();
            if (withTerminal)
                term.DisplayTermText(s);
        });
    }
    test::PtyPair pty;
    test::FakePlatform platform;
    AppContext ctx{platform};
    SerialLink link{ctx};
    Terminal term{ctx};
    qint64 shown = 0;
    bool withTerminal = true;
};

const QByteArray kLine("0123456789 The quick brown fox jumps\b\b\b\bover the lazy dog\r\n");

void flood(qint64 megabytes, bool withTerminal)
{
    Rig rig;
    rig.withTerminal = withTerminal;
    if (rig.link.OpenPort("9600") != 0)
        return;
    rig.term.show();
    const qint64 total = megabytes * 1024 * 1024 / kLine.size() * kLine.size();
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = threadCpuSeconds();
    rig.pty.startFlood(kLine, total);
    while (rig.shown < total)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const double cpu = threadCpuSeconds() - cpu0;
    rig.pty.waitFlood();
    const double mib = double(total) / (1024.0 * 1024.0);
    std::printf("flood into ring%s: %.1f MiB in %.2f s = %.1f MiB/s; UI thread CPU %.2f s "
                "(%.0f ms per MiB); terminal holds %lld characters\n",
                withTerminal ? " and terminal" : " only", mib, seconds, mib / seconds, cpu, cpu * 1000.0 / mib,
                static_cast<long long>(rig.term.termText().size()));
}

// A board printing without pause at 115200 baud: what does it cost?
void paced(int seconds)
{
    Rig rig;
    if (rig.link.OpenPort("9600") != 0)
        return;
    rig.term.show();
    constexpr int kBytesPerSecond = 11520;
    constexpr int kTickMs = 10;
    QByteArray pending;
    QTimer feeder;
    feeder.setTimerType(Qt::PreciseTimer);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        while (pending.size() < kBytesPerSecond * kTickMs / 1000)
            pending += kLine;
        const int n = kBytesPerSecond * kTickMs / 1000;
        rig.pty.write(pending.left(n));
        pending.remove(0, n);
    });
    feeder.start(kTickMs);
    const double percent = uiCpuPercent(seconds);
    std::printf("paced: %d B/s for %d s: UI thread CPU %.1f%% of a core "
                "(feeding the pty included), %lld characters shown\n",
                kBytesPerSecond, seconds, percent, static_cast<long long>(rig.shown));
}

void idle(int seconds)
{
    Rig rig;
    if (rig.link.OpenPort("9600") != 0)
        return;
    std::printf("idle: port open, Timer1 ticking, %d s: UI thread CPU %.2f%% of a core\n",
                seconds, uiCpuPercent(seconds));
}
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 32;
    const int secs = argc > 2 ? QByteArray(argv[2]).toInt() : 5;
    flood(mib > 0 ? mib : 32, false);
    flood(mib > 0 ? mib : 32, true);
    paced(secs > 0 ? secs : 5);
    idle(secs > 0 ? secs : 5);
    return 0;
}
