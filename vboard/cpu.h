#pragma once
// The 68HC11 CPU core. It sees only a Bus; the board decides what answers
// each address and advances its peripherals by the cycles each step returns:
//
//     vb::Cpu cpu(board);
//     cpu.vectorBase = specialMode ? 0xBFC0 : 0xFFC0;
//     cpu.reset();
//     for (;;) board.advance(cpu.step());
//
// Decoding, cycle counts and the disassembler all come from one opcode table
// (opcodes.h).

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "disasm.h"
#include "opcodes.h"

namespace vb {

class Bus {
public:
    virtual ~Bus() = default;
    virtual uint8_t read(uint16_t addr) = 0; // a CPU data/instruction read
    virtual void write(uint16_t addr, uint8_t v) = 0;
};

struct Regs {
    uint8_t a = 0, b = 0;
    uint16_t x = 0, y = 0, sp = 0, pc = 0;
    uint8_t ccr = 0xD0; // S X H I N Z V C, bit 7..0
    uint16_t d() const { return uint16_t(a << 8 | b); }
    void setD(uint16_t v)
    {
        a = uint8_t(v >> 8);
        b = uint8_t(v);
    }
};

namespace ccr {
enum : uint8_t { C = 0x01, V = 0x02, Z = 0x04, N = 0x08, I = 0x10, H = 0x20, X = 0x40, S = 0x80 };
}

// Vector offsets from Cpu::vectorBase.
namespace vec {
enum : uint8_t { Irq = 0x32, Xirq = 0x34, Swi = 0x36, Illegal = 0x38, Reset = 0x3E };
}

class Cpu {
public:
    explicit Cpu(Bus &bus);

    // Vector table base: 0xFFC0 in normal modes, 0xBFC0 in special modes; the board sets it.
    uint16_t vectorBase = 0xFFC0;
    // Highest-priority pending I-maskable interrupt as the vector's offset from vectorBase
    // (e.g. 0x16 for SCI, 0x1E timer overflow), or -1. Polled between instructions,
    // only while the I bit is clear.
    std::function<int()> pendingInterrupt;
    bool xirqLine = false; // level, active true

    void reset(); // S=X=I=1, PC = word at vectorBase+0x3E
    // Runs one instruction, or takes one interrupt, or idles in WAI/STOP.
    // Returns the E cycles it took (always > 0).
    int step();

    Regs r;
    uint64_t cycles = 0; // total E cycles since construction
    uint64_t illegalOps = 0; // illegal opcodes trapped
    bool waiting() const { return m_waiting; } // in WAI
    bool stopped() const { return m_stopped; } // in STOP

    // E cycles from the end of an instruction to the first fetch of the handler
    // (registers stacked, vector fetched), as for SWI.
    static constexpr int kInterruptCycles = 14;
    // Cycles WAI spends stacking before it waits; the vector fetch that ends
    // the wait takes the remaining kWaiVectorCycles.
    static constexpr int kWaiCycles = 12;
    static constexpr int kWaiVectorCycles = 2;
    // E cycles one idle step of WAI or STOP accounts for.
    static constexpr int kIdleCycles = 1;

private:
    uint8_t fetch8() { return m_bus.read(r.pc++); }
    uint16_t read16(uint16_t a) { return uint16_t(m_bus.read(a) << 8 | m_bus.read(uint16_t(a + 1))); }
    void write16(uint16_t a, uint16_t v)
    {
        m_bus.write(a, uint8_t(v >> 8));
        m_bus.write(uint16_t(a + 1), uint8_t(v));
    }
    void push8(uint8_t v) { m_bus.write(r.sp--, v); }
    uint8_t pull8() { return m_bus.read(++r.sp); }
    void push16(uint16_t v)
    {
        push8(uint8_t(v));
        push8(uint8_t(v >> 8));
    }
    uint16_t pull16()
    {
        uint16_t hi = pull8();
        return uint16_t(hi << 8 | pull8());
    }
    struct Exec; // the per-opcode handlers generated from the opcode table
    friend struct Exec;

    int run();
    void stackAll();
    void vectorTo(uint8_t offset, uint8_t setMask);
    void setCcr(uint8_t v);

    Bus &m_bus;
    bool m_waiting = false;
    bool m_stopped = false;
};

} // namespace vb
