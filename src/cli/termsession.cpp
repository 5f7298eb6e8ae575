#include "cli/termsession.h"

#include "cli/consoleplatform.h"
#include "cli/report.h"
#include "platform/eventwait.h"
#include "platform/settingsstore.h"
#include "serial/boardcontrol.h"
#include "serial/seriallink.h"
#include "serial/termtext.h"
#include "state/appcontext.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <termios.h>
#include <unistd.h>

namespace holvar::cli {

namespace {

constexpr char kEndKey = 0x1D;   // Ctrl+]
constexpr char kDel = 0x7F;      // what a console's Backspace key sends
constexpr char kBs = 0x08;       // what the program's terminal sends for it
// How long the virtual board may take to answer a command on its channel.
constexpr int kBoardAnswerMs = 5000;

// The signal handlers may only write to a pipe; the terminal's loop reads it.
int signalPipe[2] = {-1, -1};

void onSignal(int signo)
{
    const int saved = errno;
    const char byte = char(signo);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

// Ctrl+C, a hang-up or a kill end the terminal through its loop, so the
// console is restored; the handlers before are put back afterwards.
class SignalCatch {
public:
    SignalCatch()
    {
        if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &action, &m_before[i]);
        m_armed = true;
    }
    ~SignalCatch()
    {
        if (m_armed)
            for (size_t i = 0; i < std::size(kSignals); ++i)
                sigaction(kSignals[i], &m_before[i], nullptr);
    }
    SignalCatch(const SignalCatch &) = delete;
    SignalCatch &operator=(const SignalCatch &) = delete;
    int fd() const { return m_armed ? signalPipe[0] : -1; }

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction m_before[std::size(kSignals)] {};
    bool m_armed = false;
};

// Standard input key by key while the terminal runs, when it is a terminal;
// as it was again on every way out.
class RawInput {
public:
    RawInput()
    {
        if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &m_before) != 0)
            return;
        termios raw = m_before;
        ::cfmakeraw(&raw);
        m_raw = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~RawInput()
    {
        if (m_raw)
            ::tcsetattr(STDIN_FILENO, TCSANOW, &m_before);
    }
    RawInput(const RawInput &) = delete;
    RawInput &operator=(const RawInput &) = delete;

private:
    termios m_before {};
    bool m_raw = false;
};

// The port as the terminal uses it: what arrives is also appended to the log.
class TermLink final : public SerialLink {
public:
    using SerialLink::SerialLink;
    QFile *log = nullptr;
    bool logFailed = false;

protected:
    void received(QByteArray &chunk) override
    {
        if (log && !logFailed)
            logFailed = log->write(chunk) != chunk.size() || !log->flush();
    }
};

class TermSession {
public:
    TermSession(const Options &options, std::FILE *out, std::FILE *err)
        : m_o(options), m_out(out), m_report(options.command, options.quiet, err), m_platform(options.yes, stdin, err),
          m_ctx(m_platform), m_link(m_ctx)
    {
        m_from = choosePort(options, m_ctx.link);
        m_link.configurePort();
    }

    // The device the port stands for; empty when the settings name none.
    QString portPath() const { return m_link.portPath(); }
    int noDevice()
    {
        return fail(kExitUsage, QStringLiteral("no serial device is set for COM%1").arg(m_ctx.link.PortIndex.toInt() + 1));
    }
    ConsolePlatform &platform() { return m_platform; }

    // The log, then the port at 9600 baud with received text shown;
    // `sayPort`: the "using" note (run's programming has said it).
    int open(bool sayPort = true)
    {
        const QString path = portPath();
        if (path.isEmpty())
            return noDevice();
        if (!m_o.log.isEmpty()) {
            m_log.setFileName(m_o.log);
            if (!m_log.open(QIODevice::WriteOnly | QIODevice::Append))
                return fail(kExitUsage, m_o.log + QStringLiteral(": ") + m_log.errorString());
            m_link.log = &m_log;
        }
        const QFileInfo info(path);
        const QString target = info.isSymLink() ? QStringLiteral(", which is %1").arg(info.canonicalFilePath()) : QString();
        if (sayPort)
            note(QStringLiteral("using %1 (%2%3)").arg(path, m_from, target));
        if (const BoardResult r = m_link.open(QStringLiteral("9600")); !r.ok()) {
            if (!m_link.portInUse().isEmpty())
                return fail(exitStatus(r.kind), m_link.portInUse());
            return fail(exitStatus(r.kind),
                        QStringLiteral("cannot open the serial port %1 (%2)").arg(path, m_link.Comm1().errorString()));
        }
        m_link.setTerminalSink([this](const QString &text) { show(text); });
        m_ctx.link.TermActive = 255;
        QObject::connect(&m_link, &SerialLink::portLost, [this] { m_lost = true; });
        return kExitOk;
    }

