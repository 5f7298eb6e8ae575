#pragma once
// The board's external code memory: programming it from an S-record file
// (KTR2.DAT, 64-byte blocks answered by a checksum) and reading a range of
// it back into the image (KTR4.DAT, every byte echoed).

#include <cstdint>

namespace holvar {

struct AppContext;
struct ImageState;

// Tools > Program Code Memory and the Program button: blank image, S-record
// file, WriteExEEPROM; the terminal is switched on again in any case.
void mnuProgram_Click(AppContext &ctx);

// Sends every 64-byte block of MemBuffer that is not all 0xFF and tells the
// user the outcome. Leaves the terminal off: the caller switches it on.
void WriteExEEPROM(AppContext &ctx);

// Reads RangeStart..RangeEnd, widened to whole 256-byte pages and stored
// back, into MemBuffer. 0 only when the whole range arrived and the board
// confirmed it; 1 when the loader download failed or the transfer stopped
// early (a time-out, Cancel, a block out of order), so a partial read is
// never taken for a complete one. What arrived before stays in MemBuffer.
uint8_t ReadExEEPROM(AppContext &ctx);

// True when the 64-byte block at blockAddress is all 0xFF.
bool blockIsBlank(const ImageState &image, int32_t blockAddress);

} // namespace holvar
