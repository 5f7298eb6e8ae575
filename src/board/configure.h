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

// The conversation with the loader KTR1.DAT, without the dialog: begin (the
// loader download, then CONFIG and its complement from the board), send the
// new value and its complement and take the loader's answer of the value it
// wrote, or not; end (back to 9600 baud with an empty ring, unless
// the port went away meanwhile). Results: 0 done, 1 failed (the download or
// the primitive has said why, if anything).
class ConfigConversation {
public:
    explicit ConfigConversation(AppContext &ctx);
    uint8_t begin(uint8_t &value);
    uint8_t send(uint8_t value);
    void end();

private:
    AppContext &m_ctx;
    int m_lostBefore = 0;
};

void mnuConfig_Click(AppContext &ctx);

} // namespace holvar
