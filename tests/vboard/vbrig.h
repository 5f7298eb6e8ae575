#pragma once
// A board with a scripted PC on its line, for the board tests. After
// powerOn() with the boot jumper the chip sits in its boot ROM and the CPU
// does not run, so a test can act as the CPU on the bus and let time pass
// with pass().
//
//     vbtest::Rig rig;
//     rig.board.write(0x103B, 0x02);  // PPROG = EELAT
//     rig.pass(20'000);               // 10 ms of E clock

#include "board.h"

#include <QByteArray>
#include <deque>

namespace vbtest {

class ScriptedHost : public vb::HostPort {
public:
    std::deque<Char> toBoard;
    QByteArray received;
    vb::LineFormat pcFormat;
    int pcBaud = 9600;
    bool changed = false;

    void setSpeed(int baud)
    {
        pcBaud = baud;
        pcFormat.bitTime = vb::bitTimeOf(baud);
        changed = true;
    }
    void send(const QByteArray &bytes)
    {
        for (char c : bytes)
            toBoard.push_back({uint8_t(c), pcFormat});
    }

    std::optional<Char> take() override
    {
        if (toBoard.empty())
            return std::nullopt;
        const Char c = toBoard.front();
        toBoard.pop_front();
        return c;
    }
    vb::LineFormat format() override { return pcFormat; }
    void deliver(uint8_t v) override { received.append(char(v)); }
    int baud() override { return pcBaud; }
    bool lineChanged() override { return std::exchange(changed, false); }
};

struct Rig {
    explicit Rig(vb::BoardOptions options = {}) : board(&host, options) {}

    // Runs the board for `cycles` E cycles, feeding it the PC's bytes.
    void pass(uint64_t cycles)
    {
        const uint64_t until = board.now() + cycles;
        do {
            board.serviceHost();
            board.run(until);
        } while (board.now() < until);
    }
    // Runs until the PC has received `n` bytes or `limit` E cycles passed.
    bool awaitReceived(int n, uint64_t limit = 40'000'000)
    {
        const uint64_t until = board.now() + limit;
        while (host.received.size() < n && board.now() < until)
            pass(1000);
        return host.received.size() >= n;
    }
    uint8_t reg(uint8_t offset) { return board.read(uint16_t(0x1000 + offset)); }
    void setReg(uint8_t offset, uint8_t v) { board.write(uint16_t(0x1000 + offset), v); }

    ScriptedHost host;
    vb::Board board;
};

} // namespace vbtest
