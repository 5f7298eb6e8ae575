/*
 * Interprets 68HC11 machine code one step at a time against a Bus. step() adds the cycles run()
 * returns to the total; run() first settles interrupts and the WAI and STOP states, and otherwise
 * jumps through a handler table built at compile time from kOpcodeDefs. A handler resolves its
 * operand from the bytes after the opcode, then performs the operation with the flag helpers at
 * the top, changing Cpu::r in place. reset() has to come before the first step(), since PC is 0
 * until the reset vector is read.
 */
#include "cpu.h"

#include <utility>

namespace vb {

namespace {

using namespace ccr;

// Condition-code arithmetic. Each helper returns the result and updates the
// flags the manual lists for that operation; the others stay as they were.
void setNZ8(uint8_t &c, uint8_t v)
{
    c = uint8_t((c & ~(N | Z)) | (v & 0x80 ? N : 0) | (v ? 0 : Z));
}
void setNZ16(uint8_t &c, uint16_t v)
{
    c = uint8_t((c & ~(N | Z)) | (v & 0x8000 ? N : 0) | (v ? 0 : Z));
}
void setFlag(uint8_t &c, uint8_t flag, bool on) { c = uint8_t(on ? c | flag : c & ~flag); }

// NZV0: loads, stores, logic.
uint8_t logic8(uint8_t &c, uint8_t v)
{
    setNZ8(c, v);
    c &= uint8_t(~V);
    return v;
}
uint16_t logic16(uint8_t &c, uint16_t v)
{
    setNZ16(c, v);
    c &= uint8_t(~V);
    return v;
}

// V is set when both operands share a sign and the result has the other; H is the carry from bit 3
// into bit 4, which daa() reads later. 0x7F + 0x01 gives 0x80 with N, V and H set and C clear.
uint8_t add8(uint8_t &c, uint8_t a, uint8_t b, bool carry)
{
    const unsigned sum = unsigned(a) + b + (carry ? 1 : 0);
    const auto res = uint8_t(sum);
    setNZ8(c, res);
    setFlag(c, V, (~(a ^ b) & (a ^ res) & 0x80) != 0);
    setFlag(c, C, sum > 0xFF);
    setFlag(c, H, ((a ^ b ^ res) & 0x10) != 0);
    return res;
}

// Leaves H alone. The borrow is added to b in a wider type, so 0xFF plus a borrow is 0x100 and
// still compares as larger than a; in 8 bits it would wrap to 0 and lose C. 0x00 - 0x01 gives 0xFF
// with N and C set and V clear.
uint8_t sub8(uint8_t &c, uint8_t a, uint8_t b, bool borrow)
{
    const unsigned sub = unsigned(b) + (borrow ? 1 : 0);
    const auto res = uint8_t(a - sub);
    setNZ8(c, res);
    setFlag(c, V, ((a ^ b) & (a ^ res) & 0x80) != 0);
    setFlag(c, C, sub > a);
    return res;
}

uint16_t add16(uint8_t &c, uint16_t a, uint16_t b)
{
    const uint32_t sum = uint32_t(a) + b;
    const auto res = uint16_t(sum);
    setNZ16(c, res);
    setFlag(c, V, (~(a ^ b) & (a ^ res) & 0x8000) != 0);
    setFlag(c, C, sum > 0xFFFF);
    return res;
}

// C is the unsigned borrow and V the signed overflow: 0x8000 - 0x0001 gives 0x7FFF with V set and
// C clear. The compares call it for the flags and drop the result.
uint16_t sub16(uint8_t &c, uint16_t a, uint16_t b)
{
    const auto res = uint16_t(a - b);
    setNZ16(c, res);
    setFlag(c, V, ((a ^ b) & (a ^ res) & 0x8000) != 0);
    setFlag(c, C, b > a);
    return res;
}

// Shifts and rotates: C from the bit shifted out, V = N xor C.
uint8_t shiftFlags8(uint8_t &c, uint8_t res, bool carry)
{
    setNZ8(c, res);
    setFlag(c, C, carry);
    setFlag(c, V, ((res & 0x80) != 0) != carry);
    return res;
}
uint16_t shiftFlags16(uint8_t &c, uint16_t res, bool carry)
{
    setNZ16(c, res);
    setFlag(c, C, carry);
    setFlag(c, V, ((res & 0x8000) != 0) != carry);
    return res;
}

// The single-operand group shared by the A, B and memory forms.
uint8_t neg8(uint8_t &c, uint8_t v) { return sub8(c, 0, v, false); }
// logic8() does not touch C, so the bit set first survives.
uint8_t com8(uint8_t &c, uint8_t v)
{
    c |= C;
    return logic8(c, uint8_t(~v));
}
uint8_t lsr8(uint8_t &c, uint8_t v) { return shiftFlags8(c, uint8_t(v >> 1), v & 1); }
// The old carry enters at bit 7 and bit 0 leaves through C. The argument is computed before
// shiftFlags8() rewrites c: 0x01 with C set gives 0x80 with C and N set.
uint8_t ror8(uint8_t &c, uint8_t v) { return shiftFlags8(c, uint8_t(v >> 1 | (c & C) << 7), v & 1); }
uint8_t asr8(uint8_t &c, uint8_t v) { return shiftFlags8(c, uint8_t(v >> 1 | (v & 0x80)), v & 1); }
uint8_t asl8(uint8_t &c, uint8_t v) { return shiftFlags8(c, uint8_t(v << 1), v & 0x80); }
uint8_t rol8(uint8_t &c, uint8_t v) { return shiftFlags8(c, uint8_t(v << 1 | (c & C)), v & 0x80); }
// Overflow has one case, 0x80 to 0x7F, which is -128 to +127. C is kept, so a loop can count down
// between the steps of a multi-byte addition.
uint8_t dec8(uint8_t &c, uint8_t v)
{
    setFlag(c, V, v == 0x80);
    setNZ8(c, uint8_t(v - 1));
    return uint8_t(v - 1);
}
uint8_t inc8(uint8_t &c, uint8_t v)
{
    setFlag(c, V, v == 0x7F);
    setNZ8(c, uint8_t(v + 1));
    return uint8_t(v + 1);
}
uint8_t tst8(uint8_t &c, uint8_t v)
{
    c &= uint8_t(~C);
    return logic8(c, v);
}
uint8_t clr8(uint8_t &c, uint8_t)
{
    c = uint8_t((c & ~(N | V | C)) | Z);
    return 0;
}

// Decimal adjust after an 8-bit addition of two BCD bytes.
uint8_t daa(uint8_t &c, uint8_t a)
{
    const unsigned lo = a & 0x0F, hi = a >> 4;
    uint8_t fix = 0;
    bool carry = (c & C) != 0;
    // A low digit above 9, or a carry out of it recorded in H, needs 6 more to skip the codes BCD
    // does not use: 0x19 + 0x28 is 0x41 with H set, and becomes 0x47.
    if ((c & H) || lo > 9)
        fix |= 0x06;
    // The last test looks ahead: a high digit of 9 becomes 10 once the low fix carries into it.
    // For 0x9A both fixes apply, and 0x9A + 0x66 wraps to 0x00 with C set.
    if (carry || hi > 9 || (hi > 8 && lo > 9)) {
        fix |= 0x60;
        carry = true;
    }
    const auto res = uint8_t(a + fix);
    setNZ8(c, res);
    // A carry that came in set stays set, so the next higher byte pair can add it.
    setFlag(c, C, carry);
    return res;
}

// The operand an addressing mode resolves to.
struct Operand {
    uint16_t ea = 0;     // effective address (immediates: the address of the data)
    uint8_t mask = 0;    // bit operations
    uint16_t target = 0; // branches
};

} // namespace

// Each defined opcode gets its own handler, instantiated from its table row:
// the addressing mode resolves the operand, then the operation runs. The
// modes and the operations are each written once below.
struct Cpu::Exec {
    using Handler = int (*)(Cpu &, uint16_t start);

