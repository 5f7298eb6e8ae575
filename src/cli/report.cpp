#include "cli/report.h"

namespace holvar::cli {

int exitStatus(BoardResult::Kind kind)
{
    using Kind = BoardResult::Kind;
    switch (kind) {
    case Kind::Done: return kExitOk;
    case Kind::Refused: return kExitRefused;
    case Kind::FileError:
    case Kind::PortMissing: return kExitUsage;
    case Kind::NoAnswer:
    case Kind::LineLost:
    case Kind::WrongEcho: return kExitNoBoard;
    case Kind::Declined: return kExitDeclined;
    case Kind::Cancelled: return kExitInterrupted;
    }
    return kExitNoBoard;
}

QString oneLine(const QString &text)
{
    QString line = text;
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line.simplified();
}

QString reason(const BoardResult &result)
{
    return result.text.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(oneLine(result.text));
}

int Report::fail(int code, const QString &text) const
{
    std::fprintf(m_err, "holvar-cli: %s: %s\n", qPrintable(commandName(m_command)), qPrintable(text));
    std::fflush(m_err);
    return code;
}

void Report::note(const QString &text) const
{
    if (m_quiet)
        return;
    std::fprintf(m_err, "%s\n", qPrintable(text));
    std::fflush(m_err);
}

} // namespace holvar::cli
