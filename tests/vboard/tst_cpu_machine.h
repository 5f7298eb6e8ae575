#pragma once
// A CPU on 64 KiB of flat RAM, for the CPU tests: no board, no peripherals.

#include "cpu.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

namespace vbtest {

struct RamBus : vb::Bus {
    std::array<uint8_t, 0x10000> mem{};
    uint8_t read(uint16_t addr) override { return mem[addr]; }
    void write(uint16_t addr, uint8_t v) override { mem[addr] = v; }
};

struct Machine {
    RamBus bus;
    vb::Cpu cpu{bus};

    void load(uint16_t at, const QByteArray &bytes)
    {
        for (int i = 0; i < bytes.size(); ++i)
            bus.mem[uint16_t(at + i)] = uint8_t(bytes[i]);
    }
    void loadHex(uint16_t at, const QString &hex) { load(at, QByteArray::fromHex(hex.toLatin1())); }
    uint16_t word(uint16_t at) const { return uint16_t(bus.mem[at] << 8 | bus.mem[uint16_t(at + 1)]); }
    void setWord(uint16_t at, uint16_t v)
    {
        bus.mem[at] = uint8_t(v >> 8);
        bus.mem[uint16_t(at + 1)] = uint8_t(v);
    }
};

} // namespace vbtest
