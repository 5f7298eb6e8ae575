/*
 * Carries bytes between one TCP debugger and a DebugStub that lives as long as the connection.
 * pollEntries() fills two poll slots; serve() takes them back after poll(), accepts or reads, and
 * hands what arrives to the stub. Replies gather in m_out, which flush() sends. flush() can end in
 * drop(), so m_client and m_stub need checking again after it.
 */
#include "debugport.h"
#include "socketout.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vb {

std::unique_ptr<DebugPort> DebugPort::open(int port, Board &board, std::string &error)
{
    std::unique_ptr<DebugPort> p(new DebugPort(board));
    p->m_listen = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (p->m_listen < 0 || setsockopt(p->m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || bind(p->m_listen, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0
        || listen(p->m_listen, 4) != 0) {
        error = "debug port " + std::to_string(port) + ": " + std::strerror(errno);
        return nullptr;
    }
    // With port 0 the system picks the port, so the bound one is read back.
    socklen_t len = sizeof addr;
    getsockname(p->m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
    p->m_port = ntohs(addr.sin_port);
    return p;
}

DebugPort::~DebugPort()
{
    flush(); // the answer to a last "D"
    for (int fd : {m_client, m_listen})
        if (fd >= 0)
            ::close(fd);
}

void DebugPort::pollEntries(pollfd *fds) const
{
    fds[0] = {m_listen, POLLIN, 0};
    fds[1] = {m_client, short(POLLIN | (m_out.empty() ? 0 : POLLOUT)), 0};
}

void DebugPort::serve(const pollfd *fds)
{
    if (fds[0].revents & POLLIN) {
        const int fd = accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0 && m_client >= 0) {
            ::close(fd); // one debugger at a time
        } else if (fd >= 0) {
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on); // a packet is a round trip
            m_client = fd;
            m_stub = std::make_unique<DebugStub>(m_board);
        }
    }
    // A client accepted just above was not in the polled set, so fds[1] says nothing about it; its
    // data waits for the next round.
    if (m_client < 0 || fds[1].fd != m_client)
        return;
    if (fds[1].revents & POLLOUT)
        flush();
    if (m_client < 0 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
        return;
    char buf[4096];
    const ssize_t n = recv(m_client, buf, sizeof buf, 0);
    // Zero bytes means the debugger closed its end; EAGAIN and EINTR mean there is nothing to read
    // yet.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        drop();
        return;
    }
    if (n < 0)
        return;
    m_stub->receive(std::string_view(buf, size_t(n)));
    m_out += m_stub->takeOutput();
    flush();
    // flush() may have dropped the client and the stub with it, hence the null test. Closing after
    // the flush lets the reply to a detach go out first.
    if (m_stub && m_stub->finished())
        drop();
}

void DebugPort::afterRun()
{
    if (!m_stub)
        return;
    m_stub->poll();
    m_out += m_stub->takeOutput();
    if (!m_out.empty())
        flush();
}

void DebugPort::poweredOff()
{
    if (!m_stub)
        return;
    m_stub->poweredOff();
    m_out += m_stub->takeOutput();
    flush();
}

// Writes what the debugger can take now; the rest waits for POLLOUT.
void DebugPort::flush()
{
    if (m_client >= 0 && sendPending(m_client, m_out, kLimit) == SocketOut::Broken)
        drop();
}

// The board runs on without the debugger's breakpoints.
void DebugPort::drop()
{
    if (m_client >= 0) {
        // What is left of the last answer, if the socket takes it now.
        if (!m_out.empty()) {
            [[maybe_unused]] const ssize_t n = send(m_client, m_out.data(), m_out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        ::close(m_client);
    }
    m_client = -1;
    m_out.clear();
    // Destroying the stub disarms the board's debugging, and halted() turns false.
    m_stub.reset();
}

} // namespace vb
