#pragma once
// Where the build put holvar-cli, hc11-vboard and the loaders.

#include <QCoreApplication>
#include <QDir>
#include <QString>

namespace holvar::test {

// $HOLVAR_BIN_DIR, or the build's bin folder beside a benchmark run by hand
// (then set, for the helpers that read the variable).
inline QString holvarBinDir()
{
    QString bin = qEnvironmentVariable("HOLVAR_BIN_DIR");
    if (bin.isEmpty()) {
        bin = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin"));
        qputenv("HOLVAR_BIN_DIR", bin.toLocal8Bit());
    }
    return bin;
}

} // namespace holvar::test