    // Consumes the operand bytes in instruction order and leaves PC behind the last one, which JSR
    // and BSR rely on when they push it as the return address. Modes without operand bytes return
    // an Operand of zeros.
    template <Mode mode>
    static Operand resolve(Cpu &cpu)
    {
        Regs &r = cpu.r;
        Operand o;
        if constexpr (mode == Mode::Imm8) {
            // The data is not read here: ea points at it and PC steps over it, so operate() can
            // use the same bus read for immediate and memory operands.
            o.ea = r.pc;
            r.pc = uint16_t(r.pc + 1);
        } else if constexpr (mode == Mode::Imm16) {
            o.ea = r.pc;
            r.pc = uint16_t(r.pc + 2);
        } else if constexpr (mode == Mode::Dir || mode == Mode::BitDir || mode == Mode::BrDir) {
            o.ea = cpu.fetch8();
        } else if constexpr (mode == Mode::Ext) {
            // Two statements fix the order of the fetches, high byte first. Within one expression
            // the compiler may choose either order, and fetch8() moves PC.
            o.ea = uint16_t(cpu.fetch8() << 8);
            o.ea |= cpu.fetch8();
        } else if constexpr (mode == Mode::IdxX || mode == Mode::BitX || mode == Mode::BrX) {
            // The offset is unsigned and the sum wraps at 64K: X = 0xFFF0 with offset 0x20
            // addresses 0x0010.
            o.ea = uint16_t(r.x + cpu.fetch8());
        } else if constexpr (mode == Mode::IdxY || mode == Mode::BitY || mode == Mode::BrY) {
            o.ea = uint16_t(r.y + cpu.fetch8());
        }
        if constexpr (mode == Mode::BitDir || mode == Mode::BitX || mode == Mode::BitY
                      || mode == Mode::BrDir || mode == Mode::BrX || mode == Mode::BrY)
            o.mask = cpu.fetch8();
        if constexpr (mode == Mode::Rel || mode == Mode::BrDir || mode == Mode::BrX || mode == Mode::BrY) {
            // The offset counts from the byte after it. A two-byte branch at 0x1000 with offset
            // 0xFE (-2) sees PC at 0x1002 and targets 0x1000, itself.
            const auto off = int8_t(cpu.fetch8());
            o.target = uint16_t(r.pc + off);
        }
        return o;
    }

