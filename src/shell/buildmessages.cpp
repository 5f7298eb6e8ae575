#include "shell/buildmessages.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace holvar {

namespace {

// The script's own lines around the tools' (do_asm.bat).
bool scriptLine(const QString &line)
{
    for (const char *start : {"Assembling ", "Wrote ", "Assembly failed; ", "exit status "})
        if (line.startsWith(QLatin1String(start)))
            return true;
    return false;
}

// Headings that only introduce the lines after them.
bool heading(const QString &line)
{
    static const QRegularExpression inFunction(QStringLiteral(": [Ii]n function [`'].*':$"));
    return line.endsWith(QLatin1String(": Assembler messages:")) || inFunction.match(line).hasMatch();
}

QString resolved(const QString &folder, const QString &name)
{
    return QDir::cleanPath(QDir(folder).absoluteFilePath(name));
}

// "FILE:LINE: text", "FILE:LINE:(.text+0x18): text". A file name may hold
// ":N:" itself: the first split whose file exists wins, else the first.
bool withLine(const QString &line, const QString &folder, BuildMessage &m)
{
    static const QRegularExpression place(QStringLiteral(":(\\d+):"));
    static const QRegularExpression offset(QStringLiteral("^\\([^()\\s]+\\):"));
    bool found = false;
    for (auto it = place.globalMatch(line); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedStart() == 0)
            continue;
        const QString file = resolved(folder, line.left(match.capturedStart()));
        const bool exists = QFileInfo(file).isFile();
        if (found && !exists)
            continue;
        QString rest = line.mid(match.capturedEnd());
        rest.remove(offset);
        m = {file, match.captured(1).toInt(), rest.trimmed()};
        found = true;
        if (exists)
            break;
    }
    return found;
}

// "FILE: Error: text" and the like, about the file as a whole.
bool withFile(const QString &line, const QString &folder, BuildMessage &m)
{
    const qsizetype colon = line.indexOf(QLatin1String(": "));
    if (colon <= 0)
        return false;
    const QString file = resolved(folder, line.left(colon));
    if (!QFileInfo(file).isFile())
        return false;
    m = {file, 0, line.mid(colon + 2).trimmed()};
    return true;
}

// `sym' in "undefined reference to `sym'" or "... against `sym'".
QString quotedSymbol(const QString &text, const QString &after)
{
    const qsizetype at = text.indexOf(after + QLatin1Char('`'));
    if (at < 0 || !text.endsWith(QLatin1Char('\'')))
        return {};
    const qsizetype from = at + after.size() + 1;
    return text.mid(from, text.size() - 1 - from);
}

// The relocation the linker cannot fill where a symbol is missing says the
// missing symbol again.
bool echoesUndefined(const BuildMessage &m, const QList<BuildMessage> &before)
{
    if (!m.text.startsWith(QLatin1String("relocation truncated to fit:")))
        return false;
    const QString symbol = quotedSymbol(m.text, QStringLiteral("against "));
    if (symbol.isEmpty())
        return false;
    for (const BuildMessage &b : before)
        if (b.file == m.file && b.line == m.line
            && quotedSymbol(b.text, QStringLiteral("undefined reference to ")) == symbol)
            return true;
    return false;
}

} // namespace

QList<BuildMessage> parseBuildMessages(const QString &output, const QString &folder)
{
    QList<BuildMessage> rows;
    for (QString line : output.split(QLatin1Char('\n'))) {
        while (line.endsWith(QLatin1Char('\r')) || line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        if (line.isEmpty() || scriptLine(line) || heading(line))
            continue;
        BuildMessage m;
        if (!withLine(line, folder, m) && !withFile(line, folder, m))
            m = {QString(), 0, line.trimmed()};
        if (!echoesUndefined(m, rows))
            rows.append(m);
    }
    return rows;
}

int buildErrorCount(const QList<BuildMessage> &messages)
{
    int errors = 0;
    for (const BuildMessage &m : messages)
        if (!m.text.startsWith(QLatin1String("Warning:"), Qt::CaseInsensitive)
            && !m.text.contains(QLatin1String(": warning:"), Qt::CaseInsensitive))
            ++errors;
    return errors;
}

} // namespace holvar
