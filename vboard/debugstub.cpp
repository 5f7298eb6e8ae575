/*
 * Speaks the GDB remote serial protocol for a Board. receive() assembles packets byte by byte,
 * packet() either resumes the board or sends what answer() returns, and output gathers in m_out
 * until takeOutput() collects it. m_halted says whether the debugger holds the board: resume()
 * clears it, and poll(), called after the board has run, sets it again and sends the stop reply
 * once the board has recorded a stop.
 */
#include "debugstub.h"

#include "board.h"

#include <algorithm>

namespace vb {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Writes the low `digits` hex digits of v, highest first and padded with zeros: 0x2A in 4 digits
// is 002a.
void putHex(std::string &out, uint32_t v, int digits)
{
    static const char kHex[] = "0123456789abcdef";
    for (int i = digits - 1; i >= 0; --i)
        out += kHex[(v >> (4 * i)) & 0xF];
}

// A hex number filling `s` completely.
bool parseHex(std::string_view s, uint32_t &v)
{
    // Eight digits fill 32 bits; with more, the leading ones would be shifted out unnoticed.
    if (s.empty() || s.size() > 8)
        return false;
    v = 0;
    for (const char c : s) {
        const int d = hexDigit(c);
        if (d < 0)
            return false;
        v = v << 4 | uint32_t(d);
    }
    return true;
}

// "ADDR,LEN" and what follows a ':' if anything.
bool parseRange(std::string_view s, uint32_t &addr, uint32_t &len, std::string_view *rest = nullptr)
{
    const size_t comma = s.find(',');
    if (comma == std::string_view::npos)
        return false;
    std::string_view lenText = s.substr(comma + 1);
    if (rest) {
        const size_t colon = lenText.find(':');
        if (colon == std::string_view::npos)
            return false;
        *rest = lenText.substr(colon + 1);
        lenText = lenText.substr(0, colon);
    }
    // A range may start near the top and run past 0xFFFF; the memory packets cast each address to
    // 16 bits, so it wraps to 0. The bound on len also keeps len * 2 from overflowing.
    return parseHex(s.substr(0, comma), addr) && parseHex(lenText, len) && addr <= 0xFFFF && len <= 0x10000;
}

struct RegSlot {
    int bytes;
};
// The position is the register number in p and P packets and has to match regValue() and setReg().
// The sizes add up to 11 bytes, hence the 22 hex digits a G packet must carry.
constexpr RegSlot kRegs[] = {{1}, {1}, {2}, {2}, {2}, {2}, {1}}; // A B X Y SP PC CCR

uint16_t regValue(const Regs &r, int i)
{
    switch (i) {
    case 0: return r.a;
    case 1: return r.b;
    case 2: return r.x;
    case 3: return r.y;
    case 4: return r.sp;
    case 5: return r.pc;
    default: return r.ccr;
    }
}

void setReg(Regs &r, int i, uint16_t v)
{
    switch (i) {
    case 0: r.a = uint8_t(v); break;
    case 1: r.b = uint8_t(v); break;
    case 2: r.x = v; break;
    case 3: r.y = v; break;
    case 4: r.sp = v; break;
    case 5: r.pc = v; break;
    // A direct store: unlike Cpu::setCcr(), it lets the debugger set X again.
    default: r.ccr = uint8_t(v); break;
    }
}

} // namespace

DebugStub::DebugStub(Board &board) : m_board(board)
{
    m_board.setDebugArmed(true);
}

DebugStub::~DebugStub()
{
    m_board.setDebugArmed(false);
}

std::string DebugStub::takeOutput()
{
    std::string out;
    out.swap(m_out);
    return out;
}

