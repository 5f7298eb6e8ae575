#pragma once
// The memory grid's cells and cursor, apart from any widget: a table of short
// texts with a current cell, a selection corner and a fill style, as the
// window's code drives it. Row 0 and column 0 are the fixed header cells.
// The view (gridview.h) draws from here and reports the user's moves back.
//
// Cells live in one compact array (five bytes each), so the whole image as
// 4097 rows of 35 cells costs under a megabyte.

#include <QString>
#include <QStringView>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace holvar {

class HexGrid {
public:
    static constexpr int kCols = 35;
    static constexpr int kCellChars = 4;   // "E000" is the longest text the grid holds

    HexGrid() { setRows(2); }

    int Rows() const { return m_rows; }
    int Cols() const { return kCols; }
    // Keeps the texts of the cells that remain; new cells are empty.
    void setRows(int rows);

    int Row() const { return m_row; }
    int Col() const { return m_col; }
    // A change raises onRowColChange (the grid's current-cell event).
    void setRow(int row);
    void setCol(int col);
    void setCurrent(int row, int col);

    // Far corner of the selection, which runs from the current cell to it.
    int RowSel() const { return m_rowSel; }
    int ColSel() const { return m_colSel; }
    void setRowSel(int row) { m_rowSel = clampRow(row); }
    void setColSel(int col) { m_colSel = clampCol(col); }
    // true: a text assignment fills every cell of the selection.
    bool FillRepeat = false;

    QString Text() const { return cell(m_row, m_col); }
    void setText(QStringView text);

    QString cell(int row, int col) const;
    void setCell(int row, int col, QStringView text);

    // Column widths and the header row's height, in twips, as laid out.
    std::array<int, kCols> ColWidth{};
    int RowHeight0 = 0;

    // Raised when the current cell changes.
    std::function<void()> onRowColChange;
    // Raised once when cells or rows change after a quiet spell; the view
    // then asks for the changed region with takeChanges().
    std::function<void()> onChanged;

    struct Changes {
        bool rowsChanged = false;
        int firstRow = -1;   // -1: no cell changed
        int lastRow = -1;
    };
    Changes takeChanges();

    std::size_t cellBytes() const { return m_cells.capacity() * sizeof(Cell); }

private:
    struct Cell {
        std::array<char, kCellChars> c{};
        uint8_t n = 0;
    };
    int clampRow(int row) const { return row < 0 ? 0 : row >= m_rows ? m_rows - 1 : row; }
    int clampCol(int col) const { return col < 0 ? 0 : col >= kCols ? kCols - 1 : col; }
    void touched(int row);
    void touchedRows();

    std::vector<Cell> m_cells;
    int m_rows = 0;
    int m_row = 0;
    int m_col = 0;
    int m_rowSel = 0;
    int m_colSel = 0;
    Changes m_changes;
    bool m_notified = false;
};

} // namespace holvar
