#pragma once
// What a client socket of the tool (control channel, debug port) is owed:
// written as far as the socket takes it now, the rest kept for POLLOUT.

#include <cerrno>
#include <string>
#include <sys/socket.h>

namespace vb {

enum class SocketOut { Sent, Waiting, Broken };

// Sends what `out` holds without blocking; Broken when the client is gone,
// or when more than `limit` bytes wait for one that no longer reads.
inline SocketOut sendPending(int fd, std::string &out, size_t limit)
{
    while (!out.empty()) {
        const ssize_t n = send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            out.erase(0, size_t(n));
        else if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return out.size() > limit ? SocketOut::Broken : SocketOut::Waiting;
        else
            return SocketOut::Broken;
    }
    return SocketOut::Sent;
}

} // namespace vb
