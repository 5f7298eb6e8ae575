#include "ptypair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace holvar::test {

namespace {
int speedOf(speed_t s)
{
    switch (s) {
    case B300: return 300;
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
    }
}
} // namespace

PtyPair::PtyPair()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        return;
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        close();
        return;
    }
    m_slavePath = QString::fromLocal8Bit(::ptsname(m_master));
    // A new pty echoes and translates; the far end wants raw bytes.
    termios t {};
    ::tcgetattr(m_master, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(m_master, TCSANOW, &t);
    // With no slave open the master reports hang-up at once; keep one open.
    m_slave = ::open(m_slavePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
}

PtyPair::~PtyPair()
{
    if (m_flood.joinable())
        m_flood.join();
    close();
}

bool PtyPair::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QByteArray PtyPair::readAvailable()
{
    QByteArray out;
    char buf[4096];
    for (;;) {
        pollfd p {m_master, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
            break;
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    return out;
}

QByteArray PtyPair::readExactly(qsizetype count, int ms)
{
    QByteArray out;
    char buf[4096];
    QElapsedTimer idle;
    idle.start();
    while (out.size() < count && idle.elapsed() < ms) {
        // The program's writes leave its buffer only in its event loop.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        pollfd p {m_master, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN))
            continue;
        const ssize_t n =
            ::read(m_master, buf, std::min(sizeof buf, size_t(count - out.size())));
        if (n <= 0)
            break;
        out.append(buf, n);
        idle.restart();
    }
    return out;
}

int PtyPair::speed() const
{
    termios t {};
    if (::tcgetattr(m_master, &t) != 0)
        return 0;
    return speedOf(::cfgetospeed(&t));
}

unsigned PtyPair::lineFlags() const
{
    termios t {};
    if (::tcgetattr(m_master, &t) != 0)
        return 0;
    return unsigned(t.c_cflag);
}

void PtyPair::close()
{
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    m_slave = m_master = -1;
}

void PtyPair::startFlood(QByteArray pattern, qint64 total)
{
    m_flooded = 0;
    m_flood = std::thread([this, pattern = std::move(pattern), total] {
        QByteArray chunk;
        while (chunk.size() < 4096)
            chunk += pattern;
        qint64 sent = 0;
        while (sent < total) {
            const qsizetype n = qsizetype(std::min<qint64>(chunk.size(), total - sent));
            if (!write(chunk.left(n)))
                break;
            sent += n;
            m_flooded = sent;
        }
    });
}

qint64 PtyPair::waitFlood()
{
    if (m_flood.joinable())
        m_flood.join();
    return m_flooded;
}

} // namespace holvar::test
