#include "hc11asm.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace vbtest {

namespace {

bool run(const QString &program, const QStringList &args, QString *error)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok)
        *error = program + QLatin1String(": ") + QString::fromLocal8Bit(p.readAll()) + p.errorString();
    return ok;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

QByteArray assemble(const QString &source, quint16 origin, int size, QString *error)
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("prog"));
    // One region: an over-long program fails to link.
    const QByteArray script = QStringLiteral("MEMORY { mem (rwx) : ORIGIN = 0x%1, LENGTH = 0x%2 }\n"
                                             "SECTIONS { .text : { *(.text) *(.data) } > mem }\n")
                                  .arg(origin, 0, 16)
                                  .arg(size, 0, 16)
                                  .toLatin1();
    if (!writeFile(base + QLatin1String(".s"), source.toLatin1()) || !writeFile(base + QLatin1String(".ld"), script)) {
        *error = QStringLiteral("cannot write the sources");
        return {};
    }
    const QString fill = QStringLiteral("0x%1").arg(origin + size, 0, 16);
    if (!run(QStringLiteral("m68hc11-as"), {QStringLiteral("-S"), QStringLiteral("-o"), base + QLatin1String(".o"),
                                           base + QLatin1String(".s")}, error)
        || !run(QStringLiteral("m68hc11-ld"), {QStringLiteral("--no-warn-rwx-segments"), QStringLiteral("-T"),
                                               base + QLatin1String(".ld"), QStringLiteral("-o"),
                                               base + QLatin1String(".elf"), base + QLatin1String(".o")}, error)
        || !run(QStringLiteral("m68hc11-objcopy"),
                {QStringLiteral("-O"), QStringLiteral("binary"), QStringLiteral("--pad-to"), fill,
                 QStringLiteral("--gap-fill"), QStringLiteral("0xFF"), base + QLatin1String(".elf"),
                 base + QLatin1String(".bin")}, error))
        return {};
    QFile bin(base + QLatin1String(".bin"));
    if (!bin.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("no image");
        return {};
    }
    QByteArray image = bin.readAll();
    if (image.size() != size) {
        *error = QStringLiteral("image of %1 bytes, expected %2").arg(image.size()).arg(size);
        return {};
    }
    return image;
}

} // namespace vbtest
