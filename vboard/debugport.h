#pragma once
// The debug port: a TCP socket on 127.0.0.1 that carries a debugger's
// packets to a DebugStub (debugstub.h). One debugger at a time; another
// that connects while one is attached is closed at once. The tool's poll
// loop watches pollEntries() and calls serve(); while halted() it does not
// run the board.

#include "debugstub.h"

#include <memory>
#include <poll.h>
#include <string>

namespace vb {

class DebugPort {
public:
    // Port 0: a free one, which port() then tells.
    static std::unique_ptr<DebugPort> open(int port, Board &board, std::string &error);
    int port() const { return m_port; }
    ~DebugPort();
    DebugPort(const DebugPort &) = delete;
    DebugPort &operator=(const DebugPort &) = delete;

    // The listening socket and the debugger's, for poll().
    void pollEntries(pollfd *fds) const;
    void serve(const pollfd *fds);
    // A debugger holds the board still.
    bool halted() const { return m_stub && m_stub->halted(); }
    // After the board ran: reports a stop it reached.
    void afterRun();
    void poweredOff();

private:
    // A debugger that reads none of this much is dropped.
    static constexpr size_t kLimit = 65536;
    explicit DebugPort(Board &board) : m_board(board) {}
    void flush();
    void drop();

    Board &m_board;
    int m_listen = -1;
    int m_port = 0;
    int m_client = -1;
    std::unique_ptr<DebugStub> m_stub;
    std::string m_out;
};

} // namespace vb
