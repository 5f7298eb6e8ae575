#pragma once
// The board's 32 KiB parallel EEPROM (28C256 class) behind 0x8000-0xFFFF.
// Writes load a 64-byte page buffer; each next byte must come within the
// byte-load window (150 us) of the previous one, else the part starts its
// write cycle and programs the bytes loaded so far. While the cycle runs
// (default 5 ms) writes are ignored and every read returns status: bit 7
// the complement of the last byte written (DATA polling) and bit 6
// toggling on each read (toggle bit). A page can be made to fail: its write
// cycles run and end as usual, but leave the page as it was (a worn-out
// part), so only reading it back shows the fault. Polling is defined only
// once the write cycle has begun: the part can be made to answer a read
// inside the byte-load window with the array's old contents, no sign of
// the pending write (blind loads).

#include <array>
#include <cstdint>
#include <optional>

namespace vb {

class PageEeprom {
public:
    static constexpr uint32_t kSize = 0x8000;
    static constexpr uint16_t kPageSize = 64;
    static constexpr uint64_t kLoadWindow = 300; // 150 us in E cycles

    explicit PageEeprom(uint64_t writeCycles = 10'000) : m_writeCycles(writeCycles) { data.fill(0xFF); }

    std::array<uint8_t, kSize> data{};

    // `offset` is the chip address (0..0x7FFF), `now` the time in E cycles.
    uint8_t read(uint16_t offset, uint64_t now)
    {
        if (m_state != State::Idle && !advance(now))
            return m_state == State::Loading && m_blindLoad ? data[offset] : status();
        return data[offset];
    }
    void write(uint16_t offset, uint8_t v, uint64_t now);
    // Not loading or writing at `now`.
    bool idle(uint64_t now) { return m_state == State::Idle || advance(now); }
    // Not loading or writing as of the last access.
    bool quiet() const { return m_state == State::Idle; }
    // When the part next changes by itself (starts or ends its write
    // cycle), unless written again first; UINT64_MAX when quiet.
    uint64_t nextChange() const
    {
        switch (m_state) {
        case State::Loading: return m_lastLoad + kLoadWindow + 1;
        case State::Writing: return m_writeEnd;
        default: return UINT64_MAX;
        }
    }
    // Completes a pending page at once (before the contents are saved).
    void finish();
    void setWriteCycles(uint64_t cycles) { m_writeCycles = cycles; }
    // The page holding chip address `offset` fails from now on; nothing
    // (the default) makes every page good again.
    void setFailingPage(std::optional<uint16_t> offset = std::nullopt)
    {
        m_failingPage = offset ? int(*offset & (kSize - 1) & ~(kPageSize - 1)) : -1;
    }
    std::optional<uint16_t> failingPage() const
    {
        return m_failingPage < 0 ? std::nullopt : std::optional<uint16_t>(uint16_t(m_failingPage));
    }

    void setBlindLoad(bool on) { m_blindLoad = on; }
    bool blindLoad() const { return m_blindLoad; }

    uint64_t pagesWritten = 0;
    uint64_t pagesFailed = 0;
    uint64_t writesWhileBusy = 0;

private:
    enum class State : uint8_t { Idle, Loading, Writing };
    // Moves the state machine to `now`; true once the part is idle.
    bool advance(uint64_t now);
    uint8_t status();
    void commit();

    State m_state = State::Idle;
    uint64_t m_writeCycles;
    uint64_t m_lastLoad = 0;
    uint64_t m_writeEnd = 0;
    uint16_t m_page = 0;
    uint8_t m_lastData = 0;
    bool m_toggle = false;
    std::array<uint8_t, kPageSize> m_buffer{};
    uint64_t m_loaded = 0; // bit i: byte i of the page buffer was loaded
    int m_failingPage = -1;
    bool m_blindLoad = false;
};

} // namespace vb
