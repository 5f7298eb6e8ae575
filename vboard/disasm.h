#pragma once
// The instruction set seen from outside the CPU: the disassembler, and what
// a debugger asks of an instruction before it runs (its length, whether it
// calls, whether a branch will be taken). Only the opcode table behind it:
// the program's debug view links this part of the virtual board alone.

#include "opcodes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vb {

// One opcode table drives decode, cycles and this disassembler.
struct Disassembly {
    std::string text;
    int length;
    int cycles;
    Op op = Op::Illegal;
};
Disassembly disassemble(const std::function<uint8_t(uint16_t)> &peek, uint16_t pc);

// A conditional branch's condition (Bcc: the opcode's low nibble) against
// the condition codes. Inline: the CPU asks it at every branch.
inline bool conditionHolds(uint8_t ccr, uint8_t cond)
{
    const bool n = ccr & 0x08, z = ccr & 0x04, v = ccr & 0x02, c = ccr & 0x01;
    bool t = false;
    switch (cond >> 1) {
    case 0: t = true; break;          // BRA / BRN
    case 1: t = !(c || z); break;     // BHI / BLS
    case 2: t = !c; break;            // BCC / BCS
    case 3: t = !z; break;            // BNE / BEQ
    case 4: t = !v; break;            // BVC / BVS
    case 5: t = !n; break;            // BPL / BMI
    case 6: t = n == v; break;        // BGE / BLT
    case 7: t = !z && n == v; break;  // BGT / BLE
    }
    return (cond & 1) ? !t : t;
}

// Whether the instruction at `pc` will branch with these registers: nothing
// when it is no conditional branch (BRA, BRN, BSR, JMP always do the same).
// BRSET and BRCLR read their operand through `peek`.
std::optional<bool> branchTaken(const std::function<uint8_t(uint16_t)> &peek, uint16_t pc,
                                uint8_t ccr, uint16_t x, uint16_t y);

} // namespace vb
