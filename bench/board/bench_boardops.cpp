// Programming and reading code memory on the virtual board in real time,
// through the program's own code, against the time the bytes need on the
// wire at 9600 baud; and the CPU the program uses meanwhile.
//   bench_boardops [KiB ...]      (default: 8 32)
// Needs HOLVAR_BIN_DIR (hc11-vboard and KTR*.DAT) or runs from build/bench.

#include "bindir.h"
#include "board/codememory.h"
#include "fakeplatform.h"
#include "image/memimage.h"
#include "serial/seriallink.h"
#include "state/appcontext.h"
#include "vboardprocess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <cstdio>
#include <sys/resource.h>

using namespace holvar;

namespace {

constexpr double kByteSeconds9600 = 10.0 / 9600;   // start, 8 data, stop
constexpr double kByteSeconds1200 = 10.0 / 1200;
constexpr double kPageWriteSeconds = 0.005;        // the board's default write cycle

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Times the second showing of the progress window: the transfer after the
// loader download.
class TransferClock : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("StatFrm1")
            && ++shows == 2) {
            wallAtTransfer = wall.elapsed() / 1000.0;
            cpuAtTransfer = cpuSeconds();
        }
        return false;
    }
    void start()
    {
        shows = 0;
        wall.start();
        cpu0 = cpuSeconds();
        wallAtTransfer = cpuAtTransfer = -1;
    }
    int shows = 0;
    QElapsedTimer wall;
    double cpu0 = 0, wallAtTransfer = -1, cpuAtTransfer = -1;
};

struct Figures {
    double total = 0, transfer = 0, cpuShare = 0;
};

void report(const char *what, int kib, const Figures &f, double wire)
{
    std::printf("%-5s %2d KiB: %7.2f s in all (loader download %.2f s), transfer %7.2f s, "
                "wire %7.2f s, ratio %.3f, CPU %.1f%% of a core\n",
                what, kib, f.total, f.total - f.transfer, f.transfer, wire, f.transfer / wire,
                100 * f.cpuShare);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString bin = holvar::test::holvarBinDir();
    QList<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes << QByteArray(argv[i]).toInt();
    if (sizes.isEmpty())
        sizes = {8, 32};

    TransferClock clock;
    app.installEventFilter(&clock);
    // Loader download: 0xFF, then 256 bytes and their echoes at 1200 baud.
    std::printf("loader download on the wire: %.2f s\n", (1 + 2 * 256) * kByteSeconds1200);

    for (const int kib : sizes) {
        test::VBoardProcess board;
        board.setConfig(0x0C);   // EEON off: the chip's EEPROM would hide 0xB600-0xB7FF
        if (!board.start(test::VBoardProcess::Mode::Boot, {}, /*fast=*/false)) {
            std::fprintf(stderr, "hc11-vboard did not start: %s\n", qPrintable(board.errorOutput()));
            return 1;
        }
        test::FakePlatform platform;
        AppContext ctx(platform);
        ctx.ProgramFolder = bin;
        SerialLink link(ctx);
        ctx.link.PortPaths[0] = board.linkPath();
        link.configurePort();
        link.OpenPort(QStringLiteral("9600"));

        const int bytes = kib * 1024;
        const int start = 0x10000 - bytes;
        const int blocks = bytes / 64;
        ImageState &image = ctx.image;
        FillBuffer(image, 0, 0xFFFF, 0xFF);
        for (int a = start; a <= 0xFFFF; ++a)
            image.MemBuffer[size_t(a)] = uint8_t(QRandomGenerator::global()->bounded(255));
        image.MainBufStart = start;
        image.MainBufEnd = 0xFFFF;

        const auto measure = [&](auto &&operation) {
            platform.messages.clear();
            clock.start();
            operation();
            Figures f;
            f.total = clock.wall.elapsed() / 1000.0;
            f.transfer = clock.wallAtTransfer < 0 ? 0 : f.total - clock.wallAtTransfer;
            f.cpuShare = f.transfer > 0 ? (cpuSeconds() - clock.cpuAtTransfer) / f.transfer : 0;
            const QStringList shown = platform.messageTexts().mid(1);
            if (!shown.isEmpty())
                std::printf("      messages: %s\n", qPrintable(shown.join(QLatin1String(" | "))));
            return f;
        };

        // Program: per block 66 bytes out and the checksum back, plus the write.
        const Figures prog = measure([&] { WriteExEEPROM(ctx); });
        report("write", kib, prog, blocks * (67 * kByteSeconds9600 + kPageWriteSeconds));

        // Read: per block 66 bytes in, each echoed, and the closing 0x00.
        const std::array<uint8_t, 65536> programmed = image.MemBuffer;
        FillBuffer(image, 0, 0xFFFF, 0x00);
        image.RangeStart = start;
        image.RangeEnd = 0xFFFF;
        const Figures read = measure([&] { ReadExEEPROM(ctx); });
        report("read", kib, read, blocks * 133 * kByteSeconds9600);
        if (!std::equal(programmed.begin() + start, programmed.end(), image.MemBuffer.begin() + start))
            std::printf("      read-back differs from what was programmed\n");
    }
    return 0;
}
