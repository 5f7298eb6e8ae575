#include "cli/consoleprogress.h"

#include "serial/linkstate.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace holvar::cli {

namespace {

constexpr int kBarWidth = 30;

// The signal handler may only write to a pipe; the event loop reads it.
int signalPipe[2] = {-1, -1};

void onSignalCaught(int signo)
{
    const int saved = errno;
    const char byte = char(signo);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    // A second Ctrl+C ends the program at once.
    std::signal(signo, SIG_DFL);
    errno = saved;
}

} // namespace

ConsoleProgress::Style progressStyleFor(std::FILE *err, bool quiet)
{
    if (quiet)
        return ConsoleProgress::Style::None;
    return ::isatty(fileno(err)) ? ConsoleProgress::Style::Bar : ConsoleProgress::Style::Lines;
}

ConsoleProgress::ConsoleProgress(LinkState &link, Style style, std::FILE *err)
    : m_link(link), m_style(style), m_err(err)
{
}

ConsoleProgress::~ConsoleProgress()
{
    hide();
}

void ConsoleProgress::catchInterrupts()
{
    if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ConsoleProgress::takeSignals);
    // No SA_RESTART: a question waiting on the terminal gives up at Ctrl+C.
    struct sigaction action {};
    action.sa_handler = onSignalCaught;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void ConsoleProgress::takeSignals()
{
    char byte = 0;
    while (signalPipe[0] >= 0 && ::read(signalPipe[0], &byte, 1) == 1) {
        if (m_signal == 0)
            m_signal = byte;
        m_link.CancelFlag = true;
    }
}

int ConsoleProgress::interruptedBy()
{
    takeSignals();
    return m_signal;
}

void ConsoleProgress::show(const ProgressShown &shown)
{
    // The operation's next stage clears CancelFlag; an interrupted run stays
    // cancelled.
    if (m_signal != 0)
        m_link.CancelFlag = true;
    hide();
    m_shown = shown;
    m_value = shown.minimum;
    m_visible = true;
    m_drawnPercent = -1;
    if (m_style == Style::Lines) {
        std::fprintf(m_err, "%s%s-%s\n", qPrintable(shown.statusText), qPrintable(shown.startText),
                     qPrintable(shown.endText));
        std::fflush(m_err);
    }
    draw(true);
}

void ConsoleProgress::setValue(double value)
{
    if (std::isnan(value))
        return;
    m_value = value;
    draw(false);
}

void ConsoleProgress::hide()
{
    if (!m_visible)
        return;
    m_visible = false;
    if (m_style == Style::Bar) {
        std::fputs("\r\033[K", m_err);   // the bar's line, emptied
        std::fflush(m_err);
    }
}

void ConsoleProgress::draw(bool force)
{
    if (m_style != Style::Bar || !m_visible)
        return;
    const double span = m_shown.maximum - m_shown.minimum;
    const double fraction = span > 0 ? std::clamp((m_value - m_shown.minimum) / span, 0.0, 1.0) : 0.0;
    const int percent = int(fraction * 100);
    // Redrawn per whole percent: at most a hundred writes a stage.
    if (!force && percent == m_drawnPercent)
        return;
    m_drawnPercent = percent;
    const int filled = int(std::lround(fraction * kBarWidth));
    const QByteArray bar = QByteArray(filled, '#') + QByteArray(kBarWidth - filled, '-');
    std::fprintf(m_err, "\r%s[%s] %3d%%  %s-%s\033[K", qPrintable(m_shown.statusText), bar.constData(),
                 percent, qPrintable(m_shown.startText), qPrintable(m_shown.endText));
    std::fflush(m_err);
}

} // namespace holvar::cli
