// The chip's EEPROM through KTR3 on the virtual board in real time: erase,
// program and read the 512 bytes through the program's own code, against
// the time the conversation needs at 1200 baud (plus the chip's programming
// time as the loader gives it). Needs HOLVAR_BIN_DIR or runs from build/bench.
//
// The loader answers each byte within the program's time-out only while the
// board gets the processor when it wakes: on a busy machine nice alone does
// not see to that where the kernel groups tasks by session (autogroup), so
// give the session the priority as well (as root):
//   setsid -w sh -c 'echo -18 > /proc/self/autogroup; exec nice -n -18 bench/bench_eeprom'

#include "bindir.h"
#include "board/bootloader.h"
#include "board/internaleeprom.h"
#include "fakeplatform.h"
#include "platform/progress.h"
#include "serial/seriallink.h"
#include "state/appcontext.h"
#include "vboardprocess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTimer>
#include <cstdio>

using namespace holvar;

namespace {

constexpr double kByte = 10.0 / 1200;       // start, 8 data, stop
// What the chip must do besides the line, as the loader times it: each
// programming or erase pulse lasts 22,040 E (10 ms and its 10 % margin), and
// after the bulk erase the loader checks the 512 bytes (17 E each).
constexpr double kEClock = 2e6;
constexpr double kCellWrite = 22040 / kEClock;
constexpr double kBlankCheck = 512 * 17 / kEClock;

void report(const char *what, double seconds, double wire, const QStringList &messages)
{
    std::printf("%-8s %6.2f s, wire and chip %6.2f s, ratio %.3f%s%s\n", what, seconds, wire, seconds / wire,
                messages.isEmpty() ? "" : "  messages: ", qPrintable(messages.join(QLatin1String(" | "))));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString bin = holvar::test::holvarBinDir();

    test::VBoardProcess board;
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
    if (SendBootloader(ctx, 0, QStringLiteral("KTR3.DAT")) != 0) {
        std::fprintf(stderr, "loader download failed: %s\n", qPrintable(platform.messageTexts().join(" | ")));
        return 1;
    }

    const auto timed = [&](auto &&operation) {
        platform.messages.clear();
        QElapsedTimer t;
        t.start();
        operation();
        return t.nsecsElapsed() / 1e9;
    };

    const double erase = timed([&] { EraseEEPROM(ctx); });
    report("erase", erase, 3 * kByte + kCellWrite + kBlankCheck, platform.messageTexts());

    int written = 0;
    for (int i = 0; i < kEepromSize; ++i) {
        const auto b = uint8_t(QRandomGenerator::global()->bounded(256));
        ctx.image.MemBuffer[size_t(kEepromStart + i)] = b;
        written += b != 0xFF;
    }
    const std::array<uint8_t, 65536> wanted = ctx.image.MemBuffer;
    const double program = timed([&] { ProgramEEPROM(ctx); });
    report("program", program, (2 + 2 * kEepromSize) * kByte + written * kCellWrite, platform.messageTexts());

    std::fill_n(ctx.image.MemBuffer.begin() + kEepromStart, kEepromSize, uint8_t(0));
    const double read = timed([&] { ReadEEPROM(ctx); });
    report("read", read, (2 + kEepromSize + 1) * kByte, platform.messageTexts());
    if (!std::equal(wanted.begin() + kEepromStart, wanted.begin() + kEepromStart + kEepromSize,
                    ctx.image.MemBuffer.begin() + kEepromStart))
        std::printf("read-back differs from what was programmed\n");

    // The worst wait after Cancel: a read stopped at its first byte leaves
    // the loader sending the rest, which the next read takes first.
    QTimer cancel;
    cancel.setInterval(1);
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        const auto *w = qobject_cast<StatFrm1 *>(ctx.windows.StatFrm1.data());
        if (w && w->isVisible() && w->bar()->valueF() >= 1) {
            ctx.link.CancelFlag = true;
            cancel.stop();
        }
    });
    cancel.start();
    const double stopped = timed([&] { ReadEEPROM(ctx); });
    const double again = timed([&] { ReadEEPROM(ctx); });
    std::printf("read cancelled after %.2f s, then read %6.2f s: %.2f s of it waiting for what the first one "
                "still sent%s\n",
                stopped, again, again - (2 + kEepromSize + 1) * kByte,
                std::equal(wanted.begin() + kEepromStart, wanted.begin() + kEepromStart + kEepromSize,
                           ctx.image.MemBuffer.begin() + kEepromStart) ? "" : "; the second read differs");
    return 0;
}
