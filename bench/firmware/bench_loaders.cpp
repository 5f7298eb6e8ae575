// The loaders' own speed: programming and reading code memory on the
// virtual board in real time, spoken straight over the line (no program in
// between), against the time the bytes need on the wire at 9600 baud.
//   bench_loaders [KiB ...]      (default: 8 32)
// Uses HOLVAR_BIN_DIR (hc11-vboard and KTR*.DAT), else the build's bin folder.

#include "loaderlink.h"
#include "serialpeer.h"
#include "vboardprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <cstdio>

using holvar::test::LoaderLink;
using holvar::test::SerialPeer;
using holvar::test::VBoardProcess;

namespace {

constexpr double kByteSeconds9600 = 10.0 / 9600; // start, 8 data, stop
constexpr double kPageWriteSeconds = 0.005;      // the board's default write cycle
constexpr int kBlock = LoaderLink::kBlockSize;
constexpr int kCodeBase = 0x8000;

struct Run {
    double download = 0, transfer = 0;
};

bool fail(const QString &what)
{
    std::fprintf(stderr, "bench_loaders: %s\n", qPrintable(what));
    return false;
}

bool program(LoaderLink &link, const QByteArray &image, Run &run)
{
    QElapsedTimer t;
    t.start();
    if (!link.download(2))
        return fail(QStringLiteral("KTR2 download: ") + link.error());
    run.download = t.elapsed() / 1000.0;
    t.start();
    for (int off = 0; off < image.size(); off += kBlock) {
        const QByteArray data = image.mid(off, kBlock);
        const auto answer = link.programBlock(quint16(kCodeBase + off), data);
        if (!answer || *answer != LoaderLink::blockChecksum(quint16(kCodeBase + off), data))
            return fail(QStringLiteral("block 0x%1: %2").arg(kCodeBase + off, 4, 16).arg(answer ? "bad checksum" : link.error()));
    }
    run.transfer = t.elapsed() / 1000.0;
    return true;
}

bool readBack(LoaderLink &link, const QByteArray &image, Run &run)
{
    QElapsedTimer t;
    t.start();
    if (!link.download(4))
        return fail(QStringLiteral("KTR4 download: ") + link.error());
    run.download = t.elapsed() / 1000.0;
    t.start();
    const auto blocks = link.readRange(quint16(kCodeBase), quint16(kCodeBase + image.size() - 1));
    run.transfer = t.elapsed() / 1000.0;
    if (!blocks)
        return fail(QStringLiteral("read: ") + link.error());
    QByteArray read;
    for (const auto &b : *blocks)
        read += b.data;
    return read == image || fail(QStringLiteral("read back differs from what was programmed"));
}

void report(const char *what, int kib, const Run &r, double wire, double writes)
{
    std::printf("%-7s %2d KiB: transfer %7.2f s, wire %7.2f s + writes %5.2f s, ratio %.3f "
                "(loader download %.2f s)\n",
                what, kib, r.transfer, wire, writes, r.transfer / (wire + writes), r.download);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("HOLVAR_BIN_DIR"))
        qputenv("HOLVAR_BIN_DIR", HOLVAR_DEFAULT_BIN_DIR);
    QList<int> sizes;
    for (const QString &a : app.arguments().mid(1))
        sizes.append(a.toInt());
    if (sizes.isEmpty())
        sizes = {8, 32};

    for (int kib : sizes) {
        if (kib < 1 || kib > 32)
            return fail(QStringLiteral("sizes are 1 to 32 KiB")), 2;
        QByteArray image(kib * 1024, Qt::Uninitialized);
        for (char &c : image)
            c = char(QRandomGenerator::global()->bounded(255)); // never a blank block
        const int blocks = image.size() / kBlock;

        VBoardProcess board;
        // EEON clear: the internal EEPROM would hide 0xB600-0xB7FF of the
        // code memory from the chip, and those blocks could not be verified.
        board.setConfig(0x0C);
        if (!board.start(VBoardProcess::Mode::Boot, {}, /*fast=*/false))
            return fail(QStringLiteral("board did not start: ") + board.errorOutput()), 1;
        SerialPeer peer;
        if (!peer.open(board.linkPath(), LoaderLink::kLowBaud))
            return fail(QStringLiteral("cannot open the board's line")), 1;
        LoaderLink link(peer);

        Run prog, read;
        if (!program(link, image, prog))
            return 1;
        if (!board.command(QStringLiteral("reset")) || board.waitForLine(QStringLiteral("reset")).isEmpty())
            return fail(QStringLiteral("board did not reset")), 1;
        if (!readBack(link, image, read))
            return 1;
        // Programming: address, 64 bytes and the answer per block, plus the
        // page write. Reading: every byte goes out and comes back as its
        // echo before the next, plus the closing 0x00, after the range frame.
        report("program", kib, prog, blocks * 67 * kByteSeconds9600, blocks * kPageWriteSeconds);
        report("read", kib, read, (4 + blocks * (66 * 2 + 1)) * kByteSeconds9600, 0);
        const auto stats = board.stats();
        std::printf("        board: garbled_rx=%llu garbled_tx=%llu overruns=%llu\n",
                    stats.value("garbled_rx"), stats.value("garbled_tx"), stats.value("overruns"));
    }
    return 0;
}
