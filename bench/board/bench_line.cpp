// The board operations on a poor line: the virtual board spoils bytes with a
// seeded noise rate, and each operation ends exact, with a failure the user
// is told of, with success reported over wrong data, or hung (still waiting
// after a minute, when Cancel is pressed for it).
//   bench_line table [runs] [rate ...]    (default: 20 runs at 0.001 and 0.01;
//                                          BENCH_ONLY=name prefix: one row;
//                                          BENCH_VERBOSE=1: each run's messages)
//   bench_line latency [KiB] [ms ...]     (default: 32 KiB at 1 and 16 ms)
// The code memory operations and CONFIG run through the program's own code;
// the internal EEPROM through the loader conversation spoken from here.
// Needs HOLVAR_BIN_DIR (hc11-vboard and KTR*.DAT) or runs from build/bench.

#include "bindir.h"
#include "board/bootloader.h"
#include "board/cfgfrm.h"
#include "board/codememory.h"
#include "board/configure.h"
#include "fakeplatform.h"
#include "image/memimage.h"
#include "loaderlink.h"
#include "serial/seriallink.h"
#include "serialpeer.h"
#include "state/appcontext.h"
#include "vboardprocess.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <functional>

using namespace holvar;
using holvar::test::LoaderLink;
using holvar::test::SerialPeer;
using holvar::test::VBoardProcess;

namespace {

constexpr int kHangMs = 60'000;
constexpr int kCodeBase = 0x8000;
constexpr double kByteSeconds9600 = 10.0 / 9600;

enum class Outcome { Exact, Reported, WrongData, Hung };
enum class Op { Download, Program, Read, Config, EepromRead, EepromProgram };

const char *opName(Op op)
{
    switch (op) {
    case Op::Download: return "loader download (KTR2)";
    case Op::Program: return "program 8 KiB";
    case Op::Read: return "read 8 KiB";
    case Op::Config: return "CONFIG";
    case Op::EepromRead: return "EEPROM read";
    case Op::EepromProgram: return "EEPROM program";
    }
    return "?";
}

QByteArray randomBytes(QRandomGenerator &rng, int n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (char &c : b)
        c = char(rng.bounded(256));
    return b;
}

// The program's side: a context on the board's line, as after start-up.
struct Program {
    test::FakePlatform platform;
    AppContext ctx{platform};
    SerialLink link{ctx};
    explicit Program(const QString &linkPath)
    {
        ctx.ProgramFolder = qEnvironmentVariable("HOLVAR_BIN_DIR");
        ctx.link.PortPaths[0] = linkPath;
        link.configurePort();
        link.OpenPort(QStringLiteral("9600"));
        link.ClearRxRing();
        ctx.link.TermActive = 255;
    }
    // Messages after the reset prompt.
    QStringList shown() const { return platform.messageTexts().mid(1); }
    ~Program()
    {
        if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
            std::fprintf(stderr, "  messages: %s\n", qPrintable(shown().join(QLatin1String(" | "))));
    }
};

// Presses Cancel for an operation still running after kHangMs, so that the
// run can go on and be counted as hung.
struct HangGuard {
    QTimer timer;
    bool fired = false;
    explicit HangGuard(LinkState &link)
    {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [this, &link] {
            fired = true;
            link.CancelFlag = true;
        });
        timer.start(kHangMs);
    }
};

// The loader's code (up to the last byte that is not padding) as the chip
// holds it after the download.
bool loaderInRam(VBoardProcess &board, const QByteArray &image)
{
    int used = int(image.size());
    while (used > 0 && quint8(image.at(used - 1)) == 0xFF)
        --used;
    const QByteArray ram = board.peek(0x0000, used);
    if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
        std::fprintf(stderr, "  ram %s\n  img %s\n", ram.toHex().constData(), image.left(used).toHex().constData());
    return ram == image.left(used);
}

