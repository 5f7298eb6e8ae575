#pragma once
// hc11-vboard --panel: the board's loop in a thread of its own, its front
// panel (panelwindow.h) on screen. Plain C++ here, so the tool's own code
// stays clear of Qt.

#include "boardstatus.h"

#include <functional>
#include <string>

namespace vb {

struct PanelSetup {
    std::string link;
    std::string state;
    int commandFd;   // write end of the board's command pipe
    StatusBox *box;
};

// Runs runBoard (the emulator's loop) in a thread of its own with the panel
// on screen; ends when either ends: closing the panel sends quit, and the
// board ending (quit on stdin, a signal) closes the panel. runBoard's result.
int runWithPanel(int &argc, char **argv, const PanelSetup &setup, const std::function<int()> &runBoard);

} // namespace vb
