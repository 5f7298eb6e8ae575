#pragma once
// Files the program ships (loaders, the assembler script, the help) lie
// beside the executable in a build tree and in the shared data folder once
// installed. Every lookup of such a file goes through here.

#include <QString>

namespace holvar {

// The first existing of: programFolder/name, programFolder/../share/holvar/name,
// the configured install data folder/name. When none exists, the path beside
// the program, so the message that follows names the place looked first.
QString dataFilePath(const QString &programFolder, const QString &name);

} // namespace holvar
