#pragma once
// The debugger's end of the board: GDB's remote serial protocol over any
// byte stream. Bytes from the debugger go in, the answers come out; the
// debug port (debugport.h) carries them over TCP.
//
//     vb::DebugStub stub(board);           // halts the board
//     stub.receive("$g#67");
//     send(stub.takeOutput());             // "+$00...#xx"
//     if (!stub.halted()) board.run(...), stub.poll();
//
// Registers, in `g` order: A, B (8 bits), X, Y, SP, PC (16 bits, high byte
// first), CCR (8 bits); `p`/`P` number them 0..6 in the same order.
//
// Stop replies: T05swbreak: a breakpoint; T05 a step; T05watch:ADDR /
// T05rwatch:ADDR a watchpoint (the instruction that touched the byte has
// run); T02 halted (Ctrl+C, or on attach); T04 an illegal opcode (the trap
// has been taken: PC is at its handler); T0e the watchdog reset the chip
// (PC at the COP failure handler); X0f the board was powered off.

#include <cstdint>
#include <string>
#include <string_view>

namespace vb {

class Board;

class DebugStub {
public:
    // The largest packet taken; longer ones are refused with '-'.
    static constexpr size_t kPacketSize = 4096;

    explicit DebugStub(Board &board);
    ~DebugStub(); // the board runs on without breakpoints
    DebugStub(const DebugStub &) = delete;
    DebugStub &operator=(const DebugStub &) = delete;

    void receive(std::string_view bytes);
    // What waits to be sent to the debugger.
    std::string takeOutput();
    // The board's clocks stand still while halted.
    bool halted() const { return m_halted; }
    // After the board ran: a stop it reached is reported and halts it.
    void poll();
    // The board was switched off under the debugger.
    void poweredOff();
    // The debugger detached or killed: drop the connection.
    bool finished() const { return m_finished; }

private:
    enum class State : uint8_t { Idle, Data, Sum1, Sum2 };
    void packet(const std::string &p);
    std::string answer(const std::string &p);
    void send(const std::string &data);
    std::string registers() const;
    std::string stopReply() const;
    std::string breakpoint(const std::string &p, bool on);
    void resume(const std::string &p, bool step);
    void stop();

    Board &m_board;
    State m_state = State::Idle;
    std::string m_packet;
    uint8_t m_sum = 0;
    uint8_t m_given = 0;
    bool m_tooLong = false;
    bool m_noAck = false;
    bool m_halted = true;
    bool m_finished = false;
    std::string m_lastStop = "T02";
    std::string m_lastSent; // sent again on '-'
    std::string m_out;
};

} // namespace vb
