#include "timer.h"

#include "hc11regs.h"

#include <algorithm>
#include <iterator>

namespace vb {

namespace {
// TFLG1/TMSK1 bit of each output compare, OC1 first.
constexpr uint8_t kOcBit[5] = {0x80, 0x40, 0x20, 0x10, 0x08};
constexpr unsigned kPrescale[4] = {1, 4, 8, 16};

// First tick after `after` at which a 16-bit counter reads `value`.
uint64_t nextMatch(uint64_t after, uint16_t value)
{
    const uint64_t first = after + 1;
    return first + uint16_t(value - uint16_t(first));
}
} // namespace

void Timer::reset(uint64_t now)
{
    *this = Timer{};
    m_timeBase = now;
    m_rtiNext = now + rtiPeriod();
    std::fill(std::begin(m_toc), std::end(m_toc), 0xFFFF);
    std::fill(std::begin(m_tic), std::end(m_tic), 0xFFFF);
}

void Timer::sync(uint64_t now)
{
    const uint64_t t = ticksAt(now);
    if (t > m_synced) {
        if ((t >> 16) > (m_synced >> 16))
            m_tflg2 |= bits::TOF;
        for (int i = 0; i < 5; ++i)
            if (nextMatch(m_synced, m_toc[i]) <= t)
                m_tflg1 |= kOcBit[i];
        m_synced = t;
    }
    if (m_rtiNext <= now) {
        m_tflg2 |= bits::RTIF;
        m_rtiNext += ((now - m_rtiNext) / rtiPeriod() + 1) * rtiPeriod();
    }
}

uint64_t Timer::nextEvent() const
{
    uint64_t t = timeOfTick((m_synced | 0xFFFF) + 1);
    for (int i = 0; i < 5; ++i)
        if (!(m_tflg1 & kOcBit[i]))
            t = std::min(t, timeOfTick(nextMatch(m_synced, m_toc[i])));
    if (!(m_tflg2 & bits::RTIF))
        t = std::min(t, m_rtiNext);
    return t;
}

int Timer::pendingVector() const
{
    if ((m_tflg2 & m_tmsk2 & bits::RTIF))
        return irq::RealTime;
    const uint8_t f = m_tflg1 & m_tmsk1;
    if (f) {
        static constexpr struct {
            uint8_t bit;
            uint8_t vector;
        } order[] = {{0x04, irq::Ic1}, {0x02, irq::Ic2}, {0x01, irq::Ic3}, {0x80, irq::Oc1},
                     {0x40, irq::Oc2}, {0x20, irq::Oc3}, {0x10, irq::Oc4}, {0x08, irq::Oc5}};
        for (const auto &o : order)
            if (f & o.bit)
                return o.vector;
    }
    if ((m_tflg2 & m_tmsk2 & bits::TOF))
        return irq::TimerOverflow;
    return -1;
}

uint8_t Timer::peek(uint8_t r) const
{
    switch (r) {
    case reg::TCNTH: return uint8_t(m_synced >> 8);
    case reg::TCNTL: return uint8_t(m_synced);
    case reg::TCTL1: return m_tctl1;
    case reg::TCTL2: return m_tctl2;
    case reg::TMSK1: return m_tmsk1;
    case reg::TFLG1: return m_tflg1;
    case reg::TMSK2: return m_tmsk2;
    case reg::TFLG2: return m_tflg2;
    case reg::PACTL: return m_pactl;
    case reg::PACNT: return m_pacnt;
    case reg::OC1M: return m_oc1m;
    case reg::OC1D: return m_oc1d;
    case reg::CFORC: return 0;
    default:
        if (r >= reg::TIC1 && r < reg::TOC1) {
            const uint16_t v = m_tic[(r - reg::TIC1) / 2];
            return uint8_t((r & 1) ? v : v >> 8);
        }
        if (r >= reg::TOC1 && r <= reg::TOC5 + 1) {
            const uint16_t v = m_toc[(r - reg::TOC1) / 2];
            return uint8_t((r & 1) ? v : v >> 8);
        }
        return 0;
    }
}

uint8_t Timer::read(uint8_t r, uint64_t now)
{
    sync(now);
    if (r == reg::TCNTH) {
        // A read of the high byte freezes the low byte for the next read,
        // so a 16-bit load sees one consistent count.
        const uint16_t v = tcnt(now);
        m_tcntLatch = uint8_t(v);
        m_latched = true;
        return uint8_t(v >> 8);
    }
    if (r == reg::TCNTL) {
        const uint8_t v = m_latched ? m_tcntLatch : uint8_t(tcnt(now));
        m_latched = false;
        return v;
    }
    return peek(r);
}

void Timer::write(uint8_t r, uint8_t v, uint64_t now, bool unprotected)
{
    sync(now);
    switch (r) {
    case reg::TCTL1: m_tctl1 = v; break;
    case reg::TCTL2: m_tctl2 = v; break;
    case reg::TMSK1: m_tmsk1 = v; break;
    case reg::TFLG1: m_tflg1 &= uint8_t(~v); break; // write 1 to clear
    case reg::TMSK2:
        if (unprotected && ((v ^ m_tmsk2) & bits::PR_MASK)) {
            m_tickBase = ticksAt(now);
            m_timeBase = now;
            m_prescale = kPrescale[v & bits::PR_MASK];
        } else if (!unprotected) {
            v = uint8_t((v & ~bits::PR_MASK) | (m_tmsk2 & bits::PR_MASK));
        }
        m_tmsk2 = v;
        break;
    case reg::TFLG2: m_tflg2 &= uint8_t(~v); break;
    case reg::PACTL: m_pactl = v; break;
    case reg::PACNT: m_pacnt = v; break;
    case reg::OC1M: m_oc1m = v; break;
    case reg::OC1D: m_oc1d = v; break;
    default:
        if (r >= reg::TOC1 && r <= reg::TOC5 + 1) {
            uint16_t &t = m_toc[(r - reg::TOC1) / 2];
            t = (r & 1) ? uint16_t((t & 0xFF00) | v) : uint16_t((t & 0x00FF) | v << 8);
        }
        break; // TCNT and the input captures are read only
    }
}

void Cop::reset(uint64_t now, bool enabled, uint8_t rate)
{
    m_enabled = enabled;
    m_armed = false;
    m_rate = rate & 3;
    m_last = now;
}

void Cop::setEnabled(bool on, uint64_t now)
{
    if (on && !m_enabled)
        m_last = now;
    m_enabled = on;
}

void Cop::write(uint8_t v, uint64_t now)
{
    if (v == 0x55) {
        m_armed = true;
    } else if (v == 0xAA && m_armed) {
        m_armed = false;
        m_last = now;
        ++m_services;
    }
}

} // namespace vb
