#pragma once
// The whole program on a virtual board, as main() builds it but with the
// platform double: settings point COM1 at the board, then Main() starts it.
// Helpers read the memory grid as the user sees it and press its buttons.

#include "armed.h"
#include "fakeplatform.h"
#include "membuf/eepfrm.h"
#include "membuf/gridview.h"
#include "serial/seriallink.h"
#include "shell/startup.h"
#include "boardinprocess.h"
#include "vboardprocess.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QSettings>
#include <memory>

namespace holvar::test {

struct ProgramRig {
    FakePlatform fake;
    AppContext ctx{fake};
    std::unique_ptr<SerialLink> ownLink;
    SerialLink &link;
    std::unique_ptr<frmMain> form;
    // What the test arms to act in the windows; last, so that it ends
    // before anything its actions touch.
    Armed armed;

    // On a serial port (a virtual board's pseudo-terminal), or on a board in
    // the test's process.
    ProgramRig() : ownLink(std::make_unique<SerialLink>(ctx)), link(*ownLink) {}
    explicit ProgramRig(InProcessBoard &board) : ownLink(board.link(ctx)), link(*ownLink) {}

    // `settings`: further keys of the "Settings" group, e.g. AutoReadEEP.
    void start(const QString &boardLink, const QMap<QString, QString> &settings = {})
    {
        {
            QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "Holvar", "Holvar");
            raw.setValue("Ports/COM1", boardLink);
            raw.setValue("Settings/PortSetting", "0");
            for (auto it = settings.begin(); it != settings.end(); ++it)
                raw.setValue("Settings/" + it.key(), it.value());
        }
        ctx.ProgramFolder = qEnvironmentVariable("HOLVAR_BIN_DIR");
        form = Main(ctx);
        if (!ctx.clock)   // on emulated time the board never lags
            ctx.link.TimeoutTicks = kPatientTimeoutTicks;
        // A step that never comes must not hang the test: after the deadline
        // every window closes, which ends every waiting loop, and the test's
        // checks say what was missing.
        QTimer::singleShot(kDeadlineMs, form.get(), [] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible())
                    w->close();
        });
    }

    static constexpr int kDeadlineMs = 150000;

    // A cell of the grid as shown: column 0 is the address header.
    QString cell(int row, int col)
    {
        GridView &v = eepFrm(ctx).Grid1();
        if (col == 0)
            return v.model()->headerData(row - 1, Qt::Vertical).toString();
        return v.model()->index(row - 1, col - 1).data().toString();
    }
    // The memory buffer window is up, no transfer is running and the
    // window takes the next command.
    bool idle() const
    {
        return ctx.windows.EEPFrm && ctx.windows.EEPFrm->isVisible() && ctx.windows.EEPFrm->isEnabled()
               && ctx.busy.working == 0 && !(ctx.windows.StatFrm1 && ctx.windows.StatFrm1->isVisible());
    }
    void click(QWidget *window, const char *name)
    {
        if (auto *b = window ? window->findChild<QPushButton *>(QString::fromLatin1(name)) : nullptr)
            b->click();
    }
    void clickGridButton(const char *name) { click(ctx.windows.EEPFrm, name); }
    void clickMainButton(const char *name) { click(form.get(), name); }
};

} // namespace holvar::test
