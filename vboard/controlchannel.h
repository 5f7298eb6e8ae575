#pragma once
// The board's control channel: a Unix socket beside the link (LINK.ctl) that
// takes the lines standard input takes and answers each with the line
// standard input would print, so that a program on the PC can set the
// jumper and press reset without a terminal of its own:
//
//     $ socat - UNIX-CONNECT:/tmp/board.ctl
//     mode run
//     mode run
//     reset
//     reset
//
// One client is served at a time; the next waits in the backlog until the
// first hangs up. The tool's poll loop watches pollEntry() and calls serve().

#include <cstdint>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

namespace vb {

class ControlChannel {
public:
    // Listens at `path`; a stale socket there (nobody listening) is
    // replaced, anything else is left alone and refused.
    static std::unique_ptr<ControlChannel> open(const std::string &path, std::string &error);
    // Why `path` cannot be had (something not a stale socket is there), or
    // empty: checked before the link is made, which would replace another
    // board's.
    static std::string occupied(const std::string &path);
    ~ControlChannel(); // removes the socket if it is still ours
    ControlChannel(const ControlChannel &) = delete;
    ControlChannel &operator=(const ControlChannel &) = delete;

    // What poll() watches: the client while one is connected, else the
    // listening socket.
    pollfd pollEntry() const;
    // After poll(): takes a new client, reads, writes what waits; the
    // complete lines received, without their line ends.
    std::vector<std::string> serve(short revents);
    // One line to the client, if it is still `client`.
    void answer(uint64_t client, const std::string &line);
    // The client being served (counts up with each one); 0: none.
    uint64_t client() const { return m_client >= 0 ? m_clientId : 0; }
    const std::string &path() const { return m_path; }

private:
    // A client that sends this much without a line end, or reads none of
    // this much, is dropped.
    static constexpr size_t kLimit = 65536;
    ControlChannel() = default;
    void drop();
    void flush();

    int m_listen = -1;
    int m_client = -1;
    uint64_t m_clientId = 0;
    std::string m_path;
    uint64_t m_dev = 0; // the socket file's identity, to remove only ours
    uint64_t m_ino = 0;
    std::string m_in;
    std::string m_out;
};

} // namespace vb
