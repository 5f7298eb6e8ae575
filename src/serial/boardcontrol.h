#pragma once
// The virtual board's control channel as the program sees it. hc11-vboard
// listens on a Unix socket beside the link the user set as the port
// (PORT.ctl); a socket there tells that a virtual board is on the line, and
// through it the program sets the jumper and presses reset as a user would
// on the board's panel:
//
//     if (const auto path = boardControlPath(portPath)) {
//         BoardControl board(*path);
//         const QDeadlineTimer deadline(2000);
//         board.ask(QStringLiteral("mode run"), deadline);   // "mode run"
//         board.ask(QStringLiteral("reset"), deadline);      // "reset"
//     }
//
// A line goes out, one line comes back: the command as the board took it,
// "WORD failed", or why the board refused it.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QString>
#include <optional>

namespace holvar {

// PORT.ctl when a socket lies there; nothing for a real port. (A board
// killed without cleaning up leaves one that refuses the connection.)
std::optional<QString> boardControlPath(const QString &portPath);

class BoardControl {
public:
    explicit BoardControl(QString path);

    // Connects on first use, sends `line` and waits, yielding, for the
    // answer until `deadline`: nothing when none came (errorString() says
    // why).
    std::optional<QString> ask(const QString &line, QDeadlineTimer deadline);
    // The next line the board sends: one it owes ("settled" for "settle",
    // "held" for "hold N").
    std::optional<QString> answer(QDeadlineTimer deadline);
    // `line`, answered with itself (the board took it as given).
    bool command(const QString &line, QDeadlineTimer deadline);
    QString errorString() const { return m_error; }

private:
    bool connectTo(QDeadlineTimer deadline);
    // Waits through waitUntil for `done` until the deadline, which wakes the
    // wait even when nothing else happens.
    template <typename Done>
    bool waitFor(Done done, QDeadlineTimer deadline);

    QString m_path;
    QLocalSocket m_socket;
    QByteArray m_in;
    QString m_asked;   // the last line sent, for the messages
    QString m_error;
};

} // namespace holvar
