#pragma once
// The chip's EEPROM (512 bytes at 0xB600-0xB7FF; 2 KiB on the E2) and the
// CONFIG cell, both programmed through PPROG:
//
//     PPROG = EELAT (| ERASE | ROW | BYTE)   latch the array for the operation
//     write the target address (data for programming, anything for erase)
//     PPROG |= EPGM                          programming voltage on
//     wait 10 ms (20,000 E cycles)
//     PPROG = 0                              voltage off: the operation happens
//
// Programming only clears bits (cell = cell AND data); erasing sets them.
// A pulse ended before kProgramCycles leaves the cells as they were and is
// counted, as are reads of the array while EELAT=1 (they return garbage on
// the chip). CONFIG works the same way through its own address; its value
// reaches the working latch only at the next reset.
// E parts add BPROT: a pulse on a protected block, or on CONFIG while PTCON
// is set, leaves the cells as they were (counted as protectedPulses).
// One cell can be made to fail: its programming pulses run as usual but
// leave it as it was (a worn-out cell), so only reading it back shows it.

#include <array>
#include <cstdint>
#include <optional>

namespace vb {

class InternalEeprom {
public:
    static constexpr uint16_t kBase = 0xB600;
    static constexpr uint16_t kSize = 512;
    static constexpr uint16_t kMaxSize = 2048; // the E2's
    static constexpr uint16_t kRowSize = 16;
    static constexpr uint64_t kProgramCycles = 20'000; // 10 ms at E = 2 MHz
    static constexpr uint8_t kConfigMask = 0x0F;       // bits 7..4 not on the A1
    static constexpr uint8_t kFactoryConfig = 0x0D;    // NOSEC NOCOP EEON set, ROMON clear
    // BPROT: PTCON guards CONFIG, BPRT3..0 the blocks of the array.
    static constexpr uint8_t kPtcon = 0x10;
    static constexpr uint8_t kBprotReset = 0x1F;

    // The first size() bytes are the array; the rest is never used.
    std::array<uint8_t, kMaxSize> array{};
    uint8_t configCell = kFactoryConfig;

    InternalEeprom() { array.fill(0xFF); }

    // The chip's array size, the CONFIG bits it has, and whether it has BPROT.
    void setChip(uint16_t size, uint8_t configMask, bool hasBprot)
    {
        m_size = size;
        m_configMask = configMask;
        m_hasBprot = hasBprot;
    }
    uint16_t size() const { return m_size; }
    uint8_t configMask() const { return m_configMask; }
    bool hasBprot() const { return m_hasBprot; }
    uint8_t bprot() const { return m_hasBprot ? m_bprot : 0; }
    // Clearing bits is up to the caller's rules (special modes, the first
    // 64 cycles); setting is always allowed.
    void writeBprot(uint8_t v) { m_bprot = uint8_t(v & kBprotReset); }

    // Chip reset: PPROG clears (ending any pulse) and CONFIG is copied to its latch.
    void reset(uint64_t now);
    uint8_t pprog() const { return m_pprog; }
    void writePprog(uint8_t v, uint64_t now);
    bool latched() const { return m_pprog & 0x02; }

    uint8_t readArray(uint16_t offset);
    void writeArray(uint16_t offset, uint8_t v);
    // A write to the CONFIG register's address.
    void writeConfig(uint8_t v);
    uint8_t configLatch() const { return m_configLatch; }
    // The cell at `offset` (0..511) no longer takes a program; nothing (the
    // default) makes every cell good again.
    void setFailingCell(std::optional<uint16_t> offset = std::nullopt)
    {
        m_failingCell = offset ? int(*offset % m_size) : -1;
    }
    std::optional<uint16_t> failingCell() const
    {
        return m_failingCell < 0 ? std::nullopt : std::optional<uint16_t>(uint16_t(m_failingCell));
    }

    uint64_t earlyEnds = 0;   // pulses ended before kProgramCycles
    uint64_t latchedReads = 0; // array reads while EELAT=1
    uint64_t failedPrograms = 0; // program pulses on the failing cell
    uint64_t protectedPulses = 0; // pulses BPROT kept from changing anything

private:
    enum class Target : uint8_t { None, Array, Config };
    void endPulse(uint64_t now);
    bool blockProtected(uint16_t offset) const;
    void eraseRange(uint16_t from, uint16_t count);

    uint8_t m_pprog = 0;
    uint8_t m_configLatch = kFactoryConfig;
    Target m_target = Target::None;
    uint16_t m_offset = 0;
    uint8_t m_data = 0xFF;
    bool m_pulse = false;
    uint8_t m_pulseMode = 0;
    uint64_t m_pulseStart = 0;
    uint8_t m_noise = 0x5B;
    int m_failingCell = -1;
    uint16_t m_size = kSize;
    uint8_t m_configMask = kConfigMask;
    bool m_hasBprot = false;
    uint8_t m_bprot = kBprotReset;
};

} // namespace vb
