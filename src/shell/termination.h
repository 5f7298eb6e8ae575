#pragma once
// SIGTERM and SIGHUP (logout, shutdown, `kill`) close the main window the way
// its close box does, so the port is closed and the settings are saved.

class QWidget;

namespace holvar {

void closeOnTermination(QWidget &window);

} // namespace holvar