    // Keys to the board and its text to standard output until Ctrl+], the
    // end of the input, a signal or the port's loss.
    int watch(SignalCatch &caught)
    {
        note(QStringLiteral("terminal at 9600 baud; Ctrl+] ends it"));
        std::optional<int> signo;
        bool ended = false;
        std::unique_ptr<QSocketNotifier> signalNotifier;
        if (caught.fd() >= 0) {
            signalNotifier = std::make_unique<QSocketNotifier>(caught.fd(), QSocketNotifier::Read);
            QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, [&] {
                char byte = 0;
                if (::read(caught.fd(), &byte, 1) == 1)
                    signo = byte;
            });
        }
        QSocketNotifier keys(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&keys, &QSocketNotifier::activated, [&] { ended = takeKeys(keys); });
        {
            RawInput raw;
            const auto over = [&] { return Look{ended || signo || m_sendFailed || m_link.logFailed}; };
            waitUntil(m_ctx, over, Deadline::none(), Stops().onPortLost([this] { return m_lost; }));
        }
        std::fflush(m_out);
        if (m_link.logFailed)
            return fail(kExitUsage, m_o.log + QStringLiteral(": ") + m_log.errorString());
        if (m_lost || m_sendFailed) {
            const BoardResult lost = m_link.lineLost();
            return fail(exitStatus(lost.kind), QStringLiteral("the line was lost") + reason(lost));
        }
        if (signo)
            return fail(128 + *signo, QStringLiteral("interrupted"));
        return kExitOk;
    }

    int fail(int code, const QString &text) const { return m_report.fail(code, text); }
    void note(const QString &text) const { m_report.note(text); }

private:
    // Sends what standard input has; true at Ctrl+] or the input's end.
    bool takeKeys(QSocketNotifier &keys)
    {
        char buf[256];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return false;
        if (n <= 0) {
            keys.setEnabled(false);
            return true;
        }
        QByteArray bytes(buf, n);
        const qsizetype end = bytes.indexOf(kEndKey);
        if (end >= 0)
            bytes.truncate(end);
        bytes.replace(kDel, kBs);
        if (!bytes.isEmpty() && !m_link.writeBytes(bytes))
            m_sendFailed = true;
        return end >= 0;
    }

    // The program's terminal rules: a backspace takes back a character,
    // line feeds vanish, a carriage return breaks the line.
    void show(const QString &text)
    {
        const TermUpdate update = planTermText(m_text.size(), text);
        applyTermUpdate(m_text, update);
        QByteArray bytes;
        for (qsizetype i = 0; i < update.erase; ++i)
            bytes += "\b \b";
        bytes += update.append.toLocal8Bit();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_out);
        std::fflush(m_out);
    }

    const Options &m_o;
    std::FILE *m_out;
    Report m_report;
    ConsolePlatform m_platform;
    AppContext m_ctx;
    TermLink m_link;
    QString m_from;
    QFile m_log;
    QString m_text;   // as the program's terminal keeps it, for its backspaces
    bool m_lost = false;
    bool m_sendFailed = false;
};

} // namespace

QString choosePort(const Options &o, LinkState &l)
{
    if (!o.port.isEmpty()) {
        l.PortPaths[0] = o.port;
        l.PortIndex = QStringLiteral("0");
        return QStringLiteral("--port");
    }
    SettingsStore store;
    const Settings s = store.read();
    l.PortPaths = s.Ports;
    l.PortIndex = o.com != 0 ? QString::number(o.com - 1) : s.PortSetting;
    const QString com = QStringLiteral("COM%1").arg(l.PortIndex.toInt() + 1);
    const QString file = QFileInfo::exists(store.fileName())
        ? store.fileName()
        : QStringLiteral("the defaults; %1 does not exist").arg(store.fileName());
    return o.com != 0 ? QStringLiteral("%1 in %2, --com %3").arg(com, file).arg(o.com)
                      : QStringLiteral("%1, the program's port, in %2").arg(com, file);
}

int runTerm(const Options &options, std::FILE *out, std::FILE *err)
{
    SignalCatch caught;
    TermSession term(options, out, err);
    if (const int e = term.open(); e != kExitOk)
        return e;
    return term.watch(caught);
}

int runAndWatch(const Options &options, const std::function<int(const Options &)> &program, std::FILE *out,
                std::FILE *err)
{
    TermSession term(options, out, err);
    const QString path = term.portPath();
    if (path.isEmpty())
        return term.noDevice();
    // A virtual board is set up through its channel: no prompt at all.
    std::unique_ptr<BoardControl> board;
    Options programming = options;
    if (const auto control = boardControlPath(path)) {
        board = std::make_unique<BoardControl>(*control);
        const QDeadlineTimer deadline(kBoardAnswerMs);
        if (!board->command(QStringLiteral("mode boot"), deadline) || !board->command(QStringLiteral("reset"), deadline))
            return term.fail(kExitNoBoard, board->errorString());
        programming.yes = true;
    }
    if (const int e = program(programming); e != kExitOk)
        return e;
    SignalCatch caught;
    // Open before the start, so that nothing the program sends first is lost.
    if (const int e = term.open(false); e != kExitOk)
        return e;
    if (board) {
        const QDeadlineTimer deadline(kBoardAnswerMs);
        if (!board->command(QStringLiteral("mode run"), deadline) || !board->command(QStringLiteral("reset"), deadline))
            return term.fail(kExitNoBoard, board->errorString());
        term.note(QStringLiteral("started: the virtual board's jumper is at Run and it was reset"));
    } else if (options.yes) {
        term.note(QStringLiteral("remove JP1, JP2 and JP10 (JP6 on the M board) and press the board's reset button "
                                 "to start the program"));
    } else {
        const MsgResult r = term.platform().messageBox(
            {QStringLiteral(" - Remove JP1, JP2 and JP10 (JP6 on the M board)\n"
                            " - Press the board's reset button to start the program, then press Enter"),
             kAppTitle, MsgIcon::Question, MsgButtons::OkCancel});
        if (r != MsgResult::Ok)
            return term.fail(kExitDeclined, QStringLiteral("stopped at the prompt to start the program (--yes skips it)"));
    }
    return term.watch(caught);
}

} // namespace holvar::cli