    // The stacked PC points at the first byte of the bad opcode, prebyte
    // included, so the handler can inspect it.
    template <int page>
    static int illegal(Cpu &cpu, uint16_t start)
    {
        // PC has to go back before stackAll() copies it to the stack.
        cpu.r.pc = start;
        ++cpu.illegalOps;
        cpu.stackAll();
        cpu.vectorTo(vec::Illegal, I);
        return illegalCycles(page);
    }

    template <size_t index>
    static int run(Cpu &cpu, uint16_t start)
    {
        constexpr OpDef d = kOpcodeDefs[index];
        if constexpr (d.mode == Mode::Prebyte) {
            // The byte after the prebyte picks the handler in that prebyte's page. `start` is
            // passed on unchanged, so a bad opcode there still reports the address of the prebyte.
            return table[pageOfPrebyte(d.opcode)][cpu.fetch8()](cpu, start);
        } else {
            return operate<d.op>(cpu, resolve<d.mode>(cpu), d.opcode, d.cycles);
        }
    }

    template <Op op>
    static int operate(Cpu &cpu, const Operand &o, uint8_t opcode, int cycles);

    // Fills the four pages with trap handlers, then overwrites the slots that have a table row, so
    // an opcode without a row traps and no slot holds a null pointer. `defined` follows the index
    // pack, which ties defined[i] to kOpcodeDefs[i].
    template <size_t... index>
    static constexpr std::array<std::array<Handler, 256>, 4> build(std::index_sequence<index...>)
    {
        std::array<std::array<Handler, 256>, 4> t{};
        const Handler traps[4] = {&illegal<0>, &illegal<1>, &illegal<2>, &illegal<3>};
        for (int p = 0; p < 4; ++p)
            t[p].fill(traps[p]);
        const Handler defined[] = {&run<index>...};
        for (size_t i = 0; i < sizeof...(index); ++i)
            t[pageOfPrebyte(kOpcodeDefs[i].page)][kOpcodeDefs[i].opcode] = defined[i];
        return t;
    }

