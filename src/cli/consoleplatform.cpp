#include "cli/consoleplatform.h"

#include <unistd.h>

namespace holvar::cli {

namespace {

// One line from fd; false at the end of the input or on an interruption
// (Ctrl+C while the question waits).
bool readLine(int fd, QByteArray &line)
{
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n == 1) {
            if (c == '\n')
                return true;
            line += c;
        } else if (n == 0) {
            return !line.isEmpty();   // a last line without its newline
        } else {
            return false;             // interrupted, or no input to read
        }
    }
}

} // namespace

ConsolePlatform::ConsolePlatform(bool assumeYes, std::FILE *in, std::FILE *err)
    : m_assumeYes(assumeYes), m_in(in), m_err(err)
{
}

MsgResult ConsolePlatform::messageBox(const MessageRequest &request)
{
    if (request.buttons == MsgButtons::Ok)
        return MsgResult::Ok;   // a notice: the board result that follows carries it
    return ask(request, request.text);
}

MsgResult ConsolePlatform::askReset(const MessageRequest &prompt)
{
    // The windows' prompt asks for a click on OK; here the answer is a key.
    return ask(prompt, QStringLiteral(" - Make sure JP1 and JP2 are installed\n"
                                      " - Make sure JP10 is installed (JP6 on M board)\n"
                                      " - Cycle reset or power to the HC11 board, then press Enter to begin"));
}

MsgResult ConsolePlatform::ask(const MessageRequest &question, const QString &text)
{
    const bool yes = m_assumeYes || askOnTerminal(text);
    const bool okButtons = question.buttons == MsgButtons::OkCancel;
    if (yes)
        return okButtons ? MsgResult::Ok : MsgResult::Yes;
    return okButtons ? MsgResult::Cancel : MsgResult::No;
}

bool ConsolePlatform::askOnTerminal(const QString &question)
{
    QString text = question;
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (!m_questionNote.isEmpty())
        text = m_questionNote + QLatin1Char('\n') + text;
    std::fprintf(m_err, "%s\nPress Enter to go on, or n and Enter to stop: ", qPrintable(text));
    std::fflush(m_err);
    QByteArray answer;
    if (!readLine(fileno(m_in), answer)) {
        std::fputc('\n', m_err);
        return false;
    }
    const QString a = QString::fromLocal8Bit(answer).trimmed().toLower();
    return a.isEmpty() || a == QLatin1String("y") || a == QLatin1String("yes")
           || a == QLatin1String("ok");
}

} // namespace holvar::cli
