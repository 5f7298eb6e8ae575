/*
 * Serves one client at a time on a Unix socket. `open` refuses a path that `occupied` finds in
 * use, then binds and listens; the caller polls the descriptor from pollEntry, hands the result to
 * `serve` and gets whole lines back. Replies go through `answer`, which needs the client's id, and
 * wait in m_out until the socket takes them. A broken connection ends in `drop`, which frees the
 * place for the next client.
 */
#include "controlchannel.h"
#include "socketout.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vb {

namespace {

bool socketAddress(const std::string &path, sockaddr_un &addr)
{
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A socket file nobody listens at: left by a board that was killed.
bool stale(const sockaddr_un &addr)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A refused connection means the file is there with no listener. Other errors do not count as
    // stale, so the file is then left alone.
    const bool refused = connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0
        && errno == ECONNREFUSED;
    close(fd);
    return refused;
}

} // namespace

std::string ControlChannel::occupied(const std::string &path)
{
    const std::string cannot = "cannot create the control channel " + path + ": ";
    sockaddr_un addr{};
    if (!socketAddress(path, addr))
        return cannot + "the path is too long for a socket";
    struct stat st{};
    // lstat does not follow a symbolic link, so a link at the path is refused below as not being a
    // socket.
    if (lstat(path.c_str(), &st) != 0)
        return {};
    if (!S_ISSOCK(st.st_mode))
        return cannot + "it exists and is not a socket";
    if (!stale(addr))
        return cannot + "another board answers there";
    return {};
}

std::unique_ptr<ControlChannel> ControlChannel::open(const std::string &path, std::string &error)
{
    const std::string cannot = "cannot create the control channel " + path + ": ";
    error = occupied(path);
    if (!error.empty())
        return nullptr;
    sockaddr_un addr{};
    socketAddress(path, addr);
    struct stat st{};
    ::unlink(path.c_str()); // a stale one
    std::unique_ptr<ControlChannel> c(new ControlChannel);
    c->m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c->m_listen < 0 || bind(c->m_listen, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        error = cannot + std::strerror(errno);
        return nullptr;
    }
    // Set once bind has worked: the destructor removes the file at m_path, and after a failed bind
    // that file would not be ours.
    c->m_path = path;
    if (listen(c->m_listen, 4) != 0 || lstat(path.c_str(), &st) != 0) {
        error = cannot + std::strerror(errno);
        return nullptr;
    }
    c->m_dev = st.st_dev;
    c->m_ino = st.st_ino;
    return c;
}

ControlChannel::~ControlChannel()
{
    flush(); // the answer to a last "quit"
    struct stat st{};
    // Device and inode must still match, so a socket another board has since made at this path
    // survives.
    if (!m_path.empty() && lstat(m_path.c_str(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino)
        ::unlink(m_path.c_str());
    for (int fd : {m_client, m_listen})
        if (fd >= 0)
            ::close(fd);
}

pollfd ControlChannel::pollEntry() const
{
    // With a client connected the listener is not polled, so others wait. POLLOUT is asked for
    // just while output is pending, as poll would otherwise keep returning at once.
    if (m_client >= 0)
        return {m_client, short(POLLIN | (m_out.empty() ? 0 : POLLOUT)), 0};
    return {m_listen, POLLIN, 0};
}

std::vector<std::string> ControlChannel::serve(short revents)
{
    std::vector<std::string> lines;
    if (m_client < 0) {
        if (revents & POLLIN) {
            m_client = accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (m_client >= 0)
                ++m_clientId;
        }
        return lines;
    }
    if (revents & POLLOUT)
        flush();
    if (m_client < 0 || !(revents & (POLLIN | POLLHUP | POLLERR)))
        return lines;
    char buf[512];
    const ssize_t n = recv(m_client, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        drop();
        return lines;
    }
    if (n < 0)
        return lines;
    m_in.append(buf, size_t(n));
    size_t nl;
    // Input of "reset", a newline and "sta" yields "reset" and leaves "sta" for the next read.
    while ((nl = m_in.find('\n')) != std::string::npos) {
        lines.push_back(m_in.substr(0, nl));
        m_in.erase(0, nl + 1);
    }
    if (m_in.size() > kLimit)
        drop();
    return lines;
}

void ControlChannel::answer(uint64_t client, const std::string &line)
{
    // The id guards a late answer: its client may have gone and another taken its place.
    if (m_client < 0 || client != m_clientId)
        return;
    m_out += line;
    m_out += '\n';
    flush();
}

// Writes what the client can take now; the rest waits for POLLOUT.
void ControlChannel::flush()
{
    if (m_client >= 0 && sendPending(m_client, m_out, kLimit) == SocketOut::Broken)
        drop();
}

// Clearing both buffers keeps half a line or an unsent answer from being carried over to the next
// client.
void ControlChannel::drop()
{
    if (m_client >= 0)
        ::close(m_client);
    m_client = -1;
    m_in.clear();
    m_out.clear();
}

} // namespace vb
