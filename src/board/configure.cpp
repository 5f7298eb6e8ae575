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

BoardResult badChecksum(AppContext &ctx)
{
    return tell(ctx, BoardResult::failed(BoardResult::Kind::Refused, messages::kBadChecksum));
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

BoardResult ConfigConversation::begin(uint8_t &value)
{
    if (BoardResult r = sendBootloader(m_ctx, 0, QStringLiteral("KTR1.DAT")); !r.ok())
        return r;
    SerialLink &link = *m_ctx.serial;
    // The value comes with its complement, and goes back with it, so that a
    // byte the line garbled is never shown or written as CONFIG.
    if (BoardResult r = link.takeByte(); !r.ok())
        return r;
    const uint8_t current = m_ctx.link.RxByte;
    if (BoardResult r = link.takeByte(); !r.ok())
        return r;
    if (m_ctx.link.RxByte != uint8_t(~current))
        return badChecksum(m_ctx);
    value = current;
    return BoardResult::done();
}

BoardResult ConfigConversation::send(uint8_t value)
{
    SerialLink &link = *m_ctx.serial;
    // The loader answers with the value once it is written (or with
    // something else when the pair came garbled): that answer also lets the
    // bytes leave the line before the port is reopened.
    for (const uint8_t b : {value, uint8_t(~value)})
        if (BoardResult r = link.sendByte(b); !r.ok())
            return r;
    if (BoardResult r = link.takeByte(); !r.ok())
        return r;
    if (m_ctx.link.RxByte != value)
        return badChecksum(m_ctx);
    return BoardResult::done();
}

void ConfigConversation::end()
{
    // A port that went away meanwhile has been reported and stays closed:
    // reopening it would only repeat the news.
    SerialLink &link = *m_ctx.serial;
    if (link.isOpen()) {
        link.open(QStringLiteral("9600"));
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
    if (!talk.begin(value).ok())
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
