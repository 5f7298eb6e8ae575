#pragma once
// The files a test writes and reads back: sources, S-records, line tables.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace holvar::test {

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Empty when it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The 1-based number of the first line of `source` holding `text`.
inline int lineOf(const QByteArray &source, const QByteArray &text)
{
    return int(source.left(source.indexOf(text)).count('\n')) + 1;
}

} // namespace holvar::test
