#include "cli/consoleprogress.h"

#include "state/linkstate.h"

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
    m_clock.start();
    m_nowMs = [this] { return m_clock.elapsed(); };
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
    m_steps = 0;
    m_startMs = m_nowMs();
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
    ++m_steps;
    draw(false);
}

// The bar's line only: the lines style wrote its stage's line already.
void ConsoleProgress::setStatusText(const QString &text)
{
    m_shown.statusText = text;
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
    // Redrawn per whole percent, and each second for the rate: few writes a
    // stage.
    const qint64 now = m_nowMs();
    if (!force && percent == m_drawnPercent && now - m_drawnMs < 1000)
        return;
    m_drawnPercent = percent;
    m_drawnMs = now;
    const int filled = int(std::lround(fraction * kBarWidth));
    const QByteArray bar = QByteArray(filled, '#') + QByteArray(kBarWidth - filled, '-');
    std::fprintf(m_err, "\r%s[%s] %3d%%  %s-%s%s\033[K", qPrintable(m_shown.statusText), bar.constData(),
                 percent, qPrintable(m_shown.startText), qPrintable(m_shown.endText), qPrintable(rateText()));
    std::fflush(m_err);
}

QString ConsoleProgress::rateText() const
{
    constexpr double kBlockBytes = 64;
    double done = 0;
    double total = 0;
    if (m_shown.radix == 16) {
        // A block list skips the gaps between its blocks: steps, not addresses.
        done = m_steps * kBlockBytes;
        const double first = std::floor(m_shown.minimum * 2 / kBlockBytes);
        const double last = std::floor(m_shown.maximum * 2 / kBlockBytes);
        total = (m_expectedBlocks > 0 ? m_expectedBlocks : last - first + 1) * kBlockBytes;
    } else {
        done = m_value - m_shown.minimum;
        total = m_shown.maximum - m_shown.minimum;
    }
    const double seconds = double(m_nowMs() - m_startMs) / 1000.0;
    if (seconds < 1.0 || done <= 0)
        return {};
    const double rate = done / seconds;
    const qint64 left = std::max<qint64>(0, std::llround((total - done) / rate));
    const QString rateShown = rate < 1000 ? QStringLiteral("%1 B/s").arg(std::lround(rate))
                                          : QStringLiteral("%1 kB/s").arg(rate / 1000.0, 0, 'f', 1);
    return QStringLiteral("  %1, %2:%3 left").arg(rateShown).arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'));
}

} // namespace holvar::cli
