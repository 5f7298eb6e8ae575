#include "disasm.h"

#include <cstdio>

namespace vb {

namespace {

std::string hex2(unsigned v)
{
    char buf[4];
    std::snprintf(buf, sizeof buf, "$%02X", v & 0xFF);
    return buf;
}

std::string hex4(unsigned v)
{
    char buf[6];
    std::snprintf(buf, sizeof buf, "$%04X", v & 0xFFFF);
    return buf;
}

} // namespace

// Classic 6800-family assembler syntax: "LDAA #$10", "STAA $2F,X", "BRCLR $2E,X #$80 $0004".
// Undefined opcodes show as the bytes the CPU fetched before trapping.
Disassembly disassemble(const std::function<uint8_t(uint16_t)> &peek, uint16_t pc)
{
    const auto &pages = opcodePages();
    uint16_t p = pc;
    const uint8_t first = peek(p++);
    const OpEntry *e = &pages[0][first];
    if (e->mode == Mode::Prebyte) {
        const uint8_t second = peek(p++);
        e = &pages[e->nextPage][second];
        if (e->mode == Mode::Illegal)
            return {"FCB " + hex2(first) + ',' + hex2(second), e->length, e->cycles, Op::Illegal};
    }
    if (e->mode == Mode::Illegal)
        return {"FCB " + hex2(first), e->length, e->cycles, Op::Illegal};

    auto byte = [&] { return peek(p++); };
    auto word = [&] {
        const unsigned hi = byte();
        return hi << 8 | byte();
    };
    auto rel = [&] {
        const auto off = int8_t(byte());
        return uint16_t(p + off);
    };

    std::string t = e->mnemonic;
    auto add = [&t](const char *sep, const std::string &field) {
        t += sep;
        t += field;
    };
    switch (e->mode) {
    case Mode::Inh: case Mode::Prebyte: case Mode::Illegal: break;
    case Mode::Imm8: add(" #", hex2(byte())); break;
    case Mode::Imm16: add(" #", hex4(word())); break;
    case Mode::Dir: add(" ", hex2(byte())); break;
    case Mode::Ext: add(" ", hex4(word())); break;
    case Mode::IdxX: add(" ", hex2(byte())); t += ",X"; break;
    case Mode::IdxY: add(" ", hex2(byte())); t += ",Y"; break;
    case Mode::Rel: add(" ", hex4(rel())); break;
    case Mode::BitDir: case Mode::BrDir:
        add(" ", hex2(byte()));
        add(" #", hex2(byte()));
        break;
    case Mode::BitX: case Mode::BrX:
        add(" ", hex2(byte()));
        add(",X #", hex2(byte()));
        break;
    case Mode::BitY: case Mode::BrY:
        add(" ", hex2(byte()));
        add(",Y #", hex2(byte()));
        break;
    }
    if (e->mode == Mode::BrDir || e->mode == Mode::BrX || e->mode == Mode::BrY)
        add(" ", hex4(rel()));
    return {t, e->length, e->cycles, e->op};
}

std::optional<bool> branchTaken(const std::function<uint8_t(uint16_t)> &peek, uint16_t pc,
                                uint8_t ccr, uint16_t x, uint16_t y)
{
    const auto &pages = opcodePages();
    uint16_t p = pc;
    const uint8_t first = peek(p++);
    const OpEntry *e = &pages[0][first];
    if (e->mode == Mode::Prebyte)
        e = &pages[e->nextPage][peek(p++)];
    switch (e->op) {
    case Op::Bcc: {
        const uint8_t cond = first & 0x0F;
        if (cond < 2)
            return std::nullopt; // BRA, BRN
        return conditionHolds(ccr, cond);
    }
    case Op::BRSET: case Op::BRCLR: {
        const uint8_t off = peek(p++);
        const uint8_t mask = peek(p++);
        const uint16_t ea = e->mode == Mode::BrDir ? off
            : uint16_t((e->mode == Mode::BrX ? x : y) + off);
        const uint8_t m = peek(ea);
        return e->op == Op::BRSET ? (uint8_t(~m) & mask) == 0 : (m & mask) == 0;
    }
    default:
        return std::nullopt;
    }
}

} // namespace vb
