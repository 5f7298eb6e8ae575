#pragma once
// holvar-cli as a user runs it, for the tests and benchmarks that drive the
// executable, and the S-record files they give it.

#include "bindir.h"
#include "srecline.h"
#include "testfiles.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

namespace holvar::test {

struct CliRun {
    int exitCode = -1;   // -1: crashed, or killed when it did not end
    QString out;
    QString err;
    double seconds = 0;
};

inline QString shown(const CliRun &r)
{
    return QStringLiteral("exit %1\nout: %2\nerr: %3").arg(r.exitCode).arg(r.out, r.err);
}

// Runs holvar-cli with its settings under `configHome` (none given: the
// user's own), `input` on its standard input; one that runs longer than
// `timeoutMs` (-1: no limit) is killed and says so.
inline CliRun runCli(const QStringList &args, const QString &configHome = {}, int timeoutMs = -1,
                     const QByteArray &input = {})
{
    QProcess p;
    if (!configHome.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        p.setProcessEnvironment(env);
    }
    QElapsedTimer clock;
    clock.start();
    p.start(holvarBinDir() + QStringLiteral("/holvar-cli"), args);
    if (!p.waitForStarted())
        return {};
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {-1, QString::fromLocal8Bit(p.readAllStandardOutput()),
                QStringLiteral("did not end: ") + QString::fromLocal8Bit(p.readAllStandardError()),
                clock.nsecsElapsed() / 1e9};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardOutput()), QString::fromLocal8Bit(p.readAllStandardError()),
            clock.nsecsElapsed() / 1e9};
}

// An S-record file of 32-byte S1 lines and the code memory (0x8000-0xFFFF,
// blank 0xFF) it leaves on the board once programmed.
struct CodeImage {
    static constexpr int kBase = 0x8000;
    QByteArray file = "S00600004844521B\n";
    QByteArray code = QByteArray(0x8000, char(0xFF));

    void put(int address, const QByteArray &data)
    {
        for (int at = 0; at < data.size(); at += 32) {
            const QByteArray chunk = data.mid(at, 32);
            file += s1Record(address + at, chunk);
            code.replace(address + at - kBase, chunk.size(), chunk);
        }
    }
    // The end record: the file is complete.
    void end() { file += "S9030000FC\n"; }

    // `n` bytes from `random`; below 0xFF when `blank` is false, so that no
    // block of them reads as erased.
    static QByteArray randomBytes(QRandomGenerator &random, int n, bool blank = true)
    {
        QByteArray b(n, '\0');
        for (char &c : b)
            c = char(random.bounded(blank ? 256 : 255));
        return b;
    }
};

} // namespace holvar::test
