#include "platform/readbounds.h"

#include <QIODevice>
#include <algorithm>

namespace holvar {

namespace {

// "64 MiB", "64 KiB", "512 bytes".
QString limitText(int64_t bytes)
{
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 byte%2").arg(bytes).arg(bytes == 1 ? "" : "s");
}

} // namespace

QString pastBoundText(const QString &fileName, Bound bound, int line, const QString &kind, int64_t fileLimit,
                      int64_t lineLimit)
{
    if (bound == Bound::Line)
        return QStringLiteral("%1: line %2 is longer than %3, the most read of one line")
            .arg(fileName)
            .arg(line)
            .arg(limitText(lineLimit));
    return QStringLiteral("%1 is longer than %2, the most read of %3").arg(fileName, limitText(fileLimit), kind);
}

ReadEnd readBounded(QIODevice &device, int64_t limit, QByteArray &bytes)
{
    constexpr int64_t kChunk = 64 * 1024;
    // One allocation instead of doublings: a regular file says its size;
    // for a stream, room to the bound costs only the pages it fills.
    const int64_t most = device.isSequential() ? limit + 1 : bytes.size() + device.size() - device.pos();
    bytes.reserve(qsizetype(std::min<int64_t>(most, limit + 1)));
    while (bytes.size() <= limit) {
        const qsizetype at = bytes.size();
        const int64_t want = std::min<int64_t>(kChunk, limit + 1 - at);
        bytes.resize(at + qsizetype(want));
        const qint64 got = device.read(bytes.data() + at, want);
        bytes.resize(at + qsizetype(std::max<qint64>(got, 0)));
        if (got < 0)
            return ReadEnd::Failed;
        if (got == 0)
            return ReadEnd::End;
    }
    return ReadEnd::PastLimit;
}

TextLines::TextLines(QIODevice &device, int64_t fileLimit, int64_t lineLimit)
    : m_device(device), m_fileLimit(fileLimit), m_lineLimit(lineLimit)
{
}

bool TextLines::take(char &c)
{
    if (!m_device.getChar(&c))
        return false;
    if (++m_taken > m_fileLimit)
        m_bound = Bound::File;
    return true;
}

TextLines::Read TextLines::next(QByteArray &line)
{
    line.clear();
    if (m_bound != Bound::None)
        return PastBound;
    char c = 0;
    if (!take(c))
        return m_device.atEnd() ? End : Failed;
    ++m_lineNumber;
    for (;;) {
        if (m_bound != Bound::None)
            return PastBound;
        if (c == '\n')
            return Line;
        if (c == '\r') {
            char next = 0;
            if (m_device.peek(&next, 1) == 1 && next == '\n')
                take(next);
            return m_bound == Bound::None ? Line : PastBound;
        }
        if (line.size() == m_lineLimit) {
            m_bound = Bound::Line;
            return PastBound;
        }
        line.append(c);
        if (!take(c))
            return m_device.atEnd() ? Line : Failed;
    }
}

} // namespace holvar
