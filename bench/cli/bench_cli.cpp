// holvar-cli program and verify of a code image on the virtual board in real
// time, against the time the bytes need on the wire, and against that plus
// the loaders' own instruction time; and how long the program takes to start
// and end (--version).
//   bench_cli [KiB]      (default: 32)
// Needs HOLVAR_BIN_DIR (holvar-cli, hc11-vboard, KTR*.DAT) or runs from build/bench.

#include "clirun.h"
#include "vboardprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

constexpr double kByteSeconds9600 = 10.0 / 9600;   // start, 8 data, stop
constexpr double kByteSeconds1200 = 10.0 / 1200;
constexpr double kPageWriteSeconds = 0.005;        // the board's default write cycle
// 0xFF and 256 loader bytes with their echoes at 1200 baud, then the
// synchronising 0x00 and its answer at 9600.
constexpr double kLoaderWire = (1 + 2 * 256) * kByteSeconds1200 + 2 * kByteSeconds9600;
// What the loaders themselves spend beyond the wire (E cycles at 2 MHz, as
// the virtual board counts them): KTR2 loads the page, waits out the 150 us
// before the write cycle starts, polls and sums the block again, 1.27 ms a
// block; KTR4 takes 52 E from an echo's arrival to the next byte's start.
constexpr double kProgramBlockChip = 2538 * 0.5e-6;
constexpr double kReadExchangeChip = 52 * 0.5e-6;

struct Timing {
    int exitCode = -1;
    double total = 0;      // start to end of the process
    double transfer = -1;  // from the transfer's progress line to the end
    QByteArray out, err;
};

// Runs holvar-cli and notes when its progress names the transfer.
Timing runCli(const QString &cli, const QStringList &args, const QByteArray &transferLine)
{
    Timing t;
    QProcess p;
    QElapsedTimer clock;
    double transferAt = -1;
    QObject::connect(&p, &QProcess::readyReadStandardError, [&] {
        t.err += p.readAllStandardError();
        if (transferAt < 0 && t.err.contains(transferLine))
            transferAt = clock.nsecsElapsed() / 1e9;
    });
    clock.start();
    p.start(cli, args);
    p.waitForFinished(-1);   // emits readyRead while it waits
    t.total = clock.nsecsElapsed() / 1e9;
    t.err += p.readAllStandardError();
    t.out = p.readAllStandardOutput();
    t.exitCode = p.exitCode();
    t.transfer = transferAt < 0 ? -1 : t.total - transferAt;
    return t;
}

void report(const char *what, int kib, const Timing &t, double wireTransfer, double chip)
{
    const double wire = kLoaderWire + wireTransfer;
    std::printf("%-7s %2d KiB: %7.2f s in all, wire %7.2f s, ratio %.3f; transfer %7.2f s, wire %7.2f s, "
                "ratio %.3f; with the loader's own %.2f s, ratio %.3f (exit %d)\n",
                what, kib, t.total, wire, t.total / wire, t.transfer, wireTransfer,
                t.transfer / wireTransfer, chip, t.transfer / (wireTransfer + chip), t.exitCode);
    if (t.exitCode != 0)
        std::printf("        %s%s", t.out.constData(), t.err.constData());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString bin = holvar::test::holvarBinDir();
    const QString cli = bin + QStringLiteral("/holvar-cli");
    const int kib = argc > 1 ? std::clamp(QByteArray(argv[1]).toInt(), 1, 32) : 32;

    // Start-up: the whole run of --version, many times.
    std::vector<double> runs;
    for (int i = 0; i < 30; ++i) {
        QElapsedTimer clock;
        clock.start();
        QProcess p;
        p.start(cli, {QStringLiteral("--version")});
        p.waitForFinished();
        runs.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(runs.begin(), runs.end());
    std::printf("holvar-cli --version: median %.1f ms, fastest %.1f ms, slowest %.1f ms (30 runs)\n",
                runs[runs.size() / 2], runs.front(), runs.back());

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("image.s19"));
    const int bytes = kib * 1024;
    const int start = 0x10000 - bytes;
    {
        holvar::test::CodeImage image;
        QRandomGenerator random(1);
        image.put(start, image.randomBytes(random, bytes, /*blank=*/false));   // no block is blank
        image.end();
        if (!holvar::test::writeFile(file, image.file))
            return 1;
    }

    holvar::test::VBoardProcess board;
    board.setConfig(0x0C);
    if (!board.start(holvar::test::VBoardProcess::Mode::Boot, {}, /*fast=*/false)) {
        std::fprintf(stderr, "hc11-vboard did not start: %s\n", qPrintable(board.errorOutput()));
        return 1;
    }
    const QStringList base{QStringLiteral("--port"), board.linkPath(), QStringLiteral("--yes")};
    const int blocks = bytes / 64;
    std::printf("loader download on the wire: %.2f s\n", kLoaderWire);

    // Program: per block 66 bytes out and the checksum back, plus the write.
    const Timing prog = runCli(cli, base + QStringList{QStringLiteral("program"), file}, "Sending Program");
    report("program", kib, prog, blocks * (67 * kByteSeconds9600 + kPageWriteSeconds),
           blocks * kProgramBlockChip);

    // Verify: the range frame, then per block 66 bytes in, each echoed, and the 0x00.
    const Timing verify = runCli(cli, base + QStringList{QStringLiteral("verify"), file}, "Reading Data");
    report("verify", kib, verify, 4 * kByteSeconds9600 + blocks * 133 * kByteSeconds9600,
           blocks * 66 * kReadExchangeChip);
    std::printf("        %s", verify.out.constData());
    return 0;
}
