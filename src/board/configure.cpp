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

ConfigConversation::ConfigConversation(AppContext &ctx) : m_ctx(ctx) {}

uint8_t ConfigConversation::begin(uint8_t &value)
{
    if (SendBootloader(m_ctx, 0, QStringLiteral("KTR1.DAT")) == 1)
        return 1;
    SerialLink &link = *m_ctx.serial;
    m_lostBefore = link.lostCount();
    if (link.GetByte() != 0)
        return 1;
    value = m_ctx.link.RxByte;
    return 0;
}

uint8_t ConfigConversation::send(uint8_t value)
{
    SerialLink &link = *m_ctx.serial;
    // Nothing comes back: give the byte one tick or two to leave the line
    // before the port is reopened at another speed.
    if (link.SendByte(value) != 0)
        return 1;
    link.WaitFor(1);
    return 0;
}

void ConfigConversation::end()
{
    // A port that went away meanwhile has been reported; reopening it would
    // only repeat the news.
    SerialLink &link = *m_ctx.serial;
    if (link.isOpen() && link.lostCount() == m_lostBefore) {
        link.OpenPort(QStringLiteral("9600"));
        link.ClearRxRing();
    }
}

void mnuConfig_Click(AppContext &ctx)
{
    ctx.link.TermActive = 0;
    ConfigConversation talk(ctx);
    uint8_t value = 0;
    if (talk.begin(value) != 0) {
        ctx.link.TermActive = 255;
        return;
    }

    CfgFrm &dialog = cfgFrm(ctx);
    dialog.setChecks(configChecks(value));
    ctx.dialog.ButtonCode = 0;
    dialog.show();
    for (;;) {
        if (ctx.dialog.ButtonCode == 2)
            break;
        yieldToEvents();
        if (ctx.dialog.ButtonCode == 1) {
            talk.send(ctx.link.RxByte);
            break;
        }
    }
    dialog.hide();

    talk.end();
    ctx.link.TermActive = 255;
}

} // namespace holvar
