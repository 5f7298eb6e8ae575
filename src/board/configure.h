#pragma once
// Tools > Configure HC11: reads CONFIG through the loader KTR1.DAT, lets the
// user tick its four option bits in CfgFrm and sends the new value back.
// Each value travels with its complement and the loader answers the new one
// once written: a byte the line garbled shows as "Bad Checksum.", never as
// wrong boxes or a wrong CONFIG.

#include "platform/boardresult.h"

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

// The conversation with the loader KTR1.DAT, without the dialog: begin (the
// loader download, then CONFIG and its complement from the board), send the
// new value and its complement and take the loader's answer of the value it
// wrote, or not; end (back to 9600 baud with an empty ring, unless
// the port went away meanwhile). A failure has been told where it arose: the
// download's, a primitive's, or Refused for a value and complement that do
// not match ("Bad Checksum.").
class ConfigConversation {
public:
    explicit ConfigConversation(AppContext &ctx);
    BoardResult begin(uint8_t &value);
    BoardResult send(uint8_t value);
    void end();

private:
    AppContext &m_ctx;
};

void mnuConfig_Click(AppContext &ctx);

} // namespace holvar