// The state is kept between calls, so a packet may arrive split over several reads. The checksum
// covers what stands between '$' and '#': in $g#67 that is the g alone, 0x67.
void DebugStub::receive(std::string_view bytes)
{
    for (const char c : bytes) {
        switch (m_state) {
        case State::Idle:
            if (c == '$') {
                m_state = State::Data;
                m_packet.clear();
                m_sum = 0;
                m_tooLong = false;
            } else if (c == '\x03') {
                if (!m_halted)
                    stop();
            } else if (c == '-' && !m_lastSent.empty() && !m_noAck) {
                m_out += m_lastSent;
            }
            break; // '+' and noise between packets
        case State::Data:
            if (c == '#') {
                m_state = State::Sum1;
            } else {
                m_sum = uint8_t(m_sum + uint8_t(c));
                // Bytes beyond kPacketSize are summed but not stored, which bounds the buffer; the
                // packet is refused with '-' at its end.
                if (m_packet.size() < kPacketSize)
                    m_packet += c;
                else
                    m_tooLong = true;
            }
            break;
        case State::Sum1:
            m_given = uint8_t(std::max(hexDigit(c), 0) << 4);
            m_state = hexDigit(c) < 0 ? State::Idle : State::Sum2;
            if (m_state == State::Idle)
                m_out += '-';
            break;
        case State::Sum2:
            m_state = State::Idle;
            if (hexDigit(c) < 0 || uint8_t(m_given | hexDigit(c)) != m_sum || m_tooLong) {
                m_out += '-';
                break;
            }
            if (!m_noAck)
                m_out += '+';
            packet(m_packet);
            break;
        }
    }
}

// Keeps the framed text so that a '-' from the debugger can have it sent again. OK sums to 0x4F +
// 0x4B = 0x9A and goes out as $OK#9a.
void DebugStub::send(const std::string &data)
{
    uint8_t sum = 0;
    for (const char c : data)
        sum = uint8_t(sum + uint8_t(c));
    std::string framed = "$" + data + "#";
    putHex(framed, sum, 2);
    m_out += framed;
    m_lastSent = framed;
}

void DebugStub::packet(const std::string &p)
{
    if (p == "k") { // no reply: the debugger has gone
        m_finished = true;
        return;
    }
    if (p[0] == 'c' || p[0] == 's') { // the stop reply comes from poll()
        resume(p, p[0] == 's');
        return;
    }
    send(answer(p));
    // Set after the reply; receive() has already acknowledged this packet, so the '+' stops with
    // the next one.
    if (p == "QStartNoAckMode")
        m_noAck = true;
}

std::string DebugStub::answer(const std::string &p)
{
    // In this protocol an empty reply means the packet is not supported, which is also what the
    // other empty returns say.
    if (p.empty())
        return {};
    Regs &r = m_board.cpu().r;
    const std::string_view args = std::string_view(p).substr(1);
    switch (p[0]) {
    case '?':
        return m_lastStop;
    case 'g':
        return registers();
    case 'G': {
        if (args.size() != 22)
            return "E01";
        // Parsed into a copy, so a bad digit halfway leaves the CPU's registers untouched.
        Regs n = r;
        size_t at = 0;
        for (int i = 0; i < 7; ++i) {
            uint32_t v = 0;
            const size_t len = size_t(kRegs[i].bytes * 2);
            if (!parseHex(args.substr(at, len), v))
                return "E01";
            setReg(n, i, uint16_t(v));
            at += len;
        }
        r = n;
        return "OK";
    }
    case 'p': {
        uint32_t i = 0;
        if (!parseHex(args, i) || i >= 7)
            return "E01";
        std::string out;
        putHex(out, regValue(r, int(i)), kRegs[i].bytes * 2);
        return out;
    }
    case 'P': {
        const size_t eq = args.find('=');
        uint32_t i = 0, v = 0;
        if (eq == std::string_view::npos || !parseHex(args.substr(0, eq), i) || i >= 7
            || args.size() - eq - 1 != size_t(kRegs[i].bytes * 2) || !parseHex(args.substr(eq + 1), v))
            return "E01";
        setReg(r, int(i), uint16_t(v));
        return "OK";
    }
    case 'm': {
        uint32_t addr = 0, len = 0;
        if (!parseRange(args, addr, len) || len * 2 > kPacketSize)
            return "E01";
        std::string out;
        for (uint32_t i = 0; i < len; ++i)
            putHex(out, m_board.peek(uint16_t(addr + i)), 2);
        return out;
    }
    case 'M': {
        uint32_t addr = 0, len = 0;
        std::string_view data;
        if (!parseRange(args, addr, len, &data) || data.size() != len * 2)
            return "E01";
        // The digits are checked in a pass of their own, so a malformed packet writes no memory.
        for (uint32_t i = 0; i < len; ++i) {
            uint32_t v = 0;
            if (!parseHex(data.substr(i * 2, 2), v))
                return "E01";
        }
        for (uint32_t i = 0; i < len; ++i) {
            uint32_t v = 0;
            parseHex(data.substr(i * 2, 2), v);
            m_board.debugWrite(uint16_t(addr + i), uint8_t(v));
        }
        return "OK";
    }
    case 'Z':
    case 'z':
        return breakpoint(p, p[0] == 'Z');
    case 'H':
        return "OK";
    case 'D':
        // The reply still goes out: DebugPort looks at finished() after sending it.
        m_finished = true;
        return "OK";
    case 'q':
        if (p.rfind("qSupported", 0) == 0)
            return "PacketSize=" + std::to_string(kPacketSize) + ";QStartNoAckMode+;swbreak+";
        if (p == "qAttached")
            return "1";
        return {};
    case 'Q':
        return p == "QStartNoAckMode" ? "OK" : std::string();
    default:
        return {};
    }
}

