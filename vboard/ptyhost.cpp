#include "ptyhost.h"

#include "linerate.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace vb {

int baudOfSpeed(unsigned speed)
{
    static constexpr struct {
        speed_t code;
        int baud;
    } table[] = {{B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},
                 {B150, 150},       {B200, 200},       {B300, 300},       {B600, 600},
                 {B1200, 1200},     {B1800, 1800},     {B2400, 2400},     {B4800, 4800},
                 {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
                 {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
    for (const auto &e : table)
        if (e.code == speed)
            return e.baud;
    return 0;
}

std::unique_ptr<PtyHost> PtyHost::open(const std::string &linkPath, std::string &error)
{
    std::unique_ptr<PtyHost> h(new PtyHost);
    h->m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (h->m_master < 0 || grantpt(h->m_master) != 0 || unlockpt(h->m_master) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return nullptr;
    }
    char name[PATH_MAX];
    if (ptsname_r(h->m_master, name, sizeof name) != 0) {
        error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
        return nullptr;
    }
    h->m_slavePath = name;
    h->m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (h->m_slave < 0) {
        error = "cannot open " + h->m_slavePath + ": " + std::strerror(errno);
        return nullptr;
    }
    // A new pty echoes and edits lines: make the line raw until the program
    // sets it up. EXTPROC makes every later change of the settings show up
    // as a status packet on the master.
    termios t{};
    if (tcgetattr(h->m_master, &t) == 0) {
        cfmakeraw(&t);
        t.c_lflag |= EXTPROC;
        tcsetattr(h->m_master, TCSANOW, &t);
    }
    int packetMode = 1;
    if (ioctl(h->m_master, TIOCPKT, &packetMode) != 0) {
        error = std::string("cannot set packet mode on the pseudo-terminal: ") + std::strerror(errno);
        return nullptr;
    }
    h->m_notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (h->m_notify >= 0)
        inotify_add_watch(h->m_notify, name, IN_OPEN);

    // The link: an old symbolic link (a board that did not clean up) is
    // replaced; anything else at that path is left alone.
    struct stat st{};
    if (lstat(linkPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error = "cannot create link " + linkPath + ": it exists and is not a symbolic link";
        return nullptr;
    }
    const std::string temp = linkPath + ".new" + std::to_string(getpid());
    ::unlink(temp.c_str());
    if (symlink(name, temp.c_str()) != 0 || rename(temp.c_str(), linkPath.c_str()) != 0) {
        error = "cannot create link " + linkPath + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return nullptr;
    }
    h->m_linkPath = linkPath;
    return h;
}

PtyHost::~PtyHost()
{
    if (!m_linkPath.empty()) {
        // Remove the link only if it is still ours.
        char target[PATH_MAX];
        const ssize_t n = readlink(m_linkPath.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, size_t(n)) == m_slavePath)
            ::unlink(m_linkPath.c_str());
    }
    for (int fd : {m_notify, m_slave, m_master})
        if (fd >= 0)
            ::close(fd);
}

bool PtyHost::attrs(termios &t) const { return tcgetattr(m_master, &t) == 0; }

int PtyHost::lineBaud()
{
    const LineRate r = lineRate(m_master);
    int baud = r.baud;
    if (baud <= 0) {
        termios t{};
        baud = attrs(t) ? baudOfSpeed(cfgetospeed(&t)) : 0;
    }
    if (m_rateLimit > 0 && baud > m_rateLimit && m_madeBaud > 0)
        return m_madeBaud;
    m_madeBaud = baud;
    return baud;
}

int PtyHost::baud() { return lineBaud(); }

LineFormat PtyHost::format()
{
    LineFormat f;
    termios t{};
    if (!attrs(t))
        return f;
    const int b = lineBaud();
    f.bitTime = bitTimeOf(b > 0 ? b : 38400);
    switch (t.c_cflag & CSIZE) {
    case CS5: f.dataBits = 5; break;
    case CS6: f.dataBits = 6; break;
    case CS7: f.dataBits = 7; break;
    default: f.dataBits = 8; break;
    }
    if (t.c_cflag & PARENB)
        f.parity = (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
    f.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    return f;
}

void PtyHost::readPacket()
{
    uint8_t buf[257];
    const ssize_t n = ::read(m_master, buf, sizeof buf);
    if (n <= 0)
        return;
    if (buf[0] != TIOCPKT_DATA) {
        if (buf[0] & TIOCPKT_IOCTL)
            noteChange();
        // The program threw away what it had not sent yet: so do we, for the
        // bytes read ahead are still in its output buffer as far as it knows.
        if (buf[0] & TIOCPKT_FLUSHWRITE) {
            m_handedOut += m_in.size();
            m_in.clear();
        }
        return;
    }
    const Clock::time_point due = releaseTime(m_inBurstDue);
    for (ssize_t i = 1; i < n; ++i)
        m_in.push_back(Held{buf[i], due});
    m_queued += uint64_t(n - 1);
}

PtyHost::Clock::time_point PtyHost::releaseTime(Clock::time_point &burstDue) const
{
    const Clock::time_point now = Clock::now();
    if (m_latency.count() <= 0)
        return now;
    if (burstDue <= now)
        burstDue = now + m_latency;
    return burstDue;
}

PtyHost::Clock::time_point PtyHost::nextRelease() const
{
    Clock::time_point t = Clock::time_point::max();
    const Clock::time_point now = Clock::now();
    if (!m_in.empty() && m_in.front().due > now)
        t = m_in.front().due;
    if (!m_out.empty() && m_out.front().due > now)
        t = std::min(t, m_out.front().due);
    return t;
}

void PtyHost::noteChange()
{
    if (m_changes.empty() || m_changes.back() != m_queued)
        m_changes.push_back(m_queued);
}

void PtyHost::noteOpenings()
{
    // An opening comes before anything the opener writes; read before the
    // data, it is placed ahead of every byte written after it. (A program
    // also sets the line up after opening it, and that change comes in the
    // data stream itself.)
    if (m_notify < 0)
        return;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_notify, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buf + i);
            if (e->mask & IN_OPEN)
                noteChange();
            i += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
}

void PtyHost::pump()
{
    noteOpenings();
    // A status packet comes before any data, so reading once even when the
    // queue is full still collects a settings change.
    do {
        const uint64_t queued = m_queued;
        const size_t changes = m_changes.size();
        const uint64_t handedOut = m_handedOut;
        readPacket();
        if (m_queued == queued && m_changes.size() == changes && m_handedOut == handedOut)
            break;
    } while (wantsInput());
}

std::optional<HostPort::Char> PtyHost::take()
{
    if (m_in.empty())
        pump();
    for (;;) {
        // A byte written after a change waits until the change has been
        // seen, and every byte until the latency lets it go.
        if (m_in.empty() || changeDue() || m_in.front().due > Clock::now())
            return std::nullopt;
        uint8_t b = m_in.front().value;
        m_in.pop_front();
        ++m_handedOut;
        ++m_traffic;
        ++m_taken;
        const LineFaults::Fault fault = m_faults.apply(LineFaults::ToBoard, b);
        if (fault == LineFaults::Fault::Drop)
            continue;
        // The settings at the moment the byte leaves: a speed change made
        // just before it was written applies to it.
        return Char{b, format(), fault == LineFaults::Fault::Framing};
    }
}

void PtyHost::deliver(uint8_t v)
{
    ++m_traffic;
    switch (m_faults.apply(LineFaults::ToPc, v)) {
    case LineFaults::Fault::Drop:
        return;
    case LineFaults::Fault::Framing:
        v = 0x00;   // what a serial driver hands on for a broken frame
        break;
    default:
        break;
    }
    Clock::time_point due = releaseTime(m_outBurstDue);
    if (m_passBeforeHold) {
        if (*m_passBeforeHold == 0)
            due = Clock::time_point::max();   // until releaseHold()
        else
            --*m_passBeforeHold;
    }
    if (m_out.size() < kOutputLimit)
        m_out.push_back(Held{v, due});
    flushOutput();
}

void PtyHost::holdAfter(uint64_t count)
{
    m_passBeforeHold = count;
}

void PtyHost::releaseHold()
{
    m_passBeforeHold.reset();
    const Clock::time_point now = Clock::now();
    for (Held &h : m_out)
        if (h.due == Clock::time_point::max())
            h.due = now;
    flushOutput();
}

size_t PtyHost::heldBytes() const
{
    return size_t(std::count_if(m_out.begin(), m_out.end(),
                                [](const Held &h) { return h.due == Clock::time_point::max(); }));
}

bool PtyHost::flushOutput()
{
    const Clock::time_point now = Clock::now();
    while (!m_out.empty() && m_out.front().due <= now) {
        const uint8_t b = m_out.front().value;
        const ssize_t n = ::write(m_master, &b, 1);
        if (n != 1)
            return false; // the pty's buffer is full; poll() says when to retry
        m_out.pop_front();
    }
    return m_out.empty();
}

bool PtyHost::lineChanged()
{
    pump();
    bool changed = false;
    while (changeDue()) {
        m_changes.pop_front();
        changed = true;
    }
    return changed;
}

} // namespace vb
