#pragma once
// The shared file chooser and opener. Callers set ctx.files.DialogTitle,
// DialogFilter and DialogKind, call GetFile, use ctx.files.File, then
// CloseFile. The dialog starts in the folder used last for the kind.

#include "state/appcontext.h"

#include <QString>
#include <cstdint>
#include <memory>

namespace holvar {

// Access methods: 0 read bytes, 1 read text, 2 write text, 3 write bytes.
// An empty GFName asks the user. 1: the file is open in ctx.files.File
// (a QFile for reading, a QSaveFile for writing); 0: nothing was opened.
int16_t GetFile(AppContext &ctx, int16_t AccessMethod, QString &GFName);

// A file the program opens for itself (a loader), by its path: open for
// reading bytes and held by the caller, while ctx.files stays with the
// user's file commands. A missing one is said and the chooser offered, as
// by GetFile; null when nothing was opened (its message shown, and kept in
// *said).
std::unique_ptr<QFileDevice> openFileAt(AppContext &ctx, const QString &path, QString *said = nullptr);

// A file error with the file named: "Cannot write /a/b.s19: Permission denied."
QString fileErrorText(const QString &path, const QString &error, bool writing);

// Commits a written file (or drops it when commit is false) and releases it.
// False when the commit failed or no file was open; *error then tells why,
// naming the file.
bool CloseFile(AppContext &ctx, bool commit = true, QString *error = nullptr);

} // namespace holvar
