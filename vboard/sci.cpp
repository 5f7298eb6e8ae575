#include "sci.h"

#include "hc11regs.h"

#include <algorithm>

namespace vb {

namespace {
constexpr uint8_t kRxFlags = bits::RDRF | bits::IDLE | bits::OR | bits::NF | bits::FE;
constexpr uint8_t kTxFlags = bits::TDRE | bits::TC;
} // namespace

Sci::Sci(Wire &rxd, Wire &txd) : m_rxd(rxd), m_txd(txd), m_rx(rxd) {}

void Sci::reset(uint64_t now)
{
    m_baud = 0;
    m_sccr1 = 0;
    m_sccr2 = 0;
    m_scsr = kTxFlags;
    m_seen = 0;
    m_tdrFull = false;
    m_shifting = false;
    m_idleArmed = false;
    m_rx.skipTo(double(now));
}

double Sci::bitTime() const
{
    // Baud = E / (16 x prescale x 2^SCR).
    static constexpr int kPrescale[4] = {1, 3, 4, 13};
    return 16.0 * kPrescale[(m_baud >> 4) & 3] * (1 << (m_baud & 7));
}

LineFormat Sci::format() const
{
    LineFormat f;
    f.bitTime = bitTime();
    f.dataBits = (m_sccr1 & bits::M) ? 9 : 8;
    return f;
}

void Sci::startNext(double t)
{
    m_shifting = false;
    if (!(m_sccr2 & bits::TE)) {
        m_scsr |= bits::TC;
        return;
    }
    const LineFormat f = format();
    if (m_tdrFull) {
        m_shiftEnd = m_txd.send(t, f.bitTime, f, uint16_t(m_tdr | (m_t8 ? 0x100 : 0)));
        m_tdrFull = false;
        m_shifting = true;
        m_scsr = uint8_t((m_scsr | bits::TDRE) & ~bits::TC);
    } else if (m_sccr2 & bits::SBK) {
        m_shiftEnd = m_txd.sendBreak(t, f.bitTime, f.frameBits());
        m_shifting = true;
        m_scsr &= uint8_t(~bits::TC);
    } else {
        m_scsr |= bits::TC;
    }
}

void Sci::receive(const Received &c)
{
    if (m_idleArmed && m_idleAt <= c.stopSample - format().frameBits() * bitTime()) {
        m_scsr |= bits::IDLE;
        m_idleArmed = false;
    }
    if (!c.clean)
        ++garbled;
    if (!(m_sccr2 & bits::RE))
        return;
    if (m_scsr & bits::RDRF) {
        // The previous character was not read in time: this one is lost.
        m_scsr |= bits::OR;
        ++overruns;
    } else {
        m_rdr = uint8_t(c.value);
        m_rdrClean = c.clean;
        m_sccr1 = uint8_t((m_sccr1 & ~bits::R8) | ((c.value & 0x100) ? bits::R8 : 0));
        m_scsr = uint8_t((m_scsr & ~(bits::FE | bits::NF)) | bits::RDRF | (c.framingError ? bits::FE : 0));
    }
    m_idleArmed = !(m_scsr & bits::IDLE);
    m_idleAt = c.stopSample + format().frameBits() * bitTime();
}

void Sci::sync(uint64_t nowCycles)
{
    const double now = double(nowCycles);
    while (m_shifting && m_shiftEnd <= now)
        startNext(m_shiftEnd);

    const LineFormat f = format();
    while (auto c = m_rx.next(now, f))
        receive(*c);
    if (m_rx.falseStarts != m_falseStartsSeen) {
        garbled += m_rx.falseStarts - m_falseStartsSeen;
        m_falseStartsSeen = m_rx.falseStarts;
    }
    if (m_idleArmed && m_idleAt <= now) {
        // A start bit before then means a character is still coming in;
        // receiving it arms the idle detection again.
        if (m_rxd.nextFall(m_rx.resumeTime()) > m_idleAt)
            m_scsr |= bits::IDLE;
        m_idleArmed = false;
    }
    m_rxd.dropBefore(m_rx.resumeTime());
}

double Sci::nextEvent() const
{
    double t = m_rx.nextCompletion(format());
    if (m_shifting)
        t = std::min(t, m_shiftEnd);
    if (m_idleArmed)
        t = std::min(t, m_idleAt);
    return t;
}

bool Sci::interruptPending() const
{
    const uint8_t c = m_sccr2;
    const uint8_t s = m_scsr;
    return ((c & bits::TIE) && (s & bits::TDRE)) || ((c & bits::TCIE) && (s & bits::TC))
           || ((c & bits::RIE) && (s & (bits::RDRF | bits::OR))) || ((c & bits::ILIE) && (s & bits::IDLE));
}

uint8_t Sci::peek(uint8_t r) const
{
    switch (r) {
    case reg::BAUD: return m_baud;
    case reg::SCCR1: return m_sccr1;
    case reg::SCCR2: return m_sccr2;
    case reg::SCSR: return m_scsr;
    default: return m_rdr;
    }
}

uint8_t Sci::read(uint8_t r, uint64_t now)
{
    sync(now);
    if (r == reg::SCSR) {
        m_seen = m_scsr;
        return m_scsr;
    }
    if (r == reg::SCDR) {
        m_scsr &= uint8_t(~(m_seen & kRxFlags));
        m_seen &= uint8_t(~kRxFlags);
        return m_rdr;
    }
    return peek(r);
}

void Sci::write(uint8_t r, uint8_t v, uint64_t now)
{
    sync(now);
    switch (r) {
    case reg::BAUD:
        m_baud = v;
        break;
    case reg::SCCR1:
        m_sccr1 = uint8_t((m_sccr1 & bits::R8) | (v & ~bits::R8));
        m_t8 = v & bits::T8;
        break;
    case reg::SCCR2: {
        const uint8_t rising = uint8_t(v & ~m_sccr2);
        m_sccr2 = v;
        if ((rising & bits::RE))
            m_rx.skipTo(double(now)); // a frame already under way is not seen
        if ((rising & bits::TE) && !m_shifting) {
            // Enabling the transmitter queues an idle preamble of one character.
            m_shifting = true;
            m_shiftEnd = double(now) + format().frameBits() * bitTime();
            m_scsr &= uint8_t(~bits::TC);
        } else if ((rising & bits::SBK) && !m_shifting) {
            startNext(double(now));
        }
        break;
    }
    case reg::SCSR:
        break; // read only
    case reg::SCDR:
        m_tdr = v;
        m_tdrFull = true;
        m_scsr &= uint8_t(~(m_seen & kTxFlags));
        m_seen &= uint8_t(~kTxFlags);
        if (!m_shifting)
            startNext(double(now));
        break;
    default:
        break;
    }
}

std::optional<Sci::Char> Sci::takeReceived(uint64_t now)
{
    sync(now);
    if (!(m_scsr & bits::RDRF))
        return std::nullopt;
    const Char v{m_rdr, (m_scsr & bits::FE) != 0, m_rdrClean};
    m_scsr &= uint8_t(~kRxFlags);
    return v;
}

void Sci::send(uint8_t v, uint64_t now)
{
    m_seen = m_scsr;
    write(reg::SCDR, v, now);
}

} // namespace vb
