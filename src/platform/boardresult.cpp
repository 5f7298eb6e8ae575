#include "platform/boardresult.h"

#include "state/appcontext.h"

namespace holvar {

void show(AppContext &ctx, const BoardResult &result)
{
    if (result.text.isEmpty())
        return;
    const QString title = result.icon == MsgIcon::Critical ? QStringLiteral("ERROR") : kAppTitle;
    ctx.platform.messageBox({result.text, title, result.icon, MsgButtons::Ok});
}

BoardResult tell(AppContext &ctx, BoardResult result)
{
    show(ctx, result);
    return result;
}

} // namespace holvar
