#pragma once
// File > Assemble: hands an HC11 source file to do_asm.bat, the assembler
// script in the program's folder, and does not wait for it. The script is
// started with /bin/sh and its five items as separate arguments, so a path
// reaches it whole whatever characters it holds, and no shell parses it.

#include "state/appcontext.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <optional>

namespace holvar {

// A full path split at the platform's separator "/".
struct PathParts {
    QString DrivePart;   // before the first separator: empty for an absolute path
    QString DirPart;     // from the first separator up to the last one
    QString NamePart;    // after the last separator, up to its last dot
    QString ExtPart;     // after that dot; empty when the name has none
    friend bool operator==(const PathParts &, const PathParts &) = default;
};

PathParts GetNameOnly(const QString &pathname);

// The script's arguments: program folder, drive, folder, name, extension.
QStringList assembleArguments(const QString &programFolder, const PathParts &parts);

// Where the script writes the assembler's messages when no terminal window
// can show them: NAME.log beside the source.
QString assembleLogPath(const PathParts &parts);

// Why the script must not run on this source, or empty: it writes NAME.log
// and NAME.s19 beside the source and reads NAME.ld there as the memory
// layout, so a source with one of those names would be overwritten, or read
// as its own layout.
QString sourceNameClash(const PathParts &parts);

// What runs the script.
inline const QString kAssembleShell = QStringLiteral("/bin/sh");

// The script, do_asm.bat in the program's folder.
QString assembleScriptPath(const AppContext &ctx);

// Why the script cannot run on this source, in a message's words (a name
// clash, a folder it cannot write to, the script missing or unreadable);
// empty: go on.
QString assembleRefusal(const AppContext &ctx, const PathParts &parts);

// The source's folder, where the script runs.
QString sourceFolder(const PathParts &parts);

// The dialog "Select Source File"; true: ctx.files.FileName names an
// existing file.
bool chooseSource(AppContext &ctx);

// The script's exit status as its log's last line tells it ("exit status
// N"); none while the script runs.
std::optional<int> assembleExitStatus(const QByteArray &log);

// Waits, on the event loop, for the log to tell the script's outcome (the
// script may have handed the run to a terminal window and ended long
// before it); a failure is told in a message when the settings ask for one
// (AssembleMessage). Deletes itself once the outcome is known.
class AssembleWatch final : public QObject {
    Q_OBJECT
public:
    AssembleWatch(AppContext &ctx, const PathParts &parts, QObject *parent);

private:
    void look();

    AppContext &m_ctx;
    QString m_source;
    QString m_log;
    QFileSystemWatcher m_watcher;
};

// The command: starts the script and shows nothing afterwards. `owner`
// keeps the watch on the outcome.
void mnuAssemble_Click(AppContext &ctx, QObject *owner = nullptr);

} // namespace holvar
