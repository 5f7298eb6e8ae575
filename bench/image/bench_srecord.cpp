// Reads and writes a full 64 KiB image as S-records (2,048 records of 32
// bytes) and times srec_cat doing the same conversions on the same files.
// Best of N runs each; srec_cat's figure includes starting its process,
// shown separately as the time it takes to print its version.
#include "fakeplatform.h"
#include "image/s19file.h"
#include "image/srecord.h"
#include "platform/progress.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>

using namespace holvar;

namespace {

constexpr int kRuns = 20;

double bestMs(const std::function<bool()> &work)
{
    double best = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        if (!work()) {
            std::fprintf(stderr, "a run failed\n");
            std::exit(1);
        }
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

bool tool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("srec_cat"), args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString bin = dir.filePath("image.bin"), s19 = dir.filePath("image.s19"),
                  ours = dir.filePath("ours.s19"), back = dir.filePath("back.bin");

    test::FakePlatform platform;
    auto ctx = std::make_unique<AppContext>(platform);
    QRandomGenerator rng(42);
    for (auto &b : ctx->image.MemBuffer)
        b = uint8_t(rng.bounded(256));
    {
        QFile f(bin);
        if (!f.open(QIODevice::WriteOnly)
            || f.write(reinterpret_cast<const char *>(ctx->image.MemBuffer.data()), 65536) != 65536)
            return 1;
    }
    const QStringList toS19 = {bin, "-binary", "-o", s19, "-address-length=2", "-obs=32",
                               "-disable=header", "-disable=data-count"};
    const QStringList toBin = {s19, "-o", back, "-binary"};
    if (!tool(toS19))
        return 1;

    const double startup = bestMs([] { return tool({"--version"}); });
    const double catWrite = bestMs([&] { return tool(toS19); });
    const double catRead = bestMs([&] { return tool(toBin); });

    // The text layers with plain file access.
    const double coreWrite = bestMs([&] {
        const std::string text = formatS19Records(ctx->image, 0, 0xFFFF);
        QSaveFile f(ours);
        return f.open(QIODevice::WriteOnly) && f.write(text.data(), qint64(text.size())) == qint64(text.size())
               && f.commit();
    });
    const double coreRead = bestMs([&] {
        QFile f(s19);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        SRecordReader reader([&](char *dst, std::size_t max) {
            const qint64 n = f.read(dst, qint64(max));
            return n > 0 ? std::size_t(n) : std::size_t(0);
        });
        return loadS19Records(ctx->image, reader) == 0;
    });

    // The whole commands, with the file chooser answered and the progress window shown.
    const double cmdWrite = bestMs([&] {
        platform.fileAnswers << ours;
        WriteS19File(*ctx, 0, 0xFFFF);
        return platform.messages.isEmpty();
    });
    const double cmdRead = bestMs([&] {
        platform.fileAnswers << s19;
        return ReadS19File(*ctx) == 0;
    });

    const double window = bestMs([&] {
        ShowProgress(*ctx, 16, 0, 0xFFFF, QStringLiteral("Writing File... "), 1);
        hideProgress(*ctx);
        return true;
    });

    std::printf("64 KiB image, 2,048 S1 records, best of %d (ms)\n", kRuns);
    std::printf("  srec_cat start-up alone      %8.3f\n", startup);
    std::printf("  write  srec_cat bin->s19      %8.3f\n", catWrite);
    std::printf("         formatS19Records+file  %8.3f\n", coreWrite);
    std::printf("         WriteS19File           %8.3f\n", cmdWrite);
    std::printf("  read   srec_cat s19->bin      %8.3f\n", catRead);
    std::printf("         loadS19Records+file    %8.3f\n", coreRead);
    std::printf("         ReadS19File            %8.3f\n", cmdRead);
    std::printf("  progress window shown and hidden %5.3f\n", window);
    return 0;
}
