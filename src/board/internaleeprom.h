#pragma once
// The chip's own 512-byte EEPROM (0xB600-0xB7FF) through KTR3.DAT, at 1200
// baud once SendBootloader(ctx, 0, "KTR3.DAT") has returned 0. The image
// holds the EEPROM at its own addresses. Each operation shows the progress
// window itself, tells the user what went wrong and says it as a result;
// the capitalised forms give it as a byte, 0 = done, 1 = not.

#include "platform/boardresult.h"

#include <cstdint>

namespace holvar {

struct AppContext;

constexpr int32_t kEepromStart = 0xB600;
constexpr int32_t kEepromSize = 512;

// The 512 bytes into MemBuffer, then the loader's complemented sum of them:
// a mismatch shows "Bad Checksum.". A Cancel left from an earlier transfer
// does not stop it.
BoardResult readEeprom(AppContext &ctx);
inline uint8_t ReadEEPROM(AppContext &ctx) { return readEeprom(ctx).code(); }

// Programs MemBuffer[0xB600..0xB7FF], taking the board's read-back of each
// byte; bytes that did not take are named in one message after the end
// (Refused, at the first of them).
BoardResult programEeprom(AppContext &ctx);
inline uint8_t ProgramEEPROM(AppContext &ctx) { return programEeprom(ctx).code(); }

// Erases the whole array; the board answers when it is done.
BoardResult eraseEeprom(AppContext &ctx);
inline uint8_t EraseEEPROM(AppContext &ctx) { return eraseEeprom(ctx).code(); }

// Takes and drops what the loader still sends for a read or erase that
// stopped early (LoaderOwes), in the progress window, until it has come or
// the line stays quiet for the byte time-out. Every command above does this
// first; Close does it before the terminal gets the line back. Cancelled
// when the user cancelled the wait.
BoardResult settleLoader(AppContext &ctx);

} // namespace holvar
