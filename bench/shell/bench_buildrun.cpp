// Build and Run on a real-time virtual board: from F5 on a saved change of
// the example to its greeting in the terminal (goal: at most 2 s at 125000
// baud), through the program's real main window.
//   bench_buildrun [runs, default 5] [baud, default 125000]
// Prints each run's time to the greeting and the result line with its
// stages (assemble, program, start).

#include "bindir.h"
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
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int baud = argc > 2 ? atoi(argv[2]) : 125000;
    const QString bin = holvar::test::holvarBinDir();

    QTemporaryDir dir;
    QFile example(bin + "/examples/echo.asm");
    if (!dir.isValid() || !example.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no temporary folder, or no %s (build the firmware_examples target)\n",
                     qPrintable(example.fileName()));
        return 1;
    }
    const QByteArray source = example.readAll();
    const QString src = dir.filePath("echo.asm");

    holvar::test::VBoardProcess board;
    if (!board.start(holvar::test::VBoardProcess::Mode::Boot, {}, false)) {   // real time
        std::fprintf(stderr, "hc11-vboard: %s\n", qPrintable(board.errorOutput()));
        return 1;
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    {
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Holvar", "Holvar");
        store.setValue("Ports/COM1", board.linkPath());
        store.setValue("Settings/TransferBaud", baud);
        store.setValue("Settings/BuildRunSource", src);
    }
    holvar::test::FakePlatform platform;
    holvar::AppContext ctx(platform);
    ctx.ProgramFolder = bin;
    holvar::SerialLink link(ctx);
    const auto form = holvar::Main(ctx);
    QAction *buildRun = form->findChild<QAction *>("mnuBuildRun");
    auto *result = form->findChild<QLabel *>("lblBuildResult");

    std::printf("virtual board in real time, %d baud; from F5 on a saved change to the greeting\n", baud);
    std::vector<double> times;
    for (int run = 1; run <= runs; ++run) {
        const QByteArray greeting = "Build " + QByteArray::number(run) + " says hello.";
        QByteArray changed = source;
        changed.replace("Hello from the 68HC11. Type something:", greeting);
        QFile out(src);
        if (!out.open(QIODevice::WriteOnly) || out.write(changed) != changed.size())
            return 1;
        out.close();

        QElapsedTimer clock;
        qint64 shownNs = -1;
        const QString wanted = QString::fromLatin1(greeting) + "\r\n";
        auto seen = QObject::connect(&form->Term(), &QPlainTextEdit::textChanged, [&] {
            if (shownNs < 0 && form->Term().termText().endsWith(wanted))
                shownNs = clock.nsecsElapsed();
        });
        clock.start();
        buildRun->trigger();
        QElapsedTimer limit;
        limit.start();
        while (shownNs < 0 && limit.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QObject::disconnect(seen);
        if (shownNs < 0) {
            std::printf("run %d: no greeting within 10 s; %s\n", run, qPrintable(result->text()));
            return 1;
        }
        times.push_back(shownNs / 1e6);
        std::printf("run %d: greeting after %7.1f ms   %s\n", run, shownNs / 1e6, qPrintable(result->text()));
    }
    std::sort(times.begin(), times.end());
    std::printf("median %.1f ms, best %.1f ms, worst %.1f ms (goal: at most 2000 ms)\n", times[times.size() / 2],
                times.front(), times.back());
    return 0;
}
