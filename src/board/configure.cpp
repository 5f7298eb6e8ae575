#include "board/configure.h"

#include "board/bootloader.h"
#include "board/cfgfrm.h"
#include "platform/eventwait.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "serial/seriallink.h"
#include "state/appcontext.h"
#include "state/boardbusy.h"

namespace holvar {

namespace {

void badChecksum(AppContext &ctx)
{
    ctx.platform.messageBox({messages::kBadChecksum, QStringLiteral("ERROR"), MsgIcon::Critical,
                             MsgButtons::Ok});
}

} // namespace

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
    // The value comes with its complement, and goes back with it, so that a
    // byte the line garbled is never shown or written as CONFIG.
    if (link.GetByte() != 0)
        return 1;
    const uint8_t current = m_ctx.link.RxByte;
    if (link.GetByte() != 0)
        return 1;
    if (m_ctx.link.RxByte != uint8_t(~current)) {
        badChecksum(m_ctx);
        return 1;
    }
    value = current;
    return 0;
}

uint8_t ConfigConversation::send(uint8_t value)
{
    SerialLink &link = *m_ctx.serial;
    // The loader answers with the value once it is written (or with
    // something else when the pair came garbled): that answer also lets the
    // bytes leave the line before the port is reopened.
    if (link.SendByte(value) != 0 || link.SendByte(uint8_t(~value)) != 0 || link.GetByte() != 0)
        return 1;
    if (m_ctx.link.RxByte != value) {
        badChecksum(m_ctx);
        return 1;
    }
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
    const BoardCommand command(ctx);
    if (!command.started())
        return;
    const TerminalOff off(ctx);
    const BusyWork work(ctx);
    ConfigConversation talk(ctx);
    uint8_t value = 0;
    if (talk.begin(value) != 0)
        return;

    CfgFrm &dialog = cfgFrm(ctx);
    dialog.setChecks(configChecks(value));
    ctx.dialog.ButtonCode = 0;
    dialog.show();
    // The main window's closing counts as Cancel: CONFIG is left alone.
    const auto answered = [&ctx] { return Look{ctx.dialog.ButtonCode == 1 || ctx.dialog.ButtonCode == 2}; };
    waitUntil(ctx, answered, Deadline::none(), Stops().onShutdown());
    if (ctx.dialog.ButtonCode == 1 && !ctx.shuttingDown) {
        dialog.hide();
        talk.send(dialog.value());
    }
    dialog.hide();

    talk.end();
}

} // namespace holvar
