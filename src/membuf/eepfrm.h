#pragma once
// EEPFrm, "Memory Buffer": six command buttons over the hex grid. Buttons,
// Esc in the grid and the title bar's close box only store a value in
// ctx.dialog.ButtonCode; the command loop that opened the window acts on it.
// While a dialog waits on ButtonCode the window is blocked.
// Created once and afterwards only shown and hidden; the grid keeps its texts.

#include "membuf/memgrid.h"
#include "platform/platform.h"
#include "state/appcontext.h"
#include "state/boardbusy.h"

#include <QPointer>
#include <QWidget>
#include <array>

class QPushButton;

namespace holvar {

class GridTools;
class GridView;

class EEPFrm final : public QWidget {
    Q_OBJECT
public:
    explicit EEPFrm(AppContext &ctx);

    MemGrid &grid() { return m_grid; }
    GridView &Grid1() { return *m_view; }
    QPushButton &EraseButton() { return *m_buttons[2]; }
    // Go to, find, copy and paste, undo, the status line under the grid.
    GridTools &tools() { return *m_tools; }

    // Rows, column widths and header row from the grid font's size, then the
    // grid's and the window's width; centres the window, keeps its height.
    void DrawGrid1(const int16_t &NumRows);
    // Shown above the other windows; the program goes on meanwhile.
    void showModeless();
    // Fits the grid's height, and the status line under it, to the
    // window's outer height.
    void Form_Resize();

    // Outer placement in twips, and setting it.
    Placement placement() const;
    void applyPlacement(const Placement &p);

    // Font and colours of the grid from ctx.settings (start-up, Options).
    Q_INVOKABLE void applyGridLook();

    // Blocked, the buttons, the grid's keys and the close box do nothing
    // (the close box still closes when the program ends).
    void setBlocked(bool blocked);
    bool isBlocked() const { return !isEnabled(); }

    void ReadButton_Click() { m_ctx.dialog.ButtonCode = 2; }
    void ProgramButton_Click() { m_ctx.dialog.ButtonCode = 3; }
    void EraseButton_Click() { m_ctx.dialog.ButtonCode = 4; }
    void RFButton_Click() { m_ctx.dialog.ButtonCode = 5; }
    void WFButton_Click() { m_ctx.dialog.ButtonCode = 6; }
    void DoneButton_Click() { m_ctx.dialog.ButtonCode = 1; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    // The frame's share of the outer size: as seen now, else as last seen.
    // A hidden window reads as unframed, and a shown one reads so until the
    // window manager has framed it (again).
    QSize frameExtra() const;
    void setOuterSize(const QSize &outer);
    void centre();
    void fitFrame();
    // The buttons' row: the designed height, or more for a taller caption.
    int buttonRowHeight() const;
    int gridTop() const;
    // The window no narrower than the buttons' row, as the style draws them.
    void keepButtonsWhole();

    AppContext &m_ctx;
    MemGrid m_grid;
    GridView *m_view = nullptr;
    GridTools *m_tools = nullptr;
    QWidget *m_band = nullptr;   // the row of buttons
    std::array<QPushButton *, 6> m_buttons{};
    QSize m_outer;              // the outer size last asked for
    QSize m_sizedFor{0, 0};     // the frame it was asked for with
    QSize m_lastFrame{0, 0};    // the frame as last seen; none before the first showing
    // The stored placement and the outer height it gave: while the height is
    // unchanged the stored twips are written back as they were.
    Placement m_appliedPlacement;
    int m_appliedHeight = -1;
};

// While one of the window's commands runs, or a dialog of it is up, the
// window takes no clicks, keys or close: its buttons would store into the
// ButtonCode that the command or dialog watches (Close counting as a
// dialog's OK), and a byte typed into the grid would change what is being
// sent. Counts as busy work for the main window. The command's prompts open
// over the window, not over the main window.
class WindowCommand {
public:
    explicit WindowCommand(AppContext &ctx);
    ~WindowCommand();
    WindowCommand(const WindowCommand &) = delete;
    WindowCommand &operator=(const WindowCommand &) = delete;

private:
    BusyWork m_work;
    QPointer<EEPFrm> m_window;
    DialogsOver m_dialogsOver;
    bool m_wasBlocked = false;   // an outer command blocks it already
};

// The one EEPFrm, created on first use with the stored placement and the
// grid's look applied; kept in ctx.windows.
EEPFrm &eepFrm(AppContext &ctx);

} // namespace holvar
