// A 15 MB S-record file, and input that never ends, as the windows and
// holvar-cli load them: the time each takes and the peak memory it adds.
// Each load runs in a process of its own, so its peak (ru_maxrss) is its
// own; the figure shown is that peak less the process's peak before the
// load (for holvar-cli, less its peak on a one-line file).
#include "bindir.h"
#include "fakeplatform.h"
#include "image/s19file.h"
#include "image/srecord.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace holvar;

namespace {

long peakKiB()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

struct Run {
    double seconds = 0;
    long peakKiB = 0;   // of the child process
    int status = -1;
};

// Runs a program to its end; its own peak memory comes with its status.
Run runChild(const QStringList &args)
{
    std::vector<QByteArray> bytes;
    for (const QString &a : args)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    QElapsedTimer clock;
    clock.start();
    const pid_t pid = fork();
    if (pid == 0) {
        // holvar-cli's messages are not the figures.
        std::freopen("/dev/null", "w", stderr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Run r;
    int status = 0;
    rusage u {};
    if (pid > 0 && wait4(pid, &status, 0, &u) == pid) {
        r.seconds = clock.nsecsElapsed() / 1e9;
        r.peakKiB = u.ru_maxrss;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return r;
}

// Child: loads path through ReadS19File, after a small file (warm), and
// prints seconds, peak before and after, and the result.
int windowsLoad(int argc, char **argv, const QString &warm, const QString &path)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::FakePlatform platform;
    auto ctx = std::make_unique<AppContext>(platform);
    // The progress window and the file's buffers are made once: a small file first.
    platform.fileAnswers << warm << path;
    ReadS19File(*ctx);
    const long before = peakKiB();
    QElapsedTimer clock;
    clock.start();
    const int result = ReadS19File(*ctx);
    std::printf("%f %ld %ld %d\n", clock.nsecsElapsed() / 1e9, before, peakKiB(), result);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && QByteArray(argv[1]) == "--windows")
        return windowsLoad(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString big = dir.filePath("big.s19"), tiny = dir.filePath("tiny.s19");
    {
        // S1 records of 32 bytes for C000-FFFF, over and over, to 15 MB: data
        // holvar-cli takes, so the load is whole before it stops.
        auto image = std::make_unique<ImageState>();
        for (int a = 0; a <= 0xFFFF; ++a)
            image->MemBuffer[size_t(a)] = uint8_t(a * 7 + 3);
        const std::string text = formatS19Records(*image, 0xC000, 0xFFFF);
        const std::string body = text.substr(0, text.size() - sizeof kS19EndRecord - 1);
        QFile f(big);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        while (f.size() < 15'000'000)
            f.write(body.data(), qint64(body.size()));
        f.write(kS19EndRecord);
        f.write("\r\n");
        QFile t(tiny);
        if (!t.open(QIODevice::WriteOnly) || t.write("S105E010010207\r\nS9030000FC\r\n") <= 0)
            return 1;
    }
    const qint64 bigSize = QFileInfo(big).size();
    const QString self = QCoreApplication::applicationFilePath();
    const QString cli = test::holvarBinDir() + QStringLiteral("/holvar-cli");
    const QStringList noPort{QStringLiteral("--port"), dir.filePath("no-such-port"), QStringLiteral("--yes"),
                             QStringLiteral("verify")};

    std::printf("%.1f MB S-record file and /dev/zero: time, and peak memory added by the load\n"
                "(the windows take the first 10,000 record lines; holvar-cli reads the whole file, then stops\n"
                "before any board)\n",
                bigSize / 1e6);
    for (const QString &source : {big, QStringLiteral("/dev/zero")}) {
        // The windows: a child prints its own figures.
        const QByteArray command =
            QStringLiteral("'%1' --windows '%2' '%3' 2>/dev/null").arg(self, tiny, source).toLocal8Bit();
        FILE *out = popen(command.constData(), "r");
        double seconds = 0;
        long before = 0, after = 0;
        int result = -1;
        if (!out || std::fscanf(out, "%lf %ld %ld %d", &seconds, &before, &after, &result) != 4)
            return 1;
        pclose(out);
        std::printf("  windows  ReadS19File  %-10s %8.3f s  %8ld KiB  (result %d)\n",
                    source == big ? "15 MB file" : "/dev/zero", seconds, after - before, result);
    }
    const Run base = runChild(QStringList{cli} + noPort + QStringList{tiny});
    for (const QString &source : {big, QStringLiteral("/dev/zero")}) {
        const Run r = runChild(QStringList{cli} + noPort + QStringList{source});
        std::printf("  holvar-cli verify     %-10s %8.3f s  %8ld KiB  (exit %d; one-line file: %.3f s, peak "
                    "%ld KiB)\n",
                    source == big ? "15 MB file" : "/dev/zero", r.seconds, r.peakKiB - base.peakKiB, r.status,
                    base.seconds, base.peakKiB);
    }
    return 0;
}