Outcome runCodeMemory(Op op, VBoardProcess &board, QRandomGenerator &rng)
{
    Program p(board.linkPath());
    HangGuard guard(p.ctx.link);
    ImageState &image = p.ctx.image;
    const int start = 0xE000;
    switch (op) {
    case Op::Download: {
        const uint8_t result = SendBootloader(p.ctx, 1, QStringLiteral("KTR2.DAT"));
        if (guard.fired)
            return Outcome::Hung;
        if (result != 0)
            return Outcome::Reported;
        QFile f(p.ctx.ProgramFolder + QStringLiteral("/KTR2.DAT"));
        const QByteArray loader = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        return loaderInRam(board, loader) ? Outcome::Exact : Outcome::WrongData;
    }
    case Op::Program: {
        FillBuffer(image, 0, 0xFFFF, 0xFF);
        const QByteArray data = randomBytes(rng, 0x2000);
        std::copy(data.begin(), data.end(), image.MemBuffer.begin() + start);
        image.MainBufStart = start;
        image.MainBufEnd = 0xFFFF;
        WriteExEEPROM(p.ctx);
        if (guard.fired)
            return Outcome::Hung;
        const QStringList shown = p.shown();
        const bool success = shown.size() == 1 && shown[0].startsWith(QLatin1String(" Code memory programing complete"));
        if (!success)
            return Outcome::Reported;
        return board.codeMemory().mid(start - kCodeBase) == data ? Outcome::Exact : Outcome::WrongData;
    }
    case Op::Read: {
        const QByteArray code = board.codeMemory();
        FillBuffer(image, 0, 0xFFFF, 0x00);
        image.RangeStart = start;
        image.RangeEnd = 0xFFFF;
        const uint8_t result = ReadExEEPROM(p.ctx);
        if (guard.fired)
            return Outcome::Hung;
        if (result != 0 || !p.shown().isEmpty())
            return Outcome::Reported;
        const QByteArray got(reinterpret_cast<const char *>(image.MemBuffer.data()) + start, 0x2000);
        return got == code.mid(start - kCodeBase) ? Outcome::Exact : Outcome::WrongData;
    }
    case Op::Config: {
        // The user sees the bits and turns ROMON over; success is no
        // message, the right bits shown and the new value in the cell.
        const int before = board.config();
        std::array<bool, 4> seen{};
        bool dialogShown = false;
        QTimer answer;
        answer.setInterval(5);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QWidget *dialog = p.ctx.windows.CfgFrm;
            if (!dialog || !dialog->isVisible() || dialogShown)
                return;
            dialogShown = true;
            for (int i = 0; i < 4; ++i) {
                auto *box = dialog->findChild<QCheckBox *>(QStringLiteral("Check%1").arg(i + 1));
                seen[size_t(i)] = box && box->isChecked();
                if (box && i == 1)
                    box->setChecked(!box->isChecked());
            }
            if (auto *ok = dialog->findChild<QAbstractButton *>(QStringLiteral("OKButton")))
                ok->click();
        });
        answer.start();
        mnuConfig_Click(p.ctx);
        if (guard.fired)
            return Outcome::Hung;
        if (!p.shown().isEmpty() || !dialogShown)
            return Outcome::Reported;
        std::array<bool, 4> wanted = configChecks(uint8_t(before));
        const bool seenRight = seen == wanted;
        wanted[1] = !wanted[1];
        const int target = configValue(wanted);
        // The loader programs the cell at its own pace after the last byte.
        QElapsedTimer t;
        t.start();
        int after = board.config() & 0x0F;
        while (after != target && t.elapsed() < 500) {
            QThread::msleep(50);
            after = board.config() & 0x0F;
        }
        return seenRight && after == target ? Outcome::Exact : Outcome::WrongData;
    }
    default:
        return Outcome::Reported;
    }
}

// The internal EEPROM through the loader conversation: a time-out, a wrong
// echo in the download, a wrong checksum after a read or a wrong read-back
// answer while programming is a failure the program reports.
Outcome runEeprom(Op op, VBoardProcess &board, QRandomGenerator &rng)
{
    SerialPeer peer;
    if (!peer.open(board.linkPath(), LoaderLink::kLowBaud))
        return Outcome::Reported;
    // The program's time-out: four ticks of 20 ms.
    LoaderLink link(peer, 80);
    QElapsedTimer t;
    t.start();
    if (!link.download(3))
        return t.elapsed() > kHangMs ? Outcome::Hung : Outcome::Reported;
    const QByteArray before = board.eeprom();
    if (op == Op::EepromRead) {
        const auto got = link.readEeprom();
        if (t.elapsed() > kHangMs)
            return Outcome::Hung;
        if (!got)
            return Outcome::Reported;
        return *got == before ? Outcome::Exact : Outcome::WrongData;
    }
    const QByteArray wanted = randomBytes(rng, LoaderLink::kEepromSize);
    if (!link.sendEepromCommand(2))
        return Outcome::Reported;
    for (char c : wanted) {
        if (!link.sendByte(quint8(c)))
            return Outcome::Reported;
        const auto answer = link.getByte("read-back");
        if (t.elapsed() > kHangMs)
            return Outcome::Hung;
        if (!answer || *answer != quint8(c))
            return Outcome::Reported;
    }
    return board.eeprom() == wanted ? Outcome::Exact : Outcome::WrongData;
}