    static const std::array<std::array<Handler, 256>, 4> table;
};

// Returns the cycle count of the table row, the same whether or not a branch is taken; WAI returns
// its own count.
template <Op op>
int Cpu::Exec::operate(Cpu &cpu, const Operand &o, uint8_t opcode, int cycles)
{
    Regs &r = cpu.r;
    Bus &bus = cpu.m_bus;
    uint8_t &c = r.ccr;
    const uint16_t ea = o.ea;
    auto rd = [&] { return bus.read(ea); };
    auto rd16 = [&] { return cpu.read16(ea); };
    auto wr16 = [&](uint16_t v) { cpu.write16(ea, v); };
    auto rmw = [&](uint8_t (*f)(uint8_t &, uint8_t)) { bus.write(ea, f(c, bus.read(ea))); };
    auto push8 = [&](uint8_t v) { cpu.push8(v); };
    auto push16 = [&](uint16_t v) { cpu.push16(v); };
    auto pull8 = [&] { return cpu.pull8(); };
    auto pull16 = [&] { return cpu.pull16(); };

    switch (op) {
    case Op::Illegal: case Op::Prebyte: break; // handled by their own handlers
    case Op::NOP: break;

    case Op::IDIV: {
        // Copies, because X takes the quotient before D takes the remainder: 100 / 7 leaves X = 14
        // and D = 2.
        const uint16_t n = r.d(), d = r.x;
        c &= uint8_t(~(Z | V | C));
        if (d == 0) {
            // As on the chip: the quotient saturates, the remainder is meaningless.
            r.x = 0xFFFF;
            c |= C;
        } else {
            r.x = uint16_t(n / d);
            r.setD(uint16_t(n % d));
            setFlag(c, Z, r.x == 0);
        }
        break;
    }
    case Op::FDIV: {
        const uint16_t n = r.d(), d = r.x;
        c &= uint8_t(~(Z | V | C));
        if (d <= n) {
            // Overflow (the quotient would not be a fraction); a zero divisor also sets C.
            r.x = 0xFFFF;
            c |= V;
            setFlag(c, C, d == 0);
        } else {
            // Scaling by 65536 makes X a binary fraction: 1 / 2 is 0x10000 / 2 = 0x8000, one half.
            // Since n < d here, the quotient fits in 16 bits.
            const uint32_t num = uint32_t(n) << 16;
            r.x = uint16_t(num / d);
            r.setD(uint16_t(num % d));
            setFlag(c, Z, r.x == 0);
        }
        break;
    }
    case Op::MUL:
        r.setD(uint16_t(r.a * r.b));
        setFlag(c, C, r.b & 0x80); // rounds the high byte: ADCA #0 after MUL
        break;
    case Op::LSRD: { const uint16_t d = r.d(); r.setD(shiftFlags16(c, uint16_t(d >> 1), d & 1)); break; }
    case Op::ASLD: { const uint16_t d = r.d(); r.setD(shiftFlags16(c, uint16_t(d << 1), d & 0x8000)); break; }
    case Op::TAP: cpu.setCcr(r.a); break;
    case Op::TPA: r.a = c; break;
    // The index register steps change Z alone, and INS and DES below change no flag.
    case Op::INX: ++r.x; setFlag(c, Z, r.x == 0); break;
    case Op::DEX: --r.x; setFlag(c, Z, r.x == 0); break;
    case Op::INY: ++r.y; setFlag(c, Z, r.y == 0); break;
    case Op::DEY: --r.y; setFlag(c, Z, r.y == 0); break;
    case Op::CLV: c &= uint8_t(~V); break;
    case Op::SEV: c |= V; break;
    case Op::CLC: c &= uint8_t(~C); break;
    case Op::SEC: c |= C; break;
    case Op::CLI: c &= uint8_t(~I); break;
    case Op::SEI: c |= I; break;
    case Op::SBA: r.a = sub8(c, r.a, r.b, false); break;
    case Op::CBA: sub8(c, r.a, r.b, false); break;
    case Op::ABA: r.a = add8(c, r.a, r.b, false); break;
    case Op::TAB: r.b = logic8(c, r.a); break;
    case Op::TBA: r.a = logic8(c, r.b); break;
    case Op::DAA: r.a = daa(c, r.a); break;
    // SP points at the next free byte, so SP + 1 is the address of the last byte pushed; TXS
    // reverses this.
    case Op::TSX: r.x = uint16_t(r.sp + 1); break;
    case Op::TSY: r.y = uint16_t(r.sp + 1); break;
    case Op::TXS: r.sp = uint16_t(r.x - 1); break;
    case Op::TYS: r.sp = uint16_t(r.y - 1); break;
    case Op::INS: ++r.sp; break;
    case Op::DES: --r.sp; break;
    case Op::ABX: r.x = uint16_t(r.x + r.b); break;
    case Op::ABY: r.y = uint16_t(r.y + r.b); break;
    case Op::XGDX: { const uint16_t t = r.x; r.x = r.d(); r.setD(t); break; }
    case Op::XGDY: { const uint16_t t = r.y; r.y = r.d(); r.setD(t); break; }
    case Op::PSHA: push8(r.a); break;
    case Op::PSHB: push8(r.b); break;
    case Op::PSHX: push16(r.x); break;
    case Op::PSHY: push16(r.y); break;
    case Op::PULA: r.a = pull8(); break;
    case Op::PULB: r.b = pull8(); break;
    case Op::PULX: r.x = pull16(); break;
    case Op::PULY: r.y = pull16(); break;
    case Op::RTS: r.pc = pull16(); break;
    case Op::RTI:
        // Mirrors the push order of stackAll(); the two have to change together.
        cpu.setCcr(pull8());
        r.b = pull8();
        r.a = pull8();
        r.x = pull16();
        r.y = pull16();
        r.pc = pull16();
        break;
    case Op::SWI: cpu.stackAll(); cpu.vectorTo(vec::Swi, I); break;
    case Op::WAI:
        // Stacks now so the interrupt that ends the wait only fetches its vector.
        cpu.stackAll();
        cpu.m_waiting = true;
        return kWaiCycles;
    case Op::STOP:
        // With S set, STOP does nothing but take its cycles.
        if (!(c & S))
            cpu.m_stopped = true;
        break;

    case Op::NEGA: r.a = neg8(c, r.a); break;
    case Op::COMA: r.a = com8(c, r.a); break;
    case Op::LSRA: r.a = lsr8(c, r.a); break;
    case Op::RORA: r.a = ror8(c, r.a); break;
    case Op::ASRA: r.a = asr8(c, r.a); break;
    case Op::ASLA: r.a = asl8(c, r.a); break;
    case Op::ROLA: r.a = rol8(c, r.a); break;
    case Op::DECA: r.a = dec8(c, r.a); break;
    case Op::INCA: r.a = inc8(c, r.a); break;
    case Op::TSTA: tst8(c, r.a); break;
    case Op::CLRA: r.a = clr8(c, r.a); break;
    case Op::NEGB: r.b = neg8(c, r.b); break;
    case Op::COMB: r.b = com8(c, r.b); break;
    case Op::LSRB: r.b = lsr8(c, r.b); break;
    case Op::RORB: r.b = ror8(c, r.b); break;
    case Op::ASRB: r.b = asr8(c, r.b); break;
    case Op::ASLB: r.b = asl8(c, r.b); break;
    case Op::ROLB: r.b = rol8(c, r.b); break;
    case Op::DECB: r.b = dec8(c, r.b); break;
    case Op::INCB: r.b = inc8(c, r.b); break;
    case Op::TSTB: tst8(c, r.b); break;
    case Op::CLRB: r.b = clr8(c, r.b); break;

    case Op::NEG: rmw(neg8); break;
    case Op::COM: rmw(com8); break;
    case Op::LSR: rmw(lsr8); break;
    case Op::ROR: rmw(ror8); break;
    case Op::ASR: rmw(asr8); break;
    case Op::ASL: rmw(asl8); break;
    case Op::ROL: rmw(rol8); break;
    case Op::DEC: rmw(dec8); break;
    case Op::INC: rmw(inc8); break;
    case Op::TST: tst8(c, rd()); break;
    case Op::CLR: bus.write(ea, clr8(c, 0)); break;
    case Op::JMP: r.pc = ea; break;
    case Op::JSR: push16(r.pc); r.pc = ea; break;

    case Op::Bcc:
        if (conditionHolds(c, opcode & 0x0F))
            r.pc = o.target;
        break;
    case Op::BSR: push16(r.pc); r.pc = o.target; break;
    case Op::BSET: bus.write(ea, logic8(c, rd() | o.mask)); break;
    case Op::BCLR: bus.write(ea, logic8(c, uint8_t(rd() & ~o.mask))); break;
    case Op::BRSET:
        // Branches when no masked bit reads 0. A mask of 0 tests nothing and so branches, here and
        // in BRCLR.
        if ((uint8_t(~rd()) & o.mask) == 0)
            r.pc = o.target;
        break;
    case Op::BRCLR:
        if ((rd() & o.mask) == 0)
            r.pc = o.target;
        break;

    case Op::SUBA: r.a = sub8(c, r.a, rd(), false); break;
    case Op::CMPA: sub8(c, r.a, rd(), false); break;
    case Op::SBCA: r.a = sub8(c, r.a, rd(), c & C); break;
    case Op::ANDA: r.a = logic8(c, r.a & rd()); break;
    case Op::BITA: logic8(c, r.a & rd()); break;
    case Op::LDAA: r.a = logic8(c, rd()); break;
    case Op::STAA: bus.write(ea, logic8(c, r.a)); break;
    case Op::EORA: r.a = logic8(c, r.a ^ rd()); break;
    case Op::ADCA: r.a = add8(c, r.a, rd(), c & C); break;
    case Op::ORAA: r.a = logic8(c, r.a | rd()); break;
    case Op::ADDA: r.a = add8(c, r.a, rd(), false); break;
    case Op::SUBB: r.b = sub8(c, r.b, rd(), false); break;
    case Op::CMPB: sub8(c, r.b, rd(), false); break;
    case Op::SBCB: r.b = sub8(c, r.b, rd(), c & C); break;
    case Op::ANDB: r.b = logic8(c, r.b & rd()); break;
    case Op::BITB: logic8(c, r.b & rd()); break;
    case Op::LDAB: r.b = logic8(c, rd()); break;
    case Op::STAB: bus.write(ea, logic8(c, r.b)); break;
    case Op::EORB: r.b = logic8(c, r.b ^ rd()); break;
    case Op::ADCB: r.b = add8(c, r.b, rd(), c & C); break;
    case Op::ORAB: r.b = logic8(c, r.b | rd()); break;
    case Op::ADDB: r.b = add8(c, r.b, rd(), false); break;

    case Op::SUBD: r.setD(sub16(c, r.d(), rd16())); break;
    case Op::ADDD: r.setD(add16(c, r.d(), rd16())); break;
    case Op::CPD: sub16(c, r.d(), rd16()); break;
    case Op::CPX: sub16(c, r.x, rd16()); break;
    case Op::CPY: sub16(c, r.y, rd16()); break;
    case Op::LDD: r.setD(logic16(c, rd16())); break;
    case Op::LDX: r.x = logic16(c, rd16()); break;
    case Op::LDY: r.y = logic16(c, rd16()); break;
    case Op::LDS: r.sp = logic16(c, rd16()); break;
    case Op::STD: wr16(logic16(c, r.d())); break;
    case Op::STX: wr16(logic16(c, r.x)); break;
    case Op::STY: wr16(logic16(c, r.y)); break;
    case Op::STS: wr16(logic16(c, r.sp)); break;
    }
    return cycles;
}

constinit const std::array<std::array<Cpu::Exec::Handler, 256>, 4> Cpu::Exec::table =
    Cpu::Exec::build(std::make_index_sequence<std::size(kOpcodeDefs)>());

Cpu::Cpu(Bus &bus) : m_bus(bus) {}

// Keeps A, B, X, Y, SP and the cycle total. vectorBase must be right beforehand, as the vector is
// read at once: 0xFFC0 + 0x3E is 0xFFFE.
void Cpu::reset()
{
    m_waiting = m_stopped = false;
    r.ccr |= S | X | I;
    r.pc = read16(uint16_t(vectorBase + vec::Reset));
}

int Cpu::step()
{
    const int n = run();
    cycles += uint64_t(n);
    return n;
}

int Cpu::run()
{
    const bool xirq = xirqLine && !(r.ccr & X);
    int irq = -1;
    // An unset callback counts as nothing pending; calling an empty std::function would throw. An
    // XIRQ about to be taken goes first, so the maskable sources are not asked.
    if (!xirq && !(r.ccr & I) && pendingInterrupt)
        irq = pendingInterrupt();

    if (m_stopped) {
        // XIRQ always restarts the clocks; with X set the program simply
        // continues after STOP instead of taking the interrupt.
        if (xirqLine && (r.ccr & X)) {
            m_stopped = false;
            return kIdleCycles;
        }
        if (!xirq && irq < 0)
            return kIdleCycles;
        m_stopped = false;
    }
    if (xirq || irq >= 0) {
        // WAI has already stacked the registers, and a second frame would be left over after RTI.
        // The cycles add up the same way: 12 in WAI plus 2 here make the 14 of an ordinary
        // interrupt.
        const bool stacked = m_waiting;
        m_waiting = false;
        if (!stacked)
            stackAll();
        vectorTo(xirq ? uint8_t(vec::Xirq) : uint8_t(irq), xirq ? uint8_t(X | I) : uint8_t(I));
        return stacked ? kWaiVectorCycles : kInterruptCycles;
    }
    if (m_waiting)
        return kIdleCycles;

    // Saved before the fetch moves PC, for illegal() to stack.
    const uint16_t start = r.pc;
    return Exec::table[0][fetch8()](*this, start);
}

// Pushes nine bytes, PC first and CCR last. Callers run it before vectorTo(), so the stacked CCR
// holds the masks from before the interrupt and RTI brings them back.
void Cpu::stackAll()
{
    push16(r.pc);
    push16(r.y);
    push16(r.x);
    push8(r.a);
    push8(r.b);
    push8(r.ccr);
}

// Setting the masks keeps a line that is still active from interrupting its own handler on the
// next step.
void Cpu::vectorTo(uint8_t offset, uint8_t setMask)
{
    r.ccr |= setMask;
    r.pc = read16(uint16_t(vectorBase + offset));
}

// X can be cleared by software but never set again.
void Cpu::setCcr(uint8_t v)
{
    // Clears X in the new value when it is clear now; a set X passes through as v has it, so RTI
    // from an XIRQ handler can unmask it.
    if (!(r.ccr & X))
        v &= uint8_t(~X);
    r.ccr = v;
}

} // namespace vb
