#pragma once
// The free-running timer (TCNT with its prescaler, output compares, overflow),
// the real-time interrupt and the COP watchdog. Counters are arithmetic on
// the E-cycle clock: nothing runs per tick; flags are brought up to date when
// a register is touched or when the board reaches nextEvent().

#include <cstdint>

namespace vb {

class Timer {
public:
    void reset(uint64_t now);
    // reg is the offset in the register block (TCNT .. PACNT).
    uint8_t read(uint8_t reg, uint64_t now);
    // `unprotected`: the time-protected bits (TMSK2 PR1:0) may change.
    void write(uint8_t reg, uint8_t v, uint64_t now, bool unprotected);
    uint8_t peek(uint8_t reg) const;

    void sync(uint64_t now);
    uint64_t nextEvent() const;
    // Highest-priority pending timer interrupt (offset from the vector base) or -1.
    int pendingVector() const;
    bool interruptsEnabled() const { return m_tmsk1 || (m_tmsk2 & 0xC0); }
    uint16_t tcnt(uint64_t now) const { return uint16_t(ticksAt(now)); }

private:
    uint64_t ticksAt(uint64_t now) const { return m_tickBase + (now - m_timeBase) / m_prescale; }
    uint64_t timeOfTick(uint64_t tick) const { return m_timeBase + (tick - m_tickBase) * m_prescale; }
    uint64_t rtiPeriod() const { return uint64_t(1) << (13 + (m_pactl & 3)); }

    uint64_t m_timeBase = 0;
    uint64_t m_tickBase = 0;
    uint64_t m_synced = 0; // last tick whose events are in the flags
    unsigned m_prescale = 1;
    uint64_t m_rtiNext = 0;
    uint16_t m_toc[5] = {};
    uint16_t m_tic[3] = {};
    uint8_t m_tmsk1 = 0, m_tflg1 = 0, m_tmsk2 = 0, m_tflg2 = 0, m_pactl = 0;
    uint8_t m_tctl1 = 0, m_tctl2 = 0, m_oc1m = 0, m_oc1d = 0, m_pacnt = 0;
    uint8_t m_tcntLatch = 0;
    bool m_latched = false;
};

// Computer operating properly watchdog: once enabled, software must write
// 0x55 then 0xAA to COPRST within each period or the chip is reset.
class Cop {
public:
    void reset(uint64_t now, bool enabled, uint8_t rate);
    void setEnabled(bool on, uint64_t now);
    void setRate(uint8_t cr) { m_rate = cr & 3; }
    void write(uint8_t v, uint64_t now);
    bool enabled() const { return m_enabled; }
    // 0x55 written and waiting for its 0xAA; services completed so far.
    bool armed() const { return m_armed; }
    uint64_t services() const { return m_services; }
    // E cycles of one period: 2^15 x 4^CR.
    uint64_t period() const { return uint64_t(1) << (15 + 2 * m_rate); }
    uint64_t deadline() const { return m_enabled ? m_last + period() : UINT64_MAX; }

private:
    bool m_enabled = false;
    bool m_armed = false;
    uint8_t m_rate = 0;
    uint64_t m_last = 0;
    uint64_t m_services = 0;
};

} // namespace vb
