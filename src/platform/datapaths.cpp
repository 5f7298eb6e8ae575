#include "platform/datapaths.h"

#include <QDir>
#include <QFileInfo>

namespace holvar {

QString dataFilePath(const QString &programFolder, const QString &name)
{
    const QDir beside(programFolder);
    const QString first = beside.filePath(name);
    QStringList candidates{first, beside.filePath(QStringLiteral("../share/holvar/") + name)};
#ifdef HOLVAR_DATADIR
    candidates << QDir(QStringLiteral(HOLVAR_DATADIR)).filePath(name);
#endif
    for (const QString &c : candidates) {
        if (QFileInfo::exists(c))
            return QDir::cleanPath(c);
    }
    return first;
}

} // namespace holvar
