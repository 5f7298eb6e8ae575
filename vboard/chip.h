#pragma once
// The chips the virtual board can carry, and what sets them apart in
// bootstrap mode and in the memory map:
//
//   chip  RAM  download                 EEPROM                ROM (ROMON=1)  CONFIG
//   a1    256  exactly 256 bytes        512 at B600           none modelled  0D, bits 3..0
//   e1    512  0-512, ends on idle line 512 at B600, BPROT    D000-FFFF      0D, bits 3..0
//   e9    512  0-512, ends on idle line 512 at B600, BPROT    D000-FFFF      0F, bits 3..0
//   e2    256  exactly 256 bytes        2048 at x800, BPROT   none           FF, all 8 bits
//
// E1 and E9 are one die: CONFIG.ROMON alone decides whether the mask ROM is
// in the map. Only E parts have PACTL's DDRA3 and I4/O5; the A1's bits 3..2
// there read 0. On the E2, CONFIG bits 7..4 (EE3..EE0) give the EEPROM's 4 KiB
// page (x), and its boot ROM's jump on a break goes to that EEPROM.

#include <cstdint>
#include <optional>
#include <string>

namespace vb {

enum class Chip : uint8_t { A1, E1, E9, E2 };

struct ChipFacts {
    Chip chip;
    const char *name;       // as --chip and `status` spell it
    const char *part;       // as the panel shows it
    uint16_t ramSize;
    // E boot ROMs take 0 to ramSize bytes and start the program once the
    // line has been idle for four character times; the others take exactly 256.
    bool variableDownload;
    bool hasBprot;          // BPROT at 0x1035, all blocks protected out of reset
    uint16_t romStart;      // first address of the mask ROM, 0: none
    uint16_t eepromSize;
    uint8_t configMask;     // CONFIG bits the chip implements
    uint8_t factoryConfig;
    uint8_t pactlMask;      // PACTL bits the chip implements
};

const ChipFacts &chipFacts(Chip chip);
std::optional<Chip> chipByName(const std::string &name);

// The register addresses the manuals call reserved on this chip (0x1035 on
// the A1, where E parts have BPROT): what they read is not defined.
bool reservedRegister(const ChipFacts &chip, uint8_t r);

// Where the EEPROM sits for a CONFIG value: 0xB600, or x800 on the E2.
uint16_t eepromBase(const ChipFacts &chip, uint8_t config);

// The E9's mask ROM: a fixed test image, not a real one. BRA * at its start,
// every vector pointing there, 0xFF elsewhere.
uint8_t maskRomByte(uint16_t address);

} // namespace vb
