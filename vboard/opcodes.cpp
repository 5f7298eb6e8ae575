#include "opcodes.h"

namespace vb {

namespace {

constexpr bool lengthsAgreeWithModes()
{
    for (const OpDef &d : kOpcodeDefs) {
        const int prebytes = d.page == 0 ? 0 : 1;
        if (d.length != prebytes + 1 + operandBytes(d.mode))
            return false;
    }
    return true;
}
static_assert(lengthsAgreeWithModes(), "an opcode's length disagrees with its addressing mode");

std::array<OpPage, 4> expand()
{
    std::array<OpPage, 4> pages{};
    for (int p = 0; p < 4; ++p)
        for (OpEntry &e : pages[p])
            e = {"", Op::Illegal, Mode::Illegal, uint8_t(p == 0 ? 1 : 2),
                 uint8_t(illegalCycles(p)), 0};
    for (const OpDef &d : kOpcodeDefs) {
        const int p = pageOfPrebyte(d.page);
        pages[p][d.opcode] = {d.mnemonic, d.op, d.mode, d.length, d.cycles,
                              uint8_t(d.mode == Mode::Prebyte ? pageOfPrebyte(d.opcode) : 0)};
    }
    return pages;
}

} // namespace

std::span<const OpDef> opcodeDefs() { return kOpcodeDefs; }

const std::array<OpPage, 4> &opcodePages()
{
    static const std::array<OpPage, 4> pages = expand();
    return pages;
}

} // namespace vb
