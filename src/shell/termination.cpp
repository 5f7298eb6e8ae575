#include "shell/termination.h"

#include <QSocketNotifier>
#include <QWidget>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace holvar {

namespace {

// A signal handler can only reach a plain global; it writes one byte that the
// event loop picks up (the self-pipe pattern).
int g_signalPipe[2] = {-1, -1};

void onSignal(int number)
{
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[0], &byte, 1);
}

} // namespace

void catchTerminationSignals()
{
    if (g_signalPipe[0] >= 0
        || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

TerminationWatcher::TerminationWatcher()
{
    if (g_signalPipe[1] < 0)
        return;
    // A byte already waiting makes the notifier fire at the first event loop turn.
    auto *notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationWatcher::onSignal);
}

void TerminationWatcher::onSignal()
{
    unsigned char caught = 0;
    unsigned char buf[16];
    for (ssize_t n; (n = ::read(g_signalPipe[1], buf, sizeof buf)) > 0;)
        caught = buf[n - 1];
    if (m_window && m_window->isVisible())
        m_window->close();
    else if (caught != 0)
        ::_exit(128 + caught);
}

} // namespace holvar
