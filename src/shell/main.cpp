#include "platform/platform.h"
#include "serial/seriallink.h"
#include "shell/startup.h"
#include "shell/termination.h"

#include <QApplication>
#include <QFont>

int main(int argc, char *argv[])
{
    holvar::catchTerminationSignals();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(holvar::kAppTitle);
    QApplication::setApplicationName(holvar::kAppTitle);
    // The windows are laid out in twips for an 8.25-point sans-serif face;
    // the desktop's usual larger default would clip their captions.
    QFont designed = QApplication::font();
    designed.setPointSizeF(8.25);
    QApplication::setFont(designed);

    holvar::QtPlatform platform;
    holvar::AppContext ctx(platform);
    ctx.ProgramFolder = QCoreApplication::applicationDirPath();
    holvar::SerialLink link(ctx);
    holvar::TerminationWatcher termination;

    const std::unique_ptr<holvar::frmMain> form = holvar::Main(ctx);
    platform.setDialogParent(form.get());
    // Logging out or shutting down closes the window as its close box does.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, form.get(),
                     [&form] { form->close(); });
    termination.setWindow(form.get());
    return app.exec();
}
