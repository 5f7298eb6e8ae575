#include "board/configure.h"

#include "board/bootloader.h"
#include "board/cfgfrm.h"
#include "platform/appcontext.h"
#include "platform/eventwait.h"
#include "serial/seriallink.h"

namespace holvar {

std::array<bool, 4> configChecks(uint8_t value)
{
    const uint8_t v = value ^ 0x0C;
    return {(v & 0x01) != 0, (v & 0x02) != 0, (v & 0x04) != 0, (v & 0x08) != 0};
}

uint8_t configValue(const std::array<bool, 4> &checks)
{
    uint8_t value = 0x0C;
    if (checks[0])
        value |= 0x01;
    if (checks[1])
        value |= 0x02;
    if (checks[2])
        value &= 0x0B;
    if (checks[3])
        value &= 0x07;
    return value;
}

void mnuConfig_Click(AppContext &ctx)
{
    ctx.link.TermActive = 0;
    if (SendBootloader(ctx, 0, QStringLiteral("KTR1.DAT")) == 1) {
        ctx.link.TermActive = 255;
        return;
    }
    SerialLink &link = *ctx.serial;
    const int lostBefore = link.lostCount();
    if (link.GetByte() != 0) {
        ctx.link.TermActive = 255;
        return;
    }

    CfgFrm &dialog = cfgFrm(ctx);
    dialog.setChecks(configChecks(ctx.link.RxByte));
    ctx.dialog.ButtonCode = 0;
    dialog.show();
    for (;;) {
        if (ctx.dialog.ButtonCode == 2)
            break;
        yieldToEvents();
        if (ctx.dialog.ButtonCode == 1) {
            // Nothing comes back: give the byte one tick or two to leave the
            // line before the port is reopened at another speed.
            if (link.SendByte(ctx.link.RxByte) == 0)
                link.WaitFor(1);
            break;
        }
    }
    dialog.hide();

    // A port that went away meanwhile has been reported; reopening it would
    // only repeat the news.
    if (link.isOpen() && link.lostCount() == lostBefore) {
        link.OpenPort(QStringLiteral("9600"));
        link.ClearRxRing();
    }
    ctx.link.TermActive = 255;
}

} // namespace holvar
