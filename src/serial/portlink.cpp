#include "serial/portlink.h"

#include "serial/linerate.h"
#include "serial/portholder.h"

#include <QFileInfo>

#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cstdlib>

namespace holvar {

namespace {
constexpr qint64 kPortBufferSize = 4096;
}

PortLink::PortLink(QObject *parent) : ByteLink(parent)
{
    m_port.setFlowControl(QSerialPort::HardwareControl);
    m_port.setReadBufferSize(kPortBufferSize);
    connect(&m_port, &QSerialPort::readyRead, this, &ByteLink::readyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &PortLink::onError);
}

bool PortLink::open(const QString &path, int baud)
{
    m_inUse.clear();
    m_port.setBaudRate(baud);
    m_baud = baud;
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    // The lock file is named after the device itself, so a link to it (a
    // by-id name) and the device's own name take the same lock.
    const QString device = QFileInfo(path).canonicalFilePath();
    m_port.setPortName(device.isEmpty() ? path : device);
    if (!m_port.open(QIODevice::ReadWrite)) {
        // Qt reports a device another program holds (its lock file, or the
        // device opened for one user only) as a permission error.
        if (m_port.error() == QSerialPort::PermissionError) {
            if (const auto holder = findPortHolder(path))
                m_inUse = portInUseText(path, *holder);
        }
        return false;
    }
    // No second opener, whatever name it uses and whether or not it looks
    // for lock files (root is let through by the kernel).
    ::ioctl(int(m_port.handle()), TIOCEXCL);
    // A pseudo-terminal has no modem lines and refuses this; the port stays
    // usable all the same.
    m_port.setDataTerminalReady(true);
    m_port.clearError();
    askLowLatency();
    return true;
}

bool PortLink::setBaud(int baud)
{
    const int fd = int(m_port.handle());
    // A driver may take a speed and set the nearest it can make: what it
    // reports afterwards decides.
    const auto runsAt = [fd, baud] {
        const int got = lineRate(fd);
        return got > 0 && std::abs(got - baud) * 100 <= baud;
    };
    const int before = lineRate(fd);
    bool set = m_port.setBaudRate(baud) && runsAt();
    if (!set)
        set = setLineRate(fd, baud) && runsAt();
    if (!set) {
        if (before > 0 && !setLineRate(fd, before))
            m_port.setBaudRate(m_baud);
        m_port.clearError();
        return false;
    }
    m_baud = baud;
    return true;
}

void PortLink::drain()
{
    if (m_port.isOpen())
        ::tcdrain(int(m_port.handle()));
}

qint64 PortLink::pendingOutput() const
{
    if (!m_port.isOpen())
        return 0;
    int queued = 0;
    if (::ioctl(int(m_port.handle()), TIOCOUTQ, &queued) != 0)
        queued = 0;
    return m_port.bytesToWrite() + queued;
}

void PortLink::discardOutput()
{
    if (!m_port.isOpen())
        return;
    m_port.clear(QSerialPort::Output);
    ::tcflush(int(m_port.handle()), TCOFLUSH);
}

// A USB adapter holds what it receives until its latency timer runs out (16
// ms by default) unless the driver asks it to hand each byte on at once.
// Drivers without the mode (a pseudo-terminal, some adapters) refuse, and
// the port works as before: the README tells what a user can do then.
void PortLink::askLowLatency()
{
    m_lowLatency = false;
    const int fd = int(m_port.handle());
    serial_struct info{};
    if (fd < 0 || ::ioctl(fd, TIOCGSERIAL, &info) != 0)
        return;
    if (!(info.flags & ASYNC_LOW_LATENCY)) {
        info.flags |= ASYNC_LOW_LATENCY;
        if (::ioctl(fd, TIOCSSERIAL, &info) != 0 || ::ioctl(fd, TIOCGSERIAL, &info) != 0)
            return;
    }
    m_lowLatency = (info.flags & ASYNC_LOW_LATENCY) != 0;
}

bool PortLink::deviceGone() const
{
    // A hung-up terminal (adapter pulled, pseudo-terminal peer closed) polls
    // as HUP/ERR; a mere read hiccup does not.
    pollfd p {int(m_port.handle()), POLLIN, 0};
    if (p.fd < 0)
        return false;
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

void PortLink::onError(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
        // A device that went away shows up as any of these (a hung-up pty
        // reads end-of-file, which the port reports with a stale errno)
        // while the port still says it is open.
        if (m_port.isOpen() && (error == QSerialPort::ResourceError || deviceGone()))
            emit gone();
        else if (error == QSerialPort::WriteError)
            emit writeFailed(m_port.errorString());
        break;
    default:
        break;   // modem-line refusals, framing and the like change nothing
    }
}

} // namespace holvar
