// The fast line against the standard one: holvar-cli program, verify and
// program --verify of 32 KiB on a real-time virtual board at 125000 baud,
// beside the same at 9600; each against its own limit (the wire at the
// speed, plus the page writes the wire does not hide). Then how the fast
// line ends on a poor line, over seeded runs, and a verify through a USB
// adapter's latency. And the develop loop's step: a 2 KiB program with one
// page changed, programmed again at 125000 baud, the loader's download
// included (its goal: at most a second), with a 5 and a 10 ms write cycle.
//   bench_fastline [--no-standard]   (skips the 9600 runs, two minutes)
// Needs HOLVAR_BIN_DIR (holvar-cli, hc11-vboard, KTR*.DAT) or runs from build/bench.

#include "clirun.h"
#include "vboardprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

using holvar::test::VBoardProcess;
using holvar::test::runCli;

constexpr double kPageWriteSeconds = 0.005; // the board's default write cycle
constexpr int kBlock = 64;

double byteSeconds(int baud) { return 10.0 / baud; }

// The fast loader's download: 0xFF and its first 256 bytes, echoed, at
// 7812.5 baud; the speed byte and its echo; then at the speed 0x55, the
// chip report (7 bytes), the second stage in its frame and its answer (5).
double fastStartWire(int baud)
{
    const qint64 stage2 = QFileInfo(holvar::test::holvarBinDir() + QStringLiteral("/KTR5.DAT")).size() - 256;
    return 2 * 257 * byteSeconds(7812) + 2 * byteSeconds(7812) + (1 + 7 + (stage2 + 5) + 5) * byteSeconds(baud);
}

using holvar::test::CliRun;
using holvar::test::CodeImage;

// Random code over the top `bytes` of the code memory, but none at `hole`
// (its first and last address, or none), never 0xFF: every block goes.
CodeImage topImage(int bytes, quint32 seed, std::pair<int, int> hole = {0x10000, 0x10000})
{
    QRandomGenerator random(seed);
    CodeImage image;
    for (int at = 0x10000 - bytes; at < 0x10000; at += 32)
        if (at < hole.first || at > hole.second)
            image.put(at, CodeImage::randomBytes(random, 32, /*blank=*/false));
    image.end();
    return image;
}

