#pragma once
// Grid1 on screen: a table view over the grid's model. Row 0 and column 0 of
// the grid are the view's headers, so they stay in view and cannot be current.
// The view paints only the rows in sight and mirrors the grid's current cell
// both ways; key strokes go to the window's handlers, not to the view.

#include "membuf/memgrid.h"

#include <QColor>
#include <QTableView>
#include <functional>

namespace holvar {

class GridView final : public QTableView {
    Q_OBJECT
public:
    GridView(MemGrid &grid, QWidget *parent = nullptr);

    // The grid's column widths and header row height (twips) applied.
    void applyLayout(double dpiX, double dpiY);
    // The grid's background and text colours, for the cells and the header
    // row and column alike.
    void applyColors(const QColor &back, const QColor &fore);
    void syncNow() { m_model->sync(); }

    // The linear byte selection, from the grid's current cell to its
    // selection corner, drawn over hex and character cells alike.
    void showGridSelection();
    // Marked cells, in a colour that stands out from the grid's own.
    void setMarks(std::function<bool(int row, int col)> marked);
    void refreshMarks();

    // Key-down for every key, key-press for keys that give a character
    // (digits, letters, Enter, Esc): the grid's two key events.
    std::function<void()> onKeyDown;
    std::function<void(int16_t)> onKeyPress;
    // Command keys (Ctrl+G, F3, ...), offered before anything else sees the
    // key; true: taken.
    std::function<bool(QKeyEvent *)> onCommandKey;
    // The selection changed by the user (a move, a click, a drag).
    std::function<void()> onSelectionMoved;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event) const override;

private:
    void showGridCurrent();

    HexGrid &m_grid;
    GridModel *m_model = nullptr;
    bool m_mirroring = false;
    bool m_extending = false;   // the user's move drags the selection's far end
};

} // namespace holvar
