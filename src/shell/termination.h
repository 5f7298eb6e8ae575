#pragma once
// SIGTERM and SIGHUP (logout, shutdown, `kill`) close the main window the way
// its close box does, so the port is closed and the settings are saved.

class QWidget;

namespace holvar {

// First thing in main(): from here on the signals are caught and kept.
void catchTerminationSignals();
// Once the window exists: a signal caught before or after closes it.
void closeOnTermination(QWidget &window);

} // namespace holvar
