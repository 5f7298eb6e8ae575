#pragma once
// Everything the program shares between its parts, owned in one place so a
// test can build a fresh one. Windows and services hold a reference to it.

#include "state/clock.h"
#include "state/imagestate.h"
#include "state/linkstate.h"
#include "state/settings.h"

#include <QFileDevice>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

namespace holvar {

class Platform;
class ProgressView;
class SerialLink;

struct DialogState {
    // Choice of the current dialog: 0 none yet, 1 OK/Close, 2 Cancel/Read,
    // 3 Program, 4 Erase, 5 Read File, 6 Write File.
    int32_t ButtonCode = 0;
    uint8_t GridMode = 0;   // memory buffer window's fill mode
};

// The shared file chooser's state (dlgCommonDialog and the file it opened).
struct FileState {
    QString DialogTitle;                 // set by each caller before GetFile
    QString DialogFilter;                // "Text (*.TXT)|*.txt|All Files (*.*)|*.*" style
    FileKind DialogKind = FileKind::SRecords;   // set with the filter: which folder to start in
    int16_t FileNum = 0;                 // bumps with every file GetFile opens
    QString FileName;                    // path GetFile used last
    std::unique_ptr<QFileDevice> File;   // QFile for reading, QSaveFile for writing
};

// Windows created on first use and afterwards only shown and hidden.
struct WindowSet {
    WindowSet() = default;
    WindowSet(const WindowSet &) = delete;
    WindowSet &operator=(const WindowSet &) = delete;
    ~WindowSet()
    {
        for (QWidget *w : {StatFrm1.data(), CfgFrm.data(), Rangfrm1.data(), EEPFrm.data(),
                           frmOptions.data()})
            delete w;
    }
    QPointer<QWidget> StatFrm1, CfgFrm, Rangfrm1, EEPFrm, frmOptions;
};

// Board commands under way. Every waiting loop lets events through, so a
// second command could start on top of one that waits: the windows offer
// none while one runs (BoardCommand, FileSend and BusyWork, state/boardbusy.h).
struct BusyState {
    int commands = 0;   // the command running, an open memory buffer or EEPROM window included
    int sends = 0;      // Send file under way: no board command and no second send meanwhile
    int working = 0;    // steps talking to the board or holding a file right now
    std::function<void()> changed;   // the main window follows the state
};

struct AppContext {
    explicit AppContext(Platform &p) : platform(p) {}
    AppContext(const AppContext &) = delete;
    AppContext &operator=(const AppContext &) = delete;

    Platform &platform;
    SerialLink *serial = nullptr;        // Comm1, Timer1 and the byte primitives
    Clock *clock = nullptr;              // what every wait measures; empty: the wall clock
    ProgressView *progress = nullptr;    // empty: the progress window StatFrm1
    QString ProgramFolder;               // the executable's folder; the loaders KTR*.DAT lie there
    ImageState image;
    LinkState link;
    DialogState dialog;
    FileState files;
    WindowSet windows;
    BusyState busy;
    // The main window has closed: every waiting loop ends as Close or Cancel
    // and nothing more starts on the board.
    bool shuttingDown = false;
    // The settings as read at start-up; the live values of windows built
    // later (memory grid, Options) until and while those windows exist.
    Settings settings;
};

} // namespace holvar
