#pragma once
// A FIFO that never ends: a writer process puts the same line into it over
// and over until the reader closes it; the test's end stops the writer in
// any case, also when nothing ever opened the FIFO.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <sys/stat.h>

namespace holvar::test {

struct EndlessFifo {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("endless.s19"));
    QProcess writer;

    // line: without its end (each goes out with an LF); empty gives empty lines.
    explicit EndlessFifo(const QByteArray &line)
    {
        if (!dir.isValid() || ::mkfifo(path.toLocal8Bit().constData(), 0600) != 0)
            return;
        // The shell opens the FIFO, so waiting for a reader blocks the writer, not the test.
        writer.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec yes \"$1\" > \"$0\""), path,
                                            QString::fromLatin1(line)});
        writer.waitForStarted();
    }
    ~EndlessFifo()
    {
        writer.kill();
        writer.waitForFinished();
    }
    bool isValid() const { return writer.state() == QProcess::Running; }
};

} // namespace holvar::test
