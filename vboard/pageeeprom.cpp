#include "pageeeprom.h"

namespace vb {

bool PageEeprom::advance(uint64_t now)
{
    if (m_state == State::Loading && now > m_lastLoad + kLoadWindow) {
        m_state = State::Writing;
        m_writeEnd = m_lastLoad + kLoadWindow + m_writeCycles;
    }
    if (m_state == State::Writing && now >= m_writeEnd)
        commit();
    return m_state == State::Idle;
}

uint8_t PageEeprom::status()
{
    m_toggle = !m_toggle;
    return uint8_t((~m_lastData & 0x80) | (m_toggle ? 0x40 : 0) | (m_lastData & 0x3F));
}

void PageEeprom::commit()
{
    if (m_page == m_failingPage) {
        ++pagesFailed;
    } else {
        for (int i = 0; i < kPageSize; ++i)
            if (m_loaded >> i & 1)
                data[m_page + i] = m_buffer[i];
        ++pagesWritten;
    }
    m_loaded = 0;
    m_state = State::Idle;
}

void PageEeprom::write(uint16_t offset, uint8_t v, uint64_t now)
{
    advance(now);
    if (m_state == State::Writing) {
        ++writesWhileBusy;
        return;
    }
    m_state = State::Loading;
    // The page is the one the latest write addresses (A6-A14 should not change).
    m_page = uint16_t(offset & (kSize - 1) & ~(kPageSize - 1));
    m_buffer[offset % kPageSize] = v;
    m_loaded |= uint64_t(1) << (offset % kPageSize);
    m_lastLoad = now;
    m_lastData = v;
}

void PageEeprom::finish()
{
    if (m_state != State::Idle)
        commit();
}

} // namespace vb
