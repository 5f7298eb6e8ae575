#include "serialpeer.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace holvar::test {

namespace {
speed_t speedCode(int baud)
{
    switch (baud) {
    case 300: return B300;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
    }
}
} // namespace

SerialPeer::~SerialPeer() { close(); }

bool SerialPeer::open(const QString &path, int baud)
{
    close();
    m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_fd < 0)
        return false;
    termios t{};
    if (tcgetattr(m_fd, &t) != 0) {
        close();
        return false;
    }
    cfmakeraw(&t);
    t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | CSTOPB | CRTSCTS)) | CS8 | CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(m_fd, TCSANOW, &t) != 0 || !setSpeed(baud)) {
        close();
        return false;
    }
    return true;
}

void SerialPeer::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool SerialPeer::setSpeed(int baud)
{
    termios t{};
    const speed_t code = speedCode(baud);
    return m_fd >= 0 && code != B0 && tcgetattr(m_fd, &t) == 0 && cfsetispeed(&t, code) == 0
           && cfsetospeed(&t, code) == 0 && tcsetattr(m_fd, TCSANOW, &t) == 0;
}

bool SerialPeer::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (m_fd >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return done == bytes.size();
}

QByteArray SerialPeer::read(int n, int timeoutMs)
{
    QByteArray out;
    QDeadlineTimer deadline(timeoutMs);
    while (m_fd >= 0 && out.size() < n) {
        pollfd p{m_fd, POLLIN, 0};
        const int r = poll(&p, 1, int(qMax<qint64>(0, deadline.remainingTime())));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        char buf[512];
        const ssize_t got = ::read(m_fd, buf, size_t(qMin<qsizetype>(qsizetype(sizeof buf), n - out.size())));
        if (got <= 0)
            break;
        out.append(buf, got);
    }
    return out;
}

void SerialPeer::discardInput()
{
    if (m_fd >= 0)
        tcflush(m_fd, TCIFLUSH);
}

} // namespace holvar::test