int table(int runs, const QList<double> &rates)
{
    std::printf("%-24s %7s  %5s %8s %10s %4s\n", "operation", "noise", "exact", "reported", "wrong data", "hung");
    for (const double rate : rates) {
        for (Op op : {Op::Download, Op::Program, Op::Read, Op::Config, Op::EepromRead, Op::EepromProgram}) {
            // BENCH_ONLY=CONFIG (a prefix of the name) runs one row.
            const QString only = qEnvironmentVariable("BENCH_ONLY");
            if (!only.isEmpty() && !QString::fromLatin1(opName(op)).startsWith(only))
                continue;
            int counts[4] = {};
            for (int seed = 1; seed <= runs; ++seed) {
                QRandomGenerator rng(quint32(seed * 7919 + int(op)));
                VBoardProcess board;
                board.setCode(randomBytes(rng, 0x8000));
                board.setEeprom(randomBytes(rng, 512));
                board.setConfig(0x0D);
                const QStringList args{QStringLiteral("--noise"), QString::number(rate),
                                       QStringLiteral("--seed"), QString::number(seed)};
                if (!board.start(VBoardProcess::Mode::Boot, args, /*fast=*/false)) {
                    std::fprintf(stderr, "hc11-vboard did not start: %s\n", qPrintable(board.errorOutput()));
                    return 1;
                }
                const bool eeprom = op == Op::EepromRead || op == Op::EepromProgram;
                QElapsedTimer took;
                took.start();
                const Outcome o = eeprom ? runEeprom(op, board, rng) : runCodeMemory(op, board, rng);
                ++counts[int(o)];
                if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
                    std::fprintf(stderr, "  seed %d: outcome %d in %.1f s\n", seed, int(o), took.elapsed() / 1000.0);
            }
            std::printf("%-24s %6.1f%%  %5d %8d %10d %4d\n", opName(op), rate * 100, counts[0], counts[1], counts[2],
                        counts[3]);
            std::fflush(stdout);
        }
    }
    return 0;
}

int latency(int kib, const QList<int> &delays)
{
    const int bytes = kib * 1024;
    const int start = 0x10000 - bytes;
    // Per block 66 bytes from the board, each echoed, and the closing 0x00.
    const double wire = bytes / 64 * 133 * kByteSeconds9600;
    for (const int ms : delays) {
        QRandomGenerator rng{quint32(ms)};
        VBoardProcess board;
        board.setCode(randomBytes(rng, 0x8000));
        board.setConfig(0x0C);   // EEON off: the chip's EEPROM would hide 0xB600-0xB7FF
        if (!board.start(VBoardProcess::Mode::Boot, {QStringLiteral("--latency"), QString::number(ms)},
                         /*fast=*/false)) {
            std::fprintf(stderr, "hc11-vboard did not start: %s\n", qPrintable(board.errorOutput()));
            return 1;
        }
        Program p(board.linkPath());
        ImageState &image = p.ctx.image;
        image.RangeStart = start;
        image.RangeEnd = 0xFFFF;
        // The transfer starts when the progress window says so.
        QElapsedTimer t;
        t.start();
        double transferFrom = -1;
        QTimer stamp;
        stamp.setInterval(1);
        QObject::connect(&stamp, &QTimer::timeout, [&] {
            const QWidget *w = p.ctx.windows.StatFrm1;
            const auto *text = w ? w->findChild<QLabel *>(QStringLiteral("Text1")) : nullptr;
            if (transferFrom < 0 && w && w->isVisible() && text && text->text().startsWith(QLatin1String("Reading")))
                transferFrom = t.elapsed() / 1000.0;
        });
        stamp.start();
        const uint8_t result = ReadExEEPROM(p.ctx);
        const double seconds = t.elapsed() / 1000.0;
        const QByteArray got(reinterpret_cast<const char *>(image.MemBuffer.data()) + start, bytes);
        const QByteArray want = board.codeMemory().mid(start - kCodeBase);
        int same = 0;
        while (same < bytes && got[same] == want[same])
            ++same;
        const double transfer = transferFrom < 0 ? 0 : seconds - transferFrom;
        std::printf("read %d KiB at --latency %d: download %.1f s, transfer %.1f s for %d bytes (%s%s); "
                    "%.2f ms a byte, wire %.2f ms a byte, ratio %.2f\n",
                    kib, ms, transferFrom, transfer, same, result == 0 ? "complete" : "stopped",
                    got == want ? ", exact" : "", same ? 1000 * transfer / same : 0.0, 1000 * wire / bytes,
                    same ? transfer / same / (wire / bytes) : 0.0);
        if (!p.shown().isEmpty())
            std::printf("      messages: %s\n", qPrintable(p.shown().join(QLatin1String(" | "))));
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    holvar::test::holvarBinDir();
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0, QStringLiteral("table"));
    if (mode == QLatin1String("table")) {
        const int runs = args.size() > 1 ? args[1].toInt() : 20;
        QList<double> rates;
        for (int i = 2; i < args.size(); ++i)
            rates << args[i].toDouble();
        return table(runs, rates.isEmpty() ? QList<double>{0.001, 0.01} : rates);
    }
    if (mode == QLatin1String("latency")) {
        const int kib = args.size() > 1 ? args[1].toInt() : 32;
        QList<int> delays;
        for (int i = 2; i < args.size(); ++i)
            delays << args[i].toInt();
        return latency(kib, delays.isEmpty() ? QList<int>{1, 16} : delays);
    }
    std::fprintf(stderr, "usage: bench_line table [runs] [rate ...] | latency [KiB] [ms ...]\n");
    return 2;
}
