// holvar-cli: the board operations from the command line. No windows and no
// display: a core application, the console platform and progress on stderr.

#include "cli/boardcommands.h"
#include "cli/commandline.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    using namespace holvar::cli;
    // Qt's own event loop does less on each wake-up than the GLib one, and a
    // read wakes for every byte it echoes. A console program needs nothing
    // the GLib loop brings.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    const ParsedCommandLine parsed = parseCommandLine(QCoreApplication::arguments().mid(1));
    if (parsed.options.help) {
        std::fputs(qPrintable(usageText()), stdout);
        return kExitOk;
    }
    if (parsed.options.version) {
        std::printf("holvar-cli %s\n", HOLVAR_VERSION);
        return kExitOk;
    }
    if (!parsed.usage.isEmpty()) {
        std::fputs(qPrintable(parsed.usage), stderr);
        return kExitUsage;
    }
    if (!parsed.error.isEmpty()) {
        std::fprintf(stderr, "holvar-cli: %s\nTry 'holvar-cli --help'.\n", qPrintable(parsed.error));
        return kExitUsage;
    }
    return runCommand(parsed.options, QCoreApplication::applicationDirPath());
}
