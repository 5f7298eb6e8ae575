#pragma once
// Tools > Configure HC11: reads CONFIG through the loader KTR1.DAT, lets the
// user tick its four option bits in CfgFrm and sends the new value back.
// Each value travels with its complement and the loader answers the new one
// once written: a byte the line garbled shows as "Bad Checksum.", never as
// wrong boxes or a wrong CONFIG.

#include <array>
#include <cstdint>

namespace holvar {

struct AppContext;

// Check1..Check4 (EEON, ROMON, NOCOP, NOSEC) for a CONFIG value. A ticked box
// means "option enabled": EEON and ROMON are on when set, NOCOP and NOSEC when
// clear, hence the XOR with 0x0C.
std::array<bool, 4> configChecks(uint8_t value);

// The value the OK button sends for the boxes: bits 4..7 always clear.
uint8_t configValue(const std::array<bool, 4> &checks);

void mnuConfig_Click(AppContext &ctx);

} // namespace holvar
