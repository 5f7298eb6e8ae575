#include "serial/boardcontrol.h"

#include "platform/eventwait.h"

#include <QFile>
#include <sys/stat.h>

namespace holvar {

std::optional<QString> boardControlPath(const QString &portPath)
{
    if (portPath.isEmpty())
        return std::nullopt;
    // Beside the name the user gave, not beside the pseudo-terminal it
    // points to.
    const QString path = portPath + QStringLiteral(".ctl");
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return std::nullopt;
    return path;
}

BoardControl::BoardControl(QString path) : m_path(std::move(path)) {}

template <typename Done>
bool BoardControl::waitFor(Done done, QDeadlineTimer deadline)
{
    const qint64 leftNs = deadline.remainingTimeNSecs();
    const Deadline end{leftNs < 0 ? kNoWake : wallNowNs() + leftNs};
    return waitUntil([&done] { return Look{done()}; }, end) == WaitEnd::Met;
}

bool BoardControl::connectTo(QDeadlineTimer deadline)
{
    if (m_socket.state() == QLocalSocket::ConnectedState)
        return true;
    m_socket.abort();
    m_in.clear();
    m_socket.connectToServer(m_path);
    const bool settled = waitFor([this] { return m_socket.state() != QLocalSocket::ConnectingState; }, deadline);
    if (m_socket.state() == QLocalSocket::ConnectedState)
        return true;
    m_error = settled ? QStringLiteral("cannot reach the board's control channel %1 (%2)").arg(m_path, m_socket.errorString())
                      : QStringLiteral("the board's control channel %1 did not take the connection in time").arg(m_path);
    m_socket.abort();
    return false;
}

std::optional<QString> BoardControl::ask(const QString &line, QDeadlineTimer deadline)
{
    if (!connectTo(deadline))
        return std::nullopt;
    const QByteArray out = line.toUtf8() + '\n';
    if (m_socket.write(out) != out.size()) {
        m_error = QStringLiteral("cannot write to the board's control channel %1 (%2)").arg(m_path, m_socket.errorString());
        return std::nullopt;
    }
    m_socket.flush();
    m_asked = line;
    return answer(deadline);
}

std::optional<QString> BoardControl::answer(QDeadlineTimer deadline)
{
    const auto answered = [this] {
        m_in += m_socket.readAll();
        return m_in.contains('\n') || m_socket.state() != QLocalSocket::ConnectedState;
    };
    waitFor(answered, deadline);
    const qsizetype nl = m_in.indexOf('\n');
    if (nl < 0) {
        m_error = m_socket.state() == QLocalSocket::ConnectedState
            ? QStringLiteral("the board did not answer \"%1\" in time").arg(m_asked)
            : QStringLiteral("the board closed its control channel at \"%1\"").arg(m_asked);
        return std::nullopt;
    }
    const QString answer = QString::fromUtf8(m_in.left(nl));
    m_in.remove(0, nl + 1);
    return answer;
}

bool BoardControl::command(const QString &line, QDeadlineTimer deadline)
{
    const std::optional<QString> answer = ask(line, deadline);
    if (answer && *answer != line)
        m_error = QStringLiteral("the board answered \"%1\" to \"%2\"").arg(*answer, line);
    return answer && *answer == line;
}

} // namespace holvar
