#include "cpu.h"

namespace vb {

Cpu::Cpu(Bus &bus) : m_bus(bus) {}

void Cpu::reset()
{
    m_waiting = m_stopped = false;
    r.ccr |= ccr::S | ccr::X | ccr::I;
    r.pc = read16(uint16_t(vectorBase + vec::Reset));
}

int Cpu::step()
{
    // Placeholder until the opcode table lands: every opcode is a NOP.
    ++r.pc;
    cycles += 2;
    return 2;
}

Disassembly disassemble(const std::function<uint8_t(uint16_t)> &peek, uint16_t pc)
{
    (void)peek;
    (void)pc;
    return {"NOP", 1, 2};
}

} // namespace vb
