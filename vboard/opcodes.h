#pragma once
// The 68HC11 opcode table. One sparse list of defined opcodes (kOpcodeDefs)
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

namespace optable {
using M = Mode;
inline constexpr uint8_t P0 = 0x00, P18 = 0x18, P1A = 0x1A, PCD = 0xCD;

// Every defined opcode of the four pages: bytes and E cycles as in the
// manufacturer's instruction set table. WAI's 14 cycles are 12 before the
// wait and 2 for the vector fetch once an interrupt ends it.
inline constexpr OpDef kOpcodeDefs[] = {
    {P0,  0x18, "",      M::Prebyte, 1,  0, Op::Prebyte},
    {P0,  0x1A, "",      M::Prebyte, 1,  0, Op::Prebyte},
    {P0,  0xCD, "",      M::Prebyte, 1,  0, Op::Prebyte},
    {P0,  0x01, "NOP",   M::Inh,     1,  2, Op::NOP},
    {P0,  0x02, "IDIV",  M::Inh,     1, 41, Op::IDIV},
    {P0,  0x03, "FDIV",  M::Inh,     1, 41, Op::FDIV},
    {P0,  0x04, "LSRD",  M::Inh,     1,  3, Op::LSRD},
    {P0,  0x05, "ASLD",  M::Inh,     1,  3, Op::ASLD},
    {P0,  0x06, "TAP",   M::Inh,     1,  2, Op::TAP},
    {P0,  0x07, "TPA",   M::Inh,     1,  2, Op::TPA},
    {P0,  0x08, "INX",   M::Inh,     1,  3, Op::INX},
    {P0,  0x09, "DEX",   M::Inh,     1,  3, Op::DEX},
    {P0,  0x0A, "CLV",   M::Inh,     1,  2, Op::CLV},
    {P0,  0x0B, "SEV",   M::Inh,     1,  2, Op::SEV},
    {P0,  0x0C, "CLC",   M::Inh,     1,  2, Op::CLC},
    {P0,  0x0D, "SEC",   M::Inh,     1,  2, Op::SEC},
    {P0,  0x0E, "CLI",   M::Inh,     1,  2, Op::CLI},
    {P0,  0x0F, "SEI",   M::Inh,     1,  2, Op::SEI},
    {P0,  0x10, "SBA",   M::Inh,     1,  2, Op::SBA},
    {P0,  0x11, "CBA",   M::Inh,     1,  2, Op::CBA},
    {P0,  0x12, "BRSET", M::BrDir,   4,  6, Op::BRSET},
    {P0,  0x13, "BRCLR", M::BrDir,   4,  6, Op::BRCLR},
    {P0,  0x14, "BSET",  M::BitDir,  3,  6, Op::BSET},
    {P0,  0x15, "BCLR",  M::BitDir,  3,  6, Op::BCLR},
    {P0,  0x16, "TAB",   M::Inh,     1,  2, Op::TAB},
    {P0,  0x17, "TBA",   M::Inh,     1,  2, Op::TBA},
    {P0,  0x19, "DAA",   M::Inh,     1,  2, Op::DAA},
    {P0,  0x1B, "ABA",   M::Inh,     1,  2, Op::ABA},
    {P0,  0x1C, "BSET",  M::BitX,    3,  7, Op::BSET},
    {P0,  0x1D, "BCLR",  M::BitX,    3,  7, Op::BCLR},
    {P0,  0x1E, "BRSET", M::BrX,     4,  7, Op::BRSET},
    {P0,  0x1F, "BRCLR", M::BrX,     4,  7, Op::BRCLR},
    {P0,  0x20, "BRA",   M::Rel,     2,  3, Op::Bcc},
    {P0,  0x21, "BRN",   M::Rel,     2,  3, Op::Bcc},
    {P0,  0x22, "BHI",   M::Rel,     2,  3, Op::Bcc},
    {P0,  0x23, "BLS",   M::Rel,     2,  3, Op::Bcc},
    {P0,  0x24, "BCC",   M::Rel,     2,  3, Op::Bcc},
    {P0,  0x25, "BCS",   M::Rel,     2,  3, Op::Bcc},
    {P0,  0x26, "BNE",   M::Rel,     2,  3, Op::Bcc},
    {P0,  0x27, "BEQ",   M::Rel,     2,  3, Op::Bcc},
    {P0,  0x28, "BVC",   M::Rel,     2,  3, Op::Bcc},
    {P0,  0x29, "BVS",   M::Rel,     2,  3, Op::Bcc},
    {P0,  0x2A, "BPL",   M::Rel,     2,  3, Op::Bcc},
    {P0,  0x2B, "BMI",   M::Rel,     2,  3, Op::Bcc},
    {P0,  0x2C, "BGE",   M::Rel,     2,  3, Op::Bcc},
    {P0,  0x2D, "BLT",   M::Rel,     2,  3, Op::Bcc},
    {P0,  0x2E, "BGT",   M::Rel,     2,  3, Op::Bcc},
    {P0,  0x2F, "BLE",   M::Rel,     2,  3, Op::Bcc},
    {P0,  0x30, "TSX",   M::Inh,     1,  3, Op::TSX},
    {P0,  0x31, "INS",   M::Inh,     1,  3, Op::INS},
    {P0,  0x32, "PULA",  M::Inh,     1,  4, Op::PULA},
    {P0,  0x33, "PULB",  M::Inh,     1,  4, Op::PULB},
    {P0,  0x34, "DES",   M::Inh,     1,  3, Op::DES},
    {P0,  0x35, "TXS",   M::Inh,     1,  3, Op::TXS},
    {P0,  0x36, "PSHA",  M::Inh,     1,  3, Op::PSHA},
    {P0,  0x37, "PSHB",  M::Inh,     1,  3, Op::PSHB},
    {P0,  0x38, "PULX",  M::Inh,     1,  5, Op::PULX},
    {P0,  0x39, "RTS",   M::Inh,     1,  5, Op::RTS},
    {P0,  0x3A, "ABX",   M::Inh,     1,  3, Op::ABX},
    {P0,  0x3B, "RTI",   M::Inh,     1, 12, Op::RTI},
    {P0,  0x3C, "PSHX",  M::Inh,     1,  4, Op::PSHX},
    {P0,  0x3D, "MUL",   M::Inh,     1, 10, Op::MUL},
    {P0,  0x3E, "WAI",   M::Inh,     1, 14, Op::WAI},
    {P0,  0x3F, "SWI",   M::Inh,     1, 14, Op::SWI},
    {P0,  0x40, "NEGA",  M::Inh,     1,  2, Op::NEGA},
    {P0,  0x43, "COMA",  M::Inh,     1,  2, Op::COMA},
    {P0,  0x44, "LSRA",  M::Inh,     1,  2, Op::LSRA},
    {P0,  0x46, "RORA",  M::Inh,     1,  2, Op::RORA},
    {P0,  0x47, "ASRA",  M::Inh,     1,  2, Op::ASRA},
    {P0,  0x48, "ASLA",  M::Inh,     1,  2, Op::ASLA},
    {P0,  0x49, "ROLA",  M::Inh,     1,  2, Op::ROLA},
    {P0,  0x4A, "DECA",  M::Inh,     1,  2, Op::DECA},
    {P0,  0x4C, "INCA",  M::Inh,     1,  2, Op::INCA},
    {P0,  0x4D, "TSTA",  M::Inh,     1,  2, Op::TSTA},
    {P0,  0x4F, "CLRA",  M::Inh,     1,  2, Op::CLRA},
    {P0,  0x50, "NEGB",  M::Inh,     1,  2, Op::NEGB},
    {P0,  0x53, "COMB",  M::Inh,     1,  2, Op::COMB},
    {P0,  0x54, "LSRB",  M::Inh,     1,  2, Op::LSRB},
    {P0,  0x56, "RORB",  M::Inh,     1,  2, Op::RORB},
    {P0,  0x57, "ASRB",  M::Inh,     1,  2, Op::ASRB},
    {P0,  0x58, "ASLB",  M::Inh,     1,  2, Op::ASLB},
    {P0,  0x59, "ROLB",  M::Inh,     1,  2, Op::ROLB},
    {P0,  0x5A, "DECB",  M::Inh,     1,  2, Op::DECB},
    {P0,  0x5C, "INCB",  M::Inh,     1,  2, Op::INCB},
    {P0,  0x5D, "TSTB",  M::Inh,     1,  2, Op::TSTB},
    {P0,  0x5F, "CLRB",  M::Inh,     1,  2, Op::CLRB},
    {P0,  0x60, "NEG",   M::IdxX,    2,  6, Op::NEG},
    {P0,  0x63, "COM",   M::IdxX,    2,  6, Op::COM},
    {P0,  0x64, "LSR",   M::IdxX,    2,  6, Op::LSR},
    {P0,  0x66, "ROR",   M::IdxX,    2,  6, Op::ROR},
    {P0,  0x67, "ASR",   M::IdxX,    2,  6, Op::ASR},
    {P0,  0x68, "ASL",   M::IdxX,    2,  6, Op::ASL},
    {P0,  0x69, "ROL",   M::IdxX,    2,  6, Op::ROL},
    {P0,  0x6A, "DEC",   M::IdxX,    2,  6, Op::DEC},
    {P0,  0x6C, "INC",   M::IdxX,    2,  6, Op::INC},
    {P0,  0x6D, "TST",   M::IdxX,    2,  6, Op::TST},
    {P0,  0x6E, "JMP",   M::IdxX,    2,  3, Op::JMP},
    {P0,  0x6F, "CLR",   M::IdxX,    2,  6, Op::CLR},
    {P0,  0x70, "NEG",   M::Ext,     3,  6, Op::NEG},
    {P0,  0x73, "COM",   M::Ext,     3,  6, Op::COM},
    {P0,  0x74, "LSR",   M::Ext,     3,  6, Op::LSR},
    {P0,  0x76, "ROR",   M::Ext,     3,  6, Op::ROR},
    {P0,  0x77, "ASR",   M::Ext,     3,  6, Op::ASR},
    {P0,  0x78, "ASL",   M::Ext,     3,  6, Op::ASL},
    {P0,  0x79, "ROL",   M::Ext,     3,  6, Op::ROL},
    {P0,  0x7A, "DEC",   M::Ext,     3,  6, Op::DEC},
    {P0,  0x7C, "INC",   M::Ext,     3,  6, Op::INC},
    {P0,  0x7D, "TST",   M::Ext,     3,  6, Op::TST},
    {P0,  0x7E, "JMP",   M::Ext,     3,  3, Op::JMP},
    {P0,  0x7F, "CLR",   M::Ext,     3,  6, Op::CLR},
    {P0,  0x80, "SUBA",  M::Imm8,    2,  2, Op::SUBA},
    {P0,  0x81, "CMPA",  M::Imm8,    2,  2, Op::CMPA},
    {P0,  0x82, "SBCA",  M::Imm8,    2,  2, Op::SBCA},
    {P0,  0x83, "SUBD",  M::Imm16,   3,  4, Op::SUBD},
    {P0,  0x84, "ANDA",  M::Imm8,    2,  2, Op::ANDA},
    {P0,  0x85, "BITA",  M::Imm8,    2,  2, Op::BITA},
    {P0,  0x86, "LDAA",  M::Imm8,    2,  2, Op::LDAA},
    {P0,  0x88, "EORA",  M::Imm8,    2,  2, Op::EORA},
    {P0,  0x89, "ADCA",  M::Imm8,    2,  2, Op::ADCA},
    {P0,  0x8A, "ORAA",  M::Imm8,    2,  2, Op::ORAA},
    {P0,  0x8B, "ADDA",  M::Imm8,    2,  2, Op::ADDA},
    {P0,  0x8C, "CPX",   M::Imm16,   3,  4, Op::CPX},
    {P0,  0x8D, "BSR",   M::Rel,     2,  6, Op::BSR},
    {P0,  0x8E, "LDS",   M::Imm16,   3,  3, Op::LDS},
    {P0,  0x8F, "XGDX",  M::Inh,     1,  3, Op::XGDX},
    {P0,  0x90, "SUBA",  M::Dir,     2,  3, Op::SUBA},
    {P0,  0x91, "CMPA",  M::Dir,     2,  3, Op::CMPA},
    {P0,  0x92, "SBCA",  M::Dir,     2,  3, Op::SBCA},
    {P0,  0x93, "SUBD",  M::Dir,     2,  5, Op::SUBD},
    {P0,  0x94, "ANDA",  M::Dir,     2,  3, Op::ANDA},
    {P0,  0x95, "BITA",  M::Dir,     2,  3, Op::BITA},
    {P0,  0x96, "LDAA",  M::Dir,     2,  3, Op::LDAA},
    {P0,  0x97, "STAA",  M::Dir,     2,  3, Op::STAA},
    {P0,  0x98, "EORA",  M::Dir,     2,  3, Op::EORA},
    {P0,  0x99, "ADCA",  M::Dir,     2,  3, Op::ADCA},
    {P0,  0x9A, "ORAA",  M::Dir,     2,  3, Op::ORAA},
    {P0,  0x9B, "ADDA",  M::Dir,     2,  3, Op::ADDA},
    {P0,  0x9C, "CPX",   M::Dir,     2,  5, Op::CPX},
    {P0,  0x9D, "JSR",   M::Dir,     2,  5, Op::JSR},
    {P0,  0x9E, "LDS",   M::Dir,     2,  4, Op::LDS},
    {P0,  0x9F, "STS",   M::Dir,     2,  4, Op::STS},
    {P0,  0xA0, "SUBA",  M::IdxX,    2,  4, Op::SUBA},
    {P0,  0xA1, "CMPA",  M::IdxX,    2,  4, Op::CMPA},
    {P0,  0xA2, "SBCA",  M::IdxX,    2,  4, Op::SBCA},
    {P0,  0xA3, "SUBD",  M::IdxX,    2,  6, Op::SUBD},
    {P0,  0xA4, "ANDA",  M::IdxX,    2,  4, Op::ANDA},
    {P0,  0xA5, "BITA",  M::IdxX,    2,  4, Op::BITA},
    {P0,  0xA6, "LDAA",  M::IdxX,    2,  4, Op::LDAA},
    {P0,  0xA7, "STAA",  M::IdxX,    2,  4, Op::STAA},
    {P0,  0xA8, "EORA",  M::IdxX,    2,  4, Op::EORA},
    {P0,  0xA9, "ADCA",  M::IdxX,    2,  4, Op::ADCA},
    {P0,  0xAA, "ORAA",  M::IdxX,    2,  4, Op::ORAA},
    {P0,  0xAB, "ADDA",  M::IdxX,    2,  4, Op::ADDA},
    {P0,  0xAC, "CPX",   M::IdxX,    2,  6, Op::CPX},
    {P0,  0xAD, "JSR",   M::IdxX,    2,  6, Op::JSR},
    {P0,  0xAE, "LDS",   M::IdxX,    2,  5, Op::LDS},
    {P0,  0xAF, "STS",   M::IdxX,    2,  5, Op::STS},
    {P0,  0xB0, "SUBA",  M::Ext,     3,  4, Op::SUBA},
    {P0,  0xB1, "CMPA",  M::Ext,     3,  4, Op::CMPA},
    {P0,  0xB2, "SBCA",  M::Ext,     3,  4, Op::SBCA},
    {P0,  0xB3, "SUBD",  M::Ext,     3,  6, Op::SUBD},
    {P0,  0xB4, "ANDA",  M::Ext,     3,  4, Op::ANDA},
    {P0,  0xB5, "BITA",  M::Ext,     3,  4, Op::BITA},
    {P0,  0xB6, "LDAA",  M::Ext,     3,  4, Op::LDAA},
    {P0,  0xB7, "STAA",  M::Ext,     3,  4, Op::STAA},
    {P0,  0xB8, "EORA",  M::Ext,     3,  4, Op::EORA},
    {P0,  0xB9, "ADCA",  M::Ext,     3,  4, Op::ADCA},
    {P0,  0xBA, "ORAA",  M::Ext,     3,  4, Op::ORAA},
    {P0,  0xBB, "ADDA",  M::Ext,     3,  4, Op::ADDA},
    {P0,  0xBC, "CPX",   M::Ext,     3,  6, Op::CPX},
    {P0,  0xBD, "JSR",   M::Ext,     3,  6, Op::JSR},
    {P0,  0xBE, "LDS",   M::Ext,     3,  5, Op::LDS},
    {P0,  0xBF, "STS",   M::Ext,     3,  5, Op::STS},
    {P0,  0xC0, "SUBB",  M::Imm8,    2,  2, Op::SUBB},
    {P0,  0xC1, "CMPB",  M::Imm8,    2,  2, Op::CMPB},
    {P0,  0xC2, "SBCB",  M::Imm8,    2,  2, Op::SBCB},
    {P0,  0xC3, "ADDD",  M::Imm16,   3,  4, Op::ADDD},
    {P0,  0xC4, "ANDB",  M::Imm8,    2,  2, Op::ANDB},
    {P0,  0xC5, "BITB",  M::Imm8,    2,  2, Op::BITB},
    {P0,  0xC6, "LDAB",  M::Imm8,    2,  2, Op::LDAB},
    {P0,  0xC8, "EORB",  M::Imm8,    2,  2, Op::EORB},
    {P0,  0xC9, "ADCB",  M::Imm8,    2,  2, Op::ADCB},
    {P0,  0xCA, "ORAB",  M::Imm8,    2,  2, Op::ORAB},
    {P0,  0xCB, "ADDB",  M::Imm8,    2,  2, Op::ADDB},
    {P0,  0xCC, "LDD",   M::Imm16,   3,  3, Op::LDD},
    {P0,  0xCE, "LDX",   M::Imm16,   3,  3, Op::LDX},
    {P0,  0xCF, "STOP",  M::Inh,     1,  2, Op::STOP},
    {P0,  0xD0, "SUBB",  M::Dir,     2,  3, Op::SUBB},
    {P0,  0xD1, "CMPB",  M::Dir,     2,  3, Op::CMPB},
    {P0,  0xD2, "SBCB",  M::Dir,     2,  3, Op::SBCB},
    {P0,  0xD3, "ADDD",  M::Dir,     2,  5, Op::ADDD},
    {P0,  0xD4, "ANDB",  M::Dir,     2,  3, Op::ANDB},
    {P0,  0xD5, "BITB",  M::Dir,     2,  3, Op::BITB},
    {P0,  0xD6, "LDAB",  M::Dir,     2,  3, Op::LDAB},
    {P0,  0xD7, "STAB",  M::Dir,     2,  3, Op::STAB},
    {P0,  0xD8, "EORB",  M::Dir,     2,  3, Op::EORB},
    {P0,  0xD9, "ADCB",  M::Dir,     2,  3, Op::ADCB},
    {P0,  0xDA, "ORAB",  M::Dir,     2,  3, Op::ORAB},
    {P0,  0xDB, "ADDB",  M::Dir,     2,  3, Op::ADDB},
    {P0,  0xDC, "LDD",   M::Dir,     2,  4, Op::LDD},
    {P0,  0xDD, "STD",   M::Dir,     2,  4, Op::STD},
    {P0,  0xDE, "LDX",   M::Dir,     2,  4, Op::LDX},
    {P0,  0xDF, "STX",   M::Dir,     2,  4, Op::STX},
    {P0,  0xE0, "SUBB",  M::IdxX,    2,  4, Op::SUBB},
    {P0,  0xE1, "CMPB",  M::IdxX,    2,  4, Op::CMPB},
    {P0,  0xE2, "SBCB",  M::IdxX,    2,  4, Op::SBCB},
    {P0,  0xE3, "ADDD",  M::IdxX,    2,  6, Op::ADDD},
    {P0,  0xE4, "ANDB",  M::IdxX,    2,  4, Op::ANDB},
    {P0,  0xE5, "BITB",  M::IdxX,    2,  4, Op::BITB},
    {P0,  0xE6, "LDAB",  M::IdxX,    2,  4, Op::LDAB},
    {P0,  0xE7, "STAB",  M::IdxX,    2,  4, Op::STAB},
    {P0,  0xE8, "EORB",  M::IdxX,    2,  4, Op::EORB},
    {P0,  0xE9, "ADCB",  M::IdxX,    2,  4, Op::ADCB},
    {P0,  0xEA, "ORAB",  M::IdxX,    2,  4, Op::ORAB},
    {P0,  0xEB, "ADDB",  M::IdxX,    2,  4, Op::ADDB},
    {P0,  0xEC, "LDD",   M::IdxX,    2,  5, Op::LDD},
    {P0,  0xED, "STD",   M::IdxX,    2,  5, Op::STD},
    {P0,  0xEE, "LDX",   M::IdxX,    2,  5, Op::LDX},
    {P0,  0xEF, "STX",   M::IdxX,    2,  5, Op::STX},
    {P0,  0xF0, "SUBB",  M::Ext,     3,  4, Op::SUBB},
    {P0,  0xF1, "CMPB",  M::Ext,     3,  4, Op::CMPB},
    {P0,  0xF2, "SBCB",  M::Ext,     3,  4, Op::SBCB},
    {P0,  0xF3, "ADDD",  M::Ext,     3,  6, Op::ADDD},
    {P0,  0xF4, "ANDB",  M::Ext,     3,  4, Op::ANDB},
    {P0,  0xF5, "BITB",  M::Ext,     3,  4, Op::BITB},
    {P0,  0xF6, "LDAB",  M::Ext,     3,  4, Op::LDAB},
    {P0,  0xF7, "STAB",  M::Ext,     3,  4, Op::STAB},
    {P0,  0xF8, "EORB",  M::Ext,     3,  4, Op::EORB},
    {P0,  0xF9, "ADCB",  M::Ext,     3,  4, Op::ADCB},
    {P0,  0xFA, "ORAB",  M::Ext,     3,  4, Op::ORAB},
    {P0,  0xFB, "ADDB",  M::Ext,     3,  4, Op::ADDB},
    {P0,  0xFC, "LDD",   M::Ext,     3,  5, Op::LDD},
    {P0,  0xFD, "STD",   M::Ext,     3,  5, Op::STD},
    {P0,  0xFE, "LDX",   M::Ext,     3,  5, Op::LDX},
    {P0,  0xFF, "STX",   M::Ext,     3,  5, Op::STX},

    {P18, 0x08, "INY",   M::Inh,     2,  4, Op::INY},
    {P18, 0x09, "DEY",   M::Inh,     2,  4, Op::DEY},
    {P18, 0x1C, "BSET",  M::BitY,    4,  8, Op::BSET},
    {P18, 0x1D, "BCLR",  M::BitY,    4,  8, Op::BCLR},
    {P18, 0x1E, "BRSET", M::BrY,     5,  8, Op::BRSET},
    {P18, 0x1F, "BRCLR", M::BrY,     5,  8, Op::BRCLR},
    {P18, 0x30, "TSY",   M::Inh,     2,  4, Op::TSY},
    {P18, 0x35, "TYS",   M::Inh,     2,  4, Op::TYS},
    {P18, 0x38, "PULY",  M::Inh,     2,  6, Op::PULY},
    {P18, 0x3A, "ABY",   M::Inh,     2,  4, Op::ABY},
    {P18, 0x3C, "PSHY",  M::Inh,     2,  5, Op::PSHY},
    {P18, 0x60, "NEG",   M::IdxY,    3,  7, Op::NEG},
    {P18, 0x63, "COM",   M::IdxY,    3,  7, Op::COM},
    {P18, 0x64, "LSR",   M::IdxY,    3,  7, Op::LSR},
    {P18, 0x66, "ROR",   M::IdxY,    3,  7, Op::ROR},
    {P18, 0x67, "ASR",   M::IdxY,    3,  7, Op::ASR},
    {P18, 0x68, "ASL",   M::IdxY,    3,  7, Op::ASL},
    {P18, 0x69, "ROL",   M::IdxY,    3,  7, Op::ROL},
    {P18, 0x6A, "DEC",   M::IdxY,    3,  7, Op::DEC},
    {P18, 0x6C, "INC",   M::IdxY,    3,  7, Op::INC},
    {P18, 0x6D, "TST",   M::IdxY,    3,  7, Op::TST},
    {P18, 0x6E, "JMP",   M::IdxY,    3,  4, Op::JMP},
    {P18, 0x6F, "CLR",   M::IdxY,    3,  7, Op::CLR},
    {P18, 0x8C, "CPY",   M::Imm16,   4,  5, Op::CPY},
    {P18, 0x8F, "XGDY",  M::Inh,     2,  4, Op::XGDY},
    {P18, 0x9C, "CPY",   M::Dir,     3,  6, Op::CPY},
    {P18, 0xA0, "SUBA",  M::IdxY,    3,  5, Op::SUBA},
    {P18, 0xA1, "CMPA",  M::IdxY,    3,  5, Op::CMPA},
    {P18, 0xA2, "SBCA",  M::IdxY,    3,  5, Op::SBCA},
    {P18, 0xA3, "SUBD",  M::IdxY,    3,  7, Op::SUBD},
    {P18, 0xA4, "ANDA",  M::IdxY,    3,  5, Op::ANDA},
    {P18, 0xA5, "BITA",  M::IdxY,    3,  5, Op::BITA},
    {P18, 0xA6, "LDAA",  M::IdxY,    3,  5, Op::LDAA},
    {P18, 0xA7, "STAA",  M::IdxY,    3,  5, Op::STAA},
    {P18, 0xA8, "EORA",  M::IdxY,    3,  5, Op::EORA},
    {P18, 0xA9, "ADCA",  M::IdxY,    3,  5, Op::ADCA},
    {P18, 0xAA, "ORAA",  M::IdxY,    3,  5, Op::ORAA},
    {P18, 0xAB, "ADDA",  M::IdxY,    3,  5, Op::ADDA},
    {P18, 0xAC, "CPY",   M::IdxY,    3,  7, Op::CPY},
    {P18, 0xAD, "JSR",   M::IdxY,    3,  7, Op::JSR},
    {P18, 0xAE, "LDS",   M::IdxY,    3,  6, Op::LDS},
    {P18, 0xAF, "STS",   M::IdxY,    3,  6, Op::STS},
    {P18, 0xBC, "CPY",   M::Ext,     4,  7, Op::CPY},
    {P18, 0xCE, "LDY",   M::Imm16,   4,  4, Op::LDY},
    {P18, 0xDE, "LDY",   M::Dir,     3,  5, Op::LDY},
    {P18, 0xDF, "STY",   M::Dir,     3,  5, Op::STY},
    {P18, 0xE0, "SUBB",  M::IdxY,    3,  5, Op::SUBB},
    {P18, 0xE1, "CMPB",  M::IdxY,    3,  5, Op::CMPB},
    {P18, 0xE2, "SBCB",  M::IdxY,    3,  5, Op::SBCB},
    {P18, 0xE3, "ADDD",  M::IdxY,    3,  7, Op::ADDD},
    {P18, 0xE4, "ANDB",  M::IdxY,    3,  5, Op::ANDB},
    {P18, 0xE5, "BITB",  M::IdxY,    3,  5, Op::BITB},
    {P18, 0xE6, "LDAB",  M::IdxY,    3,  5, Op::LDAB},
    {P18, 0xE7, "STAB",  M::IdxY,    3,  5, Op::STAB},
    {P18, 0xE8, "EORB",  M::IdxY,    3,  5, Op::EORB},
    {P18, 0xE9, "ADCB",  M::IdxY,    3,  5, Op::ADCB},
    {P18, 0xEA, "ORAB",  M::IdxY,    3,  5, Op::ORAB},
    {P18, 0xEB, "ADDB",  M::IdxY,    3,  5, Op::ADDB},
    {P18, 0xEC, "LDD",   M::IdxY,    3,  6, Op::LDD},
    {P18, 0xED, "STD",   M::IdxY,    3,  6, Op::STD},
    {P18, 0xEE, "LDY",   M::IdxY,    3,  6, Op::LDY},
    {P18, 0xEF, "STY",   M::IdxY,    3,  6, Op::STY},
    {P18, 0xFE, "LDY",   M::Ext,     4,  6, Op::LDY},
    {P18, 0xFF, "STY",   M::Ext,     4,  6, Op::STY},

    {P1A, 0x83, "CPD",   M::Imm16,   4,  5, Op::CPD},
    {P1A, 0x93, "CPD",   M::Dir,     3,  6, Op::CPD},
    {P1A, 0xA3, "CPD",   M::IdxX,    3,  7, Op::CPD},
    {P1A, 0xAC, "CPY",   M::IdxX,    3,  7, Op::CPY},
    {P1A, 0xB3, "CPD",   M::Ext,     4,  7, Op::CPD},
    {P1A, 0xEE, "LDY",   M::IdxX,    3,  6, Op::LDY},
    {P1A, 0xEF, "STY",   M::IdxX,    3,  6, Op::STY},

    {PCD, 0xA3, "CPD",   M::IdxY,    3,  7, Op::CPD},
    {PCD, 0xAC, "CPX",   M::IdxY,    3,  7, Op::CPX},
    {PCD, 0xEE, "LDX",   M::IdxY,    3,  6, Op::LDX},
    {PCD, 0xEF, "STX",   M::IdxY,    3,  6, Op::STX},
};
} // namespace optable

inline constexpr auto &kOpcodeDefs = optable::kOpcodeDefs;

std::span<const OpDef> opcodeDefs();
// Page index 0..3 (none, 0x18, 0x1A, 0xCD).
const std::array<OpPage, 4> &opcodePages();
// Page index of a prebyte, or 0 when the byte is not a prebyte.
constexpr int pageOfPrebyte(uint8_t b) { return b == 0x18 ? 1 : b == 0x1A ? 2 : b == 0xCD ? 3 : 0; }
constexpr uint8_t prebyteOfPage(int page) { return page == 1 ? 0x18 : page == 2 ? 0x1A : page == 3 ? 0xCD : 0; }

// Cycles of the illegal-opcode trap: the opcode fetch(es), the stacking and
// the vector fetch; the prebyte's fetch adds one.
constexpr int illegalCycles(int page) { return page == 0 ? 14 : 15; }

} // namespace vb
