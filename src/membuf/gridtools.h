#pragma once
// The hex editor's keys and looks around the memory buffer window's grid:
// Go To (Ctrl+G), Find (Ctrl+F, F3, Shift+F3), Copy (Ctrl+C as hex,
// Ctrl+Shift+C as S-records), Paste (Ctrl+V), Undo (Ctrl+Z) and Redo
// (Ctrl+Y, Ctrl+Shift+Z), the status line under the grid and the marks
// Verify leaves. The rules are GridEdit's; this binds them to the window.
// The grid's own digit, Enter and Esc rules go on as before.

#include "membuf/gridedit.h"

#include <QObject>
#include <QString>
#include <vector>

class QKeyEvent;
class QLabel;

namespace holvar {

struct AppContext;
class AskDialog;
class EEPFrm;
class GridView;

class GridTools final : public QObject {
    Q_OBJECT
public:
    GridTools(AppContext &ctx, EEPFrm &window, MemGrid &grid, GridView &view);

    GridEdit &edit() { return m_edit; }
    QLabel &statusLine() { return *m_status; }
    // Height the status line takes under the grid, in pixels.
    int statusHeight() const;
    // The status line's text as it stands (after a pending update).
    QString statusText();

    void goTo();
    void find();
    void findNext(bool forward);
    void copy(bool asRecords);
    void paste();
    void undo();
    void redo();

    // Verify's outcome: the bytes that differ are marked, F3 steps through
    // them, the summary stands in the status line.
    void showDifferences(std::vector<int32_t> addresses, const QString &summary);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool commandKey(QKeyEvent *event);
    void onGoToAsked(const QString &text);
    void onFindAsked(const QString &text);
    void afterMove(const QString &note = {});
    void scheduleStatus();
    void updateStatus();
    void placeStatusLine();
    QString shownText() const;

    AppContext &m_ctx;
    EEPFrm &m_window;
    MemGrid &m_grid;
    GridView &m_view;
    GridEdit m_edit;
    QLabel *m_status = nullptr;
    AskDialog *m_goTo = nullptr;
    AskDialog *m_find = nullptr;
    std::vector<uint8_t> m_pattern;   // the last pattern found
    bool m_stepMarks = false;         // F3 goes to the next mark, not the next match
    QString m_note;                   // said after the position until the next move
    bool m_statusPending = false;
};

} // namespace holvar
