#include "debug/linemap.h"

#include "platform/readbounds.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace holvar {

namespace {

// A row's last columns: the line number ("-" ends a sequence), the address,
// then the optional view and "x" (a statement). Taken from the right, since
// the file name before them may hold spaces.
struct RowColumns {
    QString name;
    int line = 0;
    quint16 address = 0;
};

std::optional<RowColumns> rowColumns(const QString &text)
{
    // Greedy on the name: the rightmost address followed only by a view and
    // a statement mark.
    static const QRegularExpression kRow(
        QStringLiteral(R"(^(.+)\s+(\d+|-)\s+0x([0-9a-fA-F]{1,8})(?:\s+(?:\d+|x))*$)"));
    const QRegularExpressionMatch m = kRow.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const uint address = m.captured(3).toUInt(nullptr, 16);
    bool ok = true;
    const int line = m.captured(2) == QLatin1String("-") ? 0 : m.captured(2).toInt(&ok);
    if (address > 0xFFFF || !ok)
        return std::nullopt;
    return RowColumns{m.captured(1).trimmed(), line, quint16(address)};
}

QString absoluteIn(const QString &folder, const QString &path)
{
    return QDir::cleanPath(QDir(folder).absoluteFilePath(path));
}

} // namespace

std::optional<QStringList> readSourceLines(const QString &path)
{
    QFile file(path);
    QByteArray text;
    if (!file.open(QIODevice::ReadOnly) || readBounded(file, kTextFileLimit, text) != ReadEnd::End)
        return std::nullopt;
    QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    for (QString &line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    return lines;
}

int followLine(const QStringList &before, const QStringList &after, int line)
{
    if (after.isEmpty())
        return 0;
    if (before.isEmpty())
        return std::clamp(line, 1, int(after.size()));
    const int at = std::clamp(line, 1, int(before.size())) - 1;
    // The lines both share at the start and at the end: all edits lie between.
    int head = 0;
    while (head < before.size() && head < after.size() && before[head] == after[head])
        ++head;
    int tail = 0;
    while (tail < before.size() - head && tail < after.size() - head
           && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    if (at < head)
        return at + 1;
    if (at >= before.size() - tail)
        return at + int(after.size() - before.size()) + 1;
    // Among the edits: the same text nearest to where it was, else where it was.
    const int end = int(after.size()) - tail; // the edited stretch is [head, end)
    for (int d = 0; at + d < end || at - d >= head; ++d)
        for (const int i : {at - d, at + d})
            if (i >= head && i < end && after[i] == before[at])
                return i + 1;
    return std::clamp(at, head, std::max(head, end - 1)) + 1;
}

std::optional<LineMap> LineMap::read(const QString &path, QString *error)
{
    QFile file(path);
    QByteArray text;
    const auto fail = [&](const QString &why) -> std::optional<LineMap> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1 cannot be read (%2).").arg(path, file.errorString()));
    switch (readBounded(file, kTextFileLimit, text)) {
    case ReadEnd::End:
        break;
    case ReadEnd::PastLimit:
        return fail(pastBoundText(QFileInfo(path).fileName(), Bound::File, 0, QStringLiteral("a line table")));
    case ReadEnd::Failed:
        return fail(QStringLiteral("%1 cannot be read (%2).").arg(path, file.errorString()));
    }
    return parse(text, QFileInfo(path).absolutePath());
}

LineMap LineMap::parse(const QByteArray &text, const QString &folder)
{
    LineMap map;
    // Each block of rows follows the full name of its file ("CU: NAME:" for
    // the first, "NAME:" for the next); a row names the file short.
    QString current;
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1String("Contents of ")))
            continue;
        if (line.endsWith(QLatin1Char(':'))) {
            QString name = line.chopped(1);
            if (name.startsWith(QLatin1String("CU: ")))
                name = name.mid(4);
            current = absoluteIn(folder, name);
            continue;
        }
        const std::optional<RowColumns> row = rowColumns(line);
        if (!row)
            continue;
        QString file = current;
        if (file.isEmpty() || QFileInfo(file).fileName() != row->name)
            file = absoluteIn(file.isEmpty() ? folder : QFileInfo(file).absolutePath(), row->name);
        qsizetype index = map.m_files.indexOf(file);
        if (index < 0) {
            index = map.m_files.size();
            map.m_files.append(file);
        }
        map.m_rows.append({row->address, int(index), row->line});
    }
    // By address; rows at one address keep their order, the last one counts.
    std::stable_sort(map.m_rows.begin(), map.m_rows.end(),
                     [](const Row &a, const Row &b) { return a.address < b.address; });
    return map;
}

std::optional<SourceLine> LineMap::lineAt(quint16 address) const
{
    const auto after = std::upper_bound(m_rows.begin(), m_rows.end(), address,
                                        [](quint16 a, const Row &r) { return a < r.address; });
    if (after == m_rows.begin())
        return std::nullopt;
    const Row &row = *std::prev(after);
    if (row.line == 0)
        return std::nullopt;
    return SourceLine{m_files[row.file], row.line};
}

bool LineMap::startsLine(quint16 address) const
{
    return std::any_of(m_rows.begin(), m_rows.end(),
                       [address](const Row &r) { return r.address == address && r.line != 0; });
}

std::optional<quint16> LineMap::addressOf(const SourceLine &line) const
{
    const qsizetype file = m_files.indexOf(QDir::cleanPath(line.file));
    if (file < 0 || line.line <= 0)
        return std::nullopt;
    for (const Row &r : m_rows)
        if (r.file == file && r.line == line.line)
            return r.address; // rows are by address: the first is the lowest
    return std::nullopt;
}

QList<QString> LineMap::files() const
{
    return m_files;
}

} // namespace holvar
