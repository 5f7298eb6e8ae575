#include "eeprom.h"

#include "hc11regs.h"


namespace vb {

void InternalEeprom::reset(uint64_t now)
{
    writePprog(0, now);
    m_configLatch = configCell & m_configMask;
    m_bprot = kBprotReset;
}

bool InternalEeprom::blockProtected(uint16_t offset) const
{
    if (!m_hasBprot)
        return false;
    // 512 bytes: BPRT0 the first 32, BPRT1 the next 64, BPRT2 128, BPRT3
    // the last 288. The E2's 2 KiB: taken here as four quarters of 512.
    int block = 0;
    if (m_size == kSize)
        block = offset < 0x20 ? 0 : offset < 0x60 ? 1 : offset < 0xE0 ? 2 : 3;
    else
        block = offset / (m_size / 4);
    return (m_bprot >> block) & 1;
}

void InternalEeprom::eraseRange(uint16_t from, uint16_t count)
{
    for (uint16_t i = from; i < from + count; ++i)
        if (!blockProtected(i))
            array[i] = 0xFF;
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
        if (m_hasBprot && (m_bprot & kPtcon)) {
            ++protectedPulses;
            return;
        }
        configCell = erase ? m_configMask : uint8_t(configCell & m_data & m_configMask);
        return;
    }
    const bool whole = erase && !(m_pulseMode & (bits::BYTE | bits::ROW));
    if (!whole && blockProtected(m_offset)) {
        ++protectedPulses;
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
        eraseRange(uint16_t(m_offset & ~(kRowSize - 1)), kRowSize);
    } else {
        eraseRange(0, m_size); // a bulk erase leaves the protected blocks alone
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
