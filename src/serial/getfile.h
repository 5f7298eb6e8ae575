#pragma once
// The shared file chooser and opener. Callers set ctx.files.DialogTitle and
// DialogFilter, call GetFile, use ctx.files.File, then CloseFile.

#include "platform/appcontext.h"

#include <QString>
#include <cstdint>

namespace holvar {

// Access methods: 0 read bytes, 1 read text, 2 write text, 3 write bytes.
// An empty GFName asks the user. 1: the file is open in ctx.files.File
// (a QFile for reading, a QSaveFile for writing); 0: nothing was opened.
int16_t GetFile(AppContext &ctx, int16_t AccessMethod, QString &GFName);

// Commits a written file (or drops it when commit is false) and releases it.
// False when the commit failed or no file was open; *error then tells why.
bool CloseFile(AppContext &ctx, bool commit = true, QString *error = nullptr);

} // namespace holvar
