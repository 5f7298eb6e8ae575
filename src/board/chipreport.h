#pragma once
// What an E-series chip tells the PC at the start of a loader conversation,
// and the refusals that follow from it. An A part says nothing new: its
// conversations are the ones the loaders have always had.
//
// The 9600-baud loaders (KTR2, KTR4) answer the PC's 0x00 with 0x00 on an A
// part; an E part answers BPROT as it comes out of reset (0x1F) and then
// CONFIG. Any answer but 0x1F still counts as a loader with nothing to add.
// From CONFIG the PC knows whether the chip's own ROM (E9, ROMON set) or
// EEPROM (E2, placed by bits 7..4) sits over part of the code memory. The
// EEPROM loader (KTR3) sends CONFIG unasked right after the download and
// then does nothing when B600-B7FF holds no EEPROM: EEON clear on any part,
// or an E2, wherever its EEPROM is.

#include <QString>
#include <cstdint>

namespace holvar {

struct AppContext;

// The code memory the chip hides, from CONFIG; empty (first < 0) on an A
// part, or when neither ROM nor a moved EEPROM is in the map.
struct HiddenCode {
    int32_t first = -1;
    int32_t last = -1;
    uint8_t config = 0;
    bool rom = false; // the mask ROM (ROMON); else the E2's EEPROM (EEON)
    bool overlaps(int32_t from, int32_t to) const { return first >= 0 && from <= last && to >= first; }
};

HiddenCode hiddenCodeFor(uint8_t config);

// After SendBootloader(ctx, 1, ...) returned 0, with its sync answer in
// RxByte: takes CONFIG when an E part answered (0x1F). 0 done, 1 the byte did not
// come (the primitive's message has been shown).
uint8_t takeChipReport(AppContext &ctx, HiddenCode &hidden);

// The one message for a transfer that would touch hidden code memory,
// pointing to Configure HC11.
QString hiddenCodeText(const HiddenCode &hidden);

// SendBootloader(ctx, 0, "KTR3.DAT"), then the loader's word: 0 the loader
// runs and the EEPROM is where the utilities look; 1 the download failed or
// was abandoned; 2 no EEPROM at B600-B7FF (EEON clear, or an E2's EEPROM
// elsewhere): one message, nothing read or written, the port back at 9600
// baud.
uint8_t SendEepromLoader(AppContext &ctx);

// The one message for an EEPROM the utilities cannot reach, from the CONFIG
// value the EEPROM loader sent: the E2's EEPROM elsewhere, or EEON clear.
QString eepromAwayText(uint8_t config);
QString eepromElsewhereText(uint8_t config);
QString eepromOffText(uint8_t config);

} // namespace holvar
