#include "shell/startup.h"

#include "serial/seriallink.h"
#include "serial/terminal.h"

namespace holvar {

std::unique_ptr<frmMain> Main(AppContext &ctx)
{
    auto form = std::make_unique<frmMain>(ctx);
    form->ReadRegisterSettings();
    ctx.serial->ClearRxRing();
    ctx.serial->configurePort();
    ctx.serial->OpenPort(QStringLiteral("9600"));   // its message, if any, is shown already
    form->Term().clearText();
    ctx.link.TermActive = 255;
    ctx.dialog.GridMode = 0;
    form->show();
    return form;
}

} // namespace holvar
