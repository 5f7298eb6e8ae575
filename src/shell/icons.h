#pragma once
// Pictures of the toolbar buttons and the window: the desktop theme's icon
// where there is one, otherwise our own 16 x 16 drawings.

#include <QIcon>
#include <QString>

namespace holvar {

QIcon toolIcon(const QString &key);   // "Send", "Save", "Copy", "Paste"
QIcon appIcon();

} // namespace holvar
