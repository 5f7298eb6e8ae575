#pragma once
// The 68HC11 opcode table. One sparse list of defined opcodes (opcodeDefs)
// expands into four 256-entry tables, one per opcode page: page 0 has no
// prebyte, pages 1, 2, 3 follow the prebytes 0x18, 0x1A and 0xCD. Every slot
// not in the list is an illegal opcode that traps. The CPU and the
// disassembler both decode through these tables.

#include <array>
#include <cstdint>
#include <span>

namespace vb {

// How the operand bytes after the opcode are turned into an effective address.
enum class Mode : uint8_t {
    Inh,     // no operand
    Imm8,    // #ii       (address of the immediate byte)
    Imm16,   // #jjkk     (address of the immediate word)
    Dir,     // dd        (0x00dd)
    Ext,     // hhll
    IdxX,    // ff,X      (X + unsigned ff)
    IdxY,    // ff,Y
    Rel,     // rr        (branch target)
    BitDir,  // dd mm     (BSET/BCLR)
    BitX,    // ff,X mm
    BitY,    // ff,Y mm
    BrDir,   // dd mm rr  (BRSET/BRCLR)
    BrX,     // ff,X mm rr
    BrY,     // ff,Y mm rr
    Prebyte, // selects the next page
    Illegal, // traps through the illegal-opcode vector
};

// Operand bytes each mode takes after the opcode byte.
constexpr int operandBytes(Mode m)
{
    switch (m) {
    case Mode::Imm8: case Mode::Dir: case Mode::IdxX: case Mode::IdxY: case Mode::Rel:
        return 1;
    case Mode::Imm16: case Mode::Ext: case Mode::BitDir: case Mode::BitX: case Mode::BitY:
        return 2;
    case Mode::BrDir: case Mode::BrX: case Mode::BrY:
        return 3;
    default:
        return 0;
    }
}

// The operation, independent of the addressing mode.
enum class Op : uint8_t {
    Illegal, Prebyte,
    // inherent
    NOP, IDIV, FDIV, LSRD, ASLD, TAP, TPA, INX, DEX, INY, DEY, CLV, SEV, CLC, SEC, CLI, SEI,
    SBA, CBA, ABA, TAB, TBA, DAA, TSX, TSY, TXS, TYS, INS, DES, ABX, ABY, XGDX, XGDY, MUL,
    PSHA, PSHB, PSHX, PSHY, PULA, PULB, PULX, PULY, RTS, RTI, WAI, SWI, STOP,
    NEGA, COMA, LSRA, RORA, ASRA, ASLA, ROLA, DECA, INCA, TSTA, CLRA,
    NEGB, COMB, LSRB, RORB, ASRB, ASLB, ROLB, DECB, INCB, TSTB, CLRB,
    // memory read-modify-write and jumps
    NEG, COM, LSR, ROR, ASR, ASL, ROL, DEC, INC, TST, CLR, JMP, JSR,
    // branches (condition from the opcode's low nibble), bit operations
    Bcc, BSR, BSET, BCLR, BRSET, BRCLR,
    // accumulator A and B with a memory operand
    SUBA, CMPA, SBCA, ANDA, BITA, LDAA, STAA, EORA, ADCA, ORAA, ADDA,
    SUBB, CMPB, SBCB, ANDB, BITB, LDAB, STAB, EORB, ADCB, ORAB, ADDB,
    // 16-bit with a memory operand
    SUBD, ADDD, CPD, LDD, STD, CPX, LDX, STX, CPY, LDY, STY, LDS, STS,
};

// One defined opcode as the manual lists it. length counts every byte of
// the instruction, prebyte included; cycles are E cycles.
struct OpDef {
    uint8_t page; // 0x00, 0x18, 0x1A or 0xCD
    uint8_t opcode;
    const char *mnemonic;
    Mode mode;
    uint8_t length;
    uint8_t cycles;
    Op op;
};

// One slot of an expanded page table.
struct OpEntry {
    const char *mnemonic;
    Op op;
    Mode mode;
    uint8_t length;
    uint8_t cycles;
    uint8_t nextPage; // for Mode::Prebyte: the page index it selects
};

using OpPage = std::array<OpEntry, 256>;

std::span<const OpDef> opcodeDefs();
// Page index 0..3 (none, 0x18, 0x1A, 0xCD).
const std::array<OpPage, 4> &opcodePages();
// Page index of a prebyte, or 0 when the byte is not a prebyte.
constexpr int pageOfPrebyte(uint8_t b) { return b == 0x18 ? 1 : b == 0x1A ? 2 : b == 0xCD ? 3 : 0; }
constexpr uint8_t prebyteOfPage(int page) { return page == 1 ? 0x18 : page == 2 ? 0x1A : page == 3 ? 0xCD : 0; }

// Cycles of the illegal-opcode trap: the opcode fetch(es), the stacking and the vector fetch.
constexpr int kIllegalCycles = 14;

} // namespace vb
