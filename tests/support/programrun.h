#pragma once
// The program as main() builds it, over the fake platform, for the tests that
// drive its windows; and the settings file they keep to a folder of their own.

#include "armed.h"
#include "fakeplatform.h"
#include "serial/seriallink.h"
#include "serial/terminal.h"
#include "shell/startup.h"
#include "state/appcontext.h"

#include <QFile>
#include <QSettings>
#include <memory>

namespace holvar::test {

struct ProgramRun {
    FakePlatform fake;
    AppContext ctx{fake};
    SerialLink link{ctx};
    std::unique_ptr<frmMain> form;
    // What the test arms to act in the windows; last, so that it ends
    // before anything its actions touch.
    Armed armed;

    void start() { form = Main(ctx); }
    Terminal &term() { return form->Term(); }
};

// The settings file the program reads and writes.
inline QSettings rawStore()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Holvar", "Holvar");
}

// Settings start afresh in `folder`, and no COM port names one of the
// machine's own serial devices.
inline void useOwnSettings(const QString &folder)
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QFile::remove(folder + QStringLiteral("/Holvar/Holvar.conf"));
    QSettings store = rawStore();
    for (int i = 1; i <= 4; ++i)
        store.setValue(QStringLiteral("Ports/COM%1").arg(i), folder + QStringLiteral("/no-such-tty"));
}

} // namespace holvar::test
