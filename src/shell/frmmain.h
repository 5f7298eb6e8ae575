#pragma once
// frmMain: the main window. Menus, toolbar and the four command buttons start
// the commands; Term shows the board's output; closing the window closes the
// port, saves the settings and ends the program. Positions are in twips.

#include "state/appcontext.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <cstdint>

class QAction;
class QLabel;
class QPushButton;
class QStatusBar;
class QToolBar;

namespace holvar {

class BuildPanel;
class frmDebug;
class StatusPanel;
class Terminal;

class frmMain : public QMainWindow {
    Q_OBJECT
public:
    // Needs ctx.serial: received text is routed to Term from here on.
    explicit frmMain(AppContext &ctx, QWidget *parent = nullptr);
    ~frmMain() override;

    Terminal &Term() { return *m_term; }
    QToolBar &tbToolBar() { return *m_toolBar; }
    QStatusBar &sbStatusBar() { return *m_statusBar; }
    // The first status panel ("Status" at start; Send file writes here).
    void setStatusText(const QString &text);
    // The Debug Board window while it is open (Tools > Debug Board); none
    // before and once it is closed.
    frmDebug *debugWindow() const;

    void ReadRegisterSettings();
    void WriteRegisterSettings();

    void Form_Resize();
    void Form_QueryUnload(int16_t &Cancel, int16_t &UnloadMode);
    void tbToolBar_ButtonClick(QAction *Button);

    // File
    void mnuFileSend_Click();
    void mnuAssemble_Click();
    void mnuBuildRun_Click();
    void mnuSaveTerm_Click();
    void mnuReleasePort_Click();
    void mnuFileExit_Click();
    // Edit
    void mnuCopy_Click();
    void mnuPaste_Click();
    void mnuViewOptions_Click();
    // Tools
    void mnuProgram_Click();
    void mnuRead_Click();
    void mnuVerify_Click();
    void mnuConfig_Click();
    void mnuMemBuf_Click();
    void mnuEEPROM_Click();
    void mnuDebugBoard_Click();
    // Help
    void mnuHelpContents_Click();
    void mnuHelpSearch_Click();
    void mnuHelpAbout_Click();
    // Command buttons
    void ProgButton_Click();
    void ReadButton_Click();
    void BufButton_Click();
    void InternButton_Click();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildMenus();
    void buildToolBar();
    void buildButtons();
    void buildStatusBar();
    void connectHandlers();
    void updateClock();
    void openBuildMessage(const QString &file, int line);
    // Board and file commands offered as the busy state allows; a port
    // chosen in Options while the line was held is taken once it is free.
    void followBusy();
    void takeWaitingPort();
    void endProgram();
    void applyPlacement(const Placement &twips);
    Placement currentPlacement() const;
    void fitFrameOnce();
    // The band of toolbar and command buttons over the terminal.
    int bandHeight() const;
    double dpiX() const;
    double dpiY() const;

    AppContext &m_ctx;
    QWidget *m_client = nullptr;
    QWidget *m_band = nullptr;     // toolbar and command buttons
    Terminal *m_term = nullptr;
    BuildPanel *m_buildPanel = nullptr;   // under the terminal once Build and Run has run
    QPointer<frmDebug> m_debug;           // created on first use
    bool m_buildRunning = false;
    QToolBar *m_toolBar = nullptr;
    QStatusBar *m_statusBar = nullptr;
    StatusPanel *m_statusPanel = nullptr;
    QLabel *m_datePanel = nullptr;
    QLabel *m_timePanel = nullptr;
    QTimer m_clock;
    bool m_closed = false;
    // The stored placement and the frame it gave: while the frame is
    // unchanged the stored twips are written back as they were, so a run
    // that does not move the window never shifts it by rounding.
    Placement m_appliedPlacement;
    QRect m_appliedFrame;
    bool m_frameFitted = false;
};

} // namespace holvar
