#include "chip.h"

namespace vb {

namespace {

constexpr ChipFacts kChips[] = {
    {Chip::A1, "a1", "68HC11A1", 256, false, false, 0x0000, 512, 0x0F, 0x0D, 0xF3},
    {Chip::E1, "e1", "68HC11E1", 512, true, true, 0xD000, 512, 0x0F, 0x0D, 0xFF},
    {Chip::E9, "e9", "68HC11E9", 512, true, true, 0xD000, 512, 0x0F, 0x0F, 0xFF},
    {Chip::E2, "e2", "68HC811E2", 256, false, true, 0x0000, 2048, 0xFF, 0xFF, 0xFF},
};

} // namespace

const ChipFacts &chipFacts(Chip chip)
{
    for (const ChipFacts &f : kChips)
        if (f.chip == chip)
            return f;
    return kChips[0];
}

std::optional<Chip> chipByName(const std::string &name)
{
    for (const ChipFacts &f : kChips)
        if (name == f.name)
            return f.chip;
    return std::nullopt;
}

bool reservedRegister(const ChipFacts &chip, uint8_t r)
{
    switch (r) {
    case 0x01: case 0x06: case 0x36: case 0x37: case 0x38: return true;
    case 0x35: return !chip.hasBprot;
    default: return false;
    }
}

uint16_t eepromBase(const ChipFacts &chip, uint8_t config)
{
    if (chip.eepromSize == 2048)
        return uint16_t(((config >> 4) << 12) | 0x0800);
    return 0xB600;
}

uint8_t maskRomByte(uint16_t address)
{
    if (address >= 0xFFC0)
        return (address & 1) ? 0x00 : 0xD0;
    if (address == 0xD000)
        return 0x20;
    if (address == 0xD001)
        return 0xFE;
    return 0xFF;
}

} // namespace vb
