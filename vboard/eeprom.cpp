#include "eeprom.h"

#include "hc11regs.h"

#include <algorithm>

namespace vb {

void InternalEeprom::reset(uint64_t now)
{
    writePprog(0, now);
    m_configLatch = configCell & kConfigMask;
}

void InternalEeprom::endPulse(uint64_t now)
{
    m_pulse = false;
    if (m_target == Target::None)
        return;
    if (now - m_pulseStart < kProgramCycles) {
        ++earlyEnds;
        return;
    }
    const bool erase = m_pulseMode & bits::ERASE;
    if (m_target == Target::Config) {
        configCell = erase ? kConfigMask : uint8_t(configCell & m_data & kConfigMask);
        return;
    }
    if (!erase) {
        if (m_offset == m_failingCell) {
            ++failedPrograms;
            return;
        }
        array[m_offset] &= m_data;
    } else if (m_pulseMode & bits::BYTE) {
        array[m_offset] = 0xFF;
    } else if (m_pulseMode & bits::ROW) {
        const auto row = array.begin() + (m_offset & ~(kRowSize - 1));
        std::fill(row, row + kRowSize, 0xFF);
    } else {
        array.fill(0xFF);
    }
}

void InternalEeprom::writePprog(uint8_t v, uint64_t now)
{
    v &= 0xDF; // bit 5 is not implemented on this part
    const bool wasLatched = latched();
    // The programming voltage can only come on once the array is latched.
    if (!wasLatched)
        v &= uint8_t(~bits::EPGM);
    const bool pulseOn = (v & bits::EPGM) && (v & bits::EELAT);
    if (m_pulse && !pulseOn)
        endPulse(now);
    if (!m_pulse && pulseOn) {
        m_pulse = true;
        m_pulseStart = now;
        m_pulseMode = v;
    }
    if (!(v & bits::EELAT) || !wasLatched)
        m_target = Target::None;
    m_pprog = v;
}

uint8_t InternalEeprom::readArray(uint16_t offset)
{
    if (!latched())
        return array[offset];
    // The array is connected to the programming circuit: what comes back is
    // not the cell. Never the cell's value, so a test can tell.
    ++latchedReads;
    m_noise = uint8_t((m_noise << 1) | (((m_noise >> 7) ^ (m_noise >> 5) ^ (m_noise >> 4) ^ (m_noise >> 3)) & 1));
    return uint8_t(array[offset] ^ (m_noise | 1));
}

void InternalEeprom::writeArray(uint16_t offset, uint8_t v)
{
    if (!latched() || m_pulse)
        return;
    m_target = Target::Array;
    m_offset = offset;
    m_data = v;
}

void InternalEeprom::writeConfig(uint8_t v)
{
    if (!latched() || m_pulse)
        return;
    m_target = Target::Config;
    m_data = v;
}

} // namespace vb
