#pragma once
// The board's non-volatile memory in a folder: code.bin (the 28C256,
// 32,768 bytes for 0x8000-0xFFFF), eeprom.bin (the chip's EEPROM: 512
// bytes, 2048 on the E2), config.bin (the CONFIG cell, 1 byte). A missing
// file means erased memory (0xFF) and the chip's factory CONFIG. Saving writes all three files beside the old ones first
// and renames them into place only when every one is complete, so a failed
// save (full disk, folder gone) leaves the old files as they were.
//
//     NvState s(chipFacts(chip));
//     if (auto err = loadState(dir, s); !err.empty()) fail(err);
//     applyState(board, s);
//     ...
//     saveState(dir, captureState(board));

#include "board.h"

#include <array>
#include <string>
#include <vector>

namespace vb {

struct NvState {
    std::array<uint8_t, PageEeprom::kSize> code;
    std::vector<uint8_t> eeprom;
    uint8_t config;
    uint8_t configMask;
    explicit NvState(const ChipFacts &chip = chipFacts(Chip::A1))
        : eeprom(chip.eepromSize, 0xFF), config(chip.factoryConfig), configMask(chip.configMask)
    {
        code.fill(0xFF);
    }
};

// Empty on success, else a message naming the file and the problem.
std::string loadState(const std::string &dir, NvState &state);
std::string saveState(const std::string &dir, const NvState &state);

NvState captureState(Board &board); // completes a 28C256 write in progress first
void applyState(Board &board, const NvState &state);

} // namespace vb