std::string DebugStub::registers() const
{
    const Regs &r = m_board.cpu().r;
    std::string out;
    for (int i = 0; i < 7; ++i)
        putHex(out, regValue(r, i), kRegs[i].bytes * 2);
    return out;
}

std::string DebugStub::breakpoint(const std::string &p, bool on)
{
    // Z0,ADDR,KIND: software breakpoint; Z2 write, Z3 read watchpoint on a byte.
    if (p.size() < 3 || p[2] != ',')
        return {};
    const char type = p[1];
    if (type != '0' && type != '2' && type != '3')
        return {};
    uint32_t addr = 0, kind = 0;
    if (!parseRange(std::string_view(p).substr(3), addr, kind))
        return "E01";
    if (type == '0') {
        m_board.setBreakpoint(uint16_t(addr), on);
        return "OK";
    }
    return m_board.setWatch(uint16_t(addr), type == '2', on) ? "OK" : "E02";
}

void DebugStub::resume(const std::string &p, bool step)
{
    if (p.size() > 1) {
        uint32_t addr = 0;
        // An address that does not parse or exceeds 0xFFFF is ignored, and the board goes on from
        // the current PC.
        if (parseHex(std::string_view(p).substr(1), addr) && addr <= 0xFFFF)
            m_board.cpu().r.pc = uint16_t(addr);
    }
    m_board.clearDebugStop();
    if (step) {
        m_board.stepInstruction();
        // Has to be cleared before poll(), which returns at once while halted.
        m_halted = false;
        poll();
        return;
    }
    m_board.passBreakpointOnce();
    m_halted = false;
}

void DebugStub::poll()
{
    if (m_halted || m_board.debugStop() == DebugStop::None)
        return;
    // The reply is built from the board's stop record, so this comes before clearDebugStop(). The
    // kept text also answers a later '?'.
    m_lastStop = stopReply();
    m_board.clearDebugStop();
    m_halted = true;
    send(m_lastStop);
}

std::string DebugStub::stopReply() const
{
    std::string addr;
    putHex(addr, m_board.debugStopAddress(), 4);
    // The two digits are signal numbers in hex: 05 trap, 04 illegal instruction, 0e alarm. Watch
    // stops add the address, as in T05watch:0040;.
    switch (m_board.debugStop()) {
    case DebugStop::Breakpoint: return "T05swbreak:;";
    case DebugStop::Watch: return "T05watch:" + addr + ";";
    case DebugStop::ReadWatch: return "T05rwatch:" + addr + ";";
    case DebugStop::Illegal: return "T04";
    case DebugStop::WatchdogReset: return "T0e";
    default: return "T05";
    }
}

// Answers the debugger's interrupt byte, which receive() accepts between packets while the board
// runs; 02 is the interrupt signal.
void DebugStub::stop()
{
    m_halted = true;
    m_lastStop = "T02";
    send(m_lastStop);
}

void DebugStub::poweredOff()
{
    m_halted = true;
    m_lastStop = "X0f";
    send(m_lastStop);
}

} // namespace vb