void line(const char *what, int baud, const CliRun &t, double limit)
{
    std::printf("%-17s %6d baud: %6.2f s, its limit %6.2f s, ratio %.3f (exit %d)\n", what, baud, t.seconds, limit,
                t.seconds / limit, t.exitCode);
    if (t.exitCode != 0)
        std::printf("    %s%s", qPrintable(t.out), qPrintable(t.err));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    holvar::test::holvarBinDir();
    const bool standard = !app.arguments().contains(QStringLiteral("--no-standard"));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("image.s19"));
    // 32 KiB but B600-B7FF, where the chip's own EEPROM lies over the code memory.
    if (!holvar::test::writeFile(file, topImage(0x8000, 1, {0xB600, 0xB7FF}).file))
        return 1;
    const int blocks = 0x8000 / kBlock - 8;

    auto startBoard = [](VBoardProcess &board) {
        board.setConfig(0x0C);
        if (!board.start(VBoardProcess::Mode::Boot, {}, /*fast=*/false)) {
            std::fprintf(stderr, "hc11-vboard did not start: %s\n", qPrintable(board.errorOutput()));
            return false;
        }
        return true;
    };

    std::printf("32 KiB less B600-B7FF (%d blocks) on a real-time virtual board\n", blocks);
    for (const int baud : {125000, 9600}) {
        if (baud == 9600 && !standard)
            continue;
        VBoardProcess board;
        if (!startBoard(board))
            return 1;
        const QStringList base{QStringLiteral("--port"), board.linkPath(), QStringLiteral("--yes"),
                               QStringLiteral("--baud"), QString::number(baud)};
        const double b = byteSeconds(baud);
        if (baud == 9600) {
            // The standard loaders: 1200-baud download, then byte and answer.
            const double download = 2 * 257 * byteSeconds(1200) + 2 * b;
            line("program", baud, runCli(base + QStringList{QStringLiteral("program"), file}),
                 download + blocks * (67 * b + kPageWriteSeconds));
            line("verify", baud, runCli(base + QStringList{QStringLiteral("verify"), file}),
                 download + blocks * 133 * b);
            continue;
        }
        // Each write packet is 71 bytes, its page write 5 ms; the wire hides
        // what of the write cycle is shorter than the packet behind it. A
        // read's answer is 71 bytes.
        const double writeBlock = std::max(71 * b, kPageWriteSeconds);
        const double readBlock = 71 * b;
        const double start = fastStartWire(baud);
        line("program", baud, runCli(base + QStringList{QStringLiteral("program"), file}),
             start + blocks * writeBlock);
        line("verify", baud, runCli(base + QStringList{QStringLiteral("verify"), file}),
             start + blocks * readBlock);
        line("program --verify", baud,
             runCli(base + QStringList{QStringLiteral("program"), QStringLiteral("--verify"), file}),
             start + blocks * (writeBlock + readBlock));
    }

    // A 2 KiB program, then the same with one byte changed: the board skips
    // the pages it holds already. At 125000 baud a packet's wire time (5.7
    // ms) hides a 5 ms write cycle; a slower part (10 ms) shows what the
    // skip saves.
    for (const int writeMs : {5, 10}) {
        VBoardProcess board;
        board.setConfig(0x0C);
        if (!board.start(VBoardProcess::Mode::Boot, {QStringLiteral("--rom-write-ms"), QString::number(writeMs)},
                         /*fast=*/false)) {
            std::fprintf(stderr, "hc11-vboard did not start: %s\n", qPrintable(board.errorOutput()));
            return 1;
        }
        std::printf("2 KiB at 125000 baud, page write cycle %d ms\n", writeMs);
        const QStringList base{QStringLiteral("--port"), board.linkPath(), QStringLiteral("--yes"),
                               QStringLiteral("--baud"), QStringLiteral("125000"), QStringLiteral("program")};
        const int pages = 0x800 / kBlock;
        const double start = fastStartWire(125000);
        const double packet = 71 * byteSeconds(125000);
        const double write = writeMs / 1000.0;
        CodeImage image = topImage(0x800, 3);
        const QString twoK = dir.filePath(QStringLiteral("2k.s19"));
        if (!holvar::test::writeFile(twoK, image.file))
            return 1;
        line("program 2 KiB", 125000, runCli(base + QStringList{twoK}), start + pages * std::max(packet, write));
        // A later record over one byte.
        const int at = 0xFC10;
        image.file.insert(image.file.lastIndexOf("S9"),
                          holvar::test::s1Record(at, QByteArray(1, char(~image.code[at - CodeImage::kBase]))));
        if (!holvar::test::writeFile(twoK, image.file))
            return 1;
        const CliRun again = runCli(base + QStringList{twoK});
        line("again, 1 changed", 125000, again, start + pages * packet + write);
        for (const QString &said : again.err.split(QLatin1Char('\n')))
            if (said.contains(QLatin1String("skipped")))
                std::printf("    %s\n", qPrintable(said));
    }

    // Latency: a 32 KiB read (what a verify does) with bytes held back 16 ms each way.
    const QString readBack = dir.filePath(QStringLiteral("read.s19"));
    for (const int ms : {0, 16}) {
        VBoardProcess board;
        if (!startBoard(board) || !board.set(QStringLiteral("latency %1").arg(ms)))
            return 1;
        const CliRun t = runCli({QStringLiteral("--port"), board.linkPath(), QStringLiteral("--yes"),
                                      QStringLiteral("--baud"), QStringLiteral("125000"), QStringLiteral("read"),
                                      QStringLiteral("8000"), QStringLiteral("FFFF"), readBack});
        std::printf("read 32 KiB at 125000 baud, --latency %2d: %6.2f s (exit %d)\n", ms, t.seconds, t.exitCode);
    }

    // A poor line: 8 KiB program --verify, seeded runs; how each ends.
    const CodeImage small = topImage(0x2000, 2);
    const QString smallFile = dir.filePath(QStringLiteral("small.s19"));
    if (!holvar::test::writeFile(smallFile, small.file))
        return 1;
    for (const char *rate : {"0.1%", "1%"}) {
        int exact = 0, refused = 0, wrong = 0, hung = 0;
        double slowest = 0;
        for (int seed = 1; seed <= 10; ++seed) {
            VBoardProcess board;
            if (!startBoard(board) || !board.set(QStringLiteral("seed %1").arg(seed))
                || !board.set(QStringLiteral("noise %1").arg(QLatin1String(rate))))
                return 1;
            QProcess p;
            QElapsedTimer clock;
            clock.start();
            p.start(holvar::test::holvarBinDir() + QStringLiteral("/holvar-cli"),
                    {QStringLiteral("--port"), board.linkPath(), QStringLiteral("--yes"), QStringLiteral("--baud"),
                     QStringLiteral("125000"), QStringLiteral("program"), QStringLiteral("--verify"), smallFile});
            if (!p.waitForFinished(300000)) {
                ++hung;
                p.kill();
                p.waitForFinished();
                continue;
            }
            slowest = std::max(slowest, clock.nsecsElapsed() / 1e9);
            board.set(QStringLiteral("noise 0"));
            const bool same = board.codeMemory().right(0x2000) == small.code.right(0x2000);
            if (p.exitCode() == 0 && same)
                ++exact;
            else if (p.exitCode() == 0)
                ++wrong;   // said done, is not
            else
                ++refused; // said why it stopped
        }
        std::printf("noise %-4s 8 KiB program --verify, 10 seeds: %d exact, %d stopped with a message, %d wrong, "
                    "%d hung; slowest %.2f s\n",
                    rate, exact, refused, wrong, hung, slowest);
    }
    return 0;
}
