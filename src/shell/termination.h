#pragma once
// SIGTERM and SIGHUP (logout, shutdown, `kill`) close the main window the way
// its close box does, so the port is closed and the settings are saved.

#include <QObject>
#include <QPointer>
#include <QWidget>

class QSocketNotifier;

namespace holvar {

// First thing in main(): from here on the signals are caught and kept.
void catchTerminationSignals();

// Acts on the caught signals once an event loop runs: closes the window once
// it is shown; before that (the start-up message box may be up) there is
// nothing to save and the program ends at once.
class TerminationWatcher : public QObject {
public:
    TerminationWatcher();
    void setWindow(QWidget *window) { m_window = window; }

private:
    void onSignal();
    QPointer<QWidget> m_window;
};

} // namespace holvar
