#pragma once
// What a chip tells the PC at the start of a loader conversation, and the
// refusals that follow from it. An A part says nothing new: its
// conversations are the ones the loaders have always had.
//
// The loaders tell an E part from an A part by PACTL's I4/O5 bit, which
// only E parts have (an A part's bit 2 there reads 0): they set it and read
// PACTL back. The 9600-baud loaders (KTR2, KTR4) answer the PC's 0x00 with
// that read-back: 0x00 on an A part; 0x04 on an E part, and then CONFIG.
// Any other answer counts as a loader with nothing to add. From CONFIG the
// PC knows whether the chip's own ROM (E9, ROMON set) or EEPROM (E2, placed
// by bits 7..4; B600-B7FF on the others while EEON is set) sits over part of
// the code memory. The EEPROM loader (KTR3) sends CONFIG unasked right after
// the download and then does nothing when B600-B7FF holds no EEPROM: EEON
// clear on any part, or an E2, wherever its EEPROM is.

#include "platform/boardresult.h"

#include <QString>
#include <cstdint>
#include <optional>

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

// The chip as a loader told it.
struct ChipReport {
    enum Family : uint8_t { Unknown, APart, EPart };
    Family family = Unknown;
    std::optional<uint8_t> config;   // as the chip runs with it; empty: not told
};

// Whether CONFIG follows a 9600-baud loader's answer to the PC's 0x00.
bool chipConfigFollows(uint8_t answer);
// The one decision, from a loader's answer (PACTL as read back) and the
// CONFIG after it, if one came: what the 9600-baud loaders send, and the
// two bytes of the fast loader's handshake.
ChipReport chipReportFrom(uint8_t answer, std::optional<uint8_t> config);

// What hides code memory on that chip: nothing on an A part (its
// conversations have always taken the code memory as it answers) or when
// the loader did not tell.
HiddenCode hiddenCodeFor(const ChipReport &chip);

// Whether the chip's own EEPROM answers at B600-B7FF, over the code memory:
// EEON set, unless bits 7..4 place an E2's EEPROM elsewhere. Empty when
// CONFIG was not told (an A part on the 9600-baud loaders).
std::optional<bool> eepromOverCode(const ChipReport &chip);

// After SendBootloader(ctx, 1, ...) returned 0, with its sync answer in
// RxByte: takes CONFIG when an E part answered; otherwise the primitive's
// result (its message shown).
BoardResult takeChipReport(AppContext &ctx, ChipReport &chip);

// The one message for a transfer that would touch hidden code memory,
// pointing to Configure HC11.
QString hiddenCodeText(const HiddenCode &hidden);
// The same for blocks first..last (in B600-B7FF) under the EEPROM that
// CONFIG's EEON puts there.
QString eepromOverCodeText(uint8_t config, int32_t first, int32_t last);

// SendBootloader(ctx, 0, "KTR3.DAT"), then the loader's word: Done, the
// loader runs and the EEPROM is where the utilities look; Refused, no EEPROM
// at B600-B7FF (EEON clear, or an E2's EEPROM elsewhere): one message,
// nothing read or written, the port back at 9600 baud; otherwise the
// download failed or was abandoned.
BoardResult sendEepromLoader(AppContext &ctx);
// The same as a number: 0 Done, 2 Refused, 1 any other.
uint8_t SendEepromLoader(AppContext &ctx);

// The one message for an EEPROM the utilities cannot reach, from the CONFIG
// value the EEPROM loader sent: the E2's EEPROM elsewhere, or EEON clear.
QString eepromAwayText(uint8_t config);
QString eepromElsewhereText(uint8_t config);
QString eepromOffText(uint8_t config);

} // namespace holvar
