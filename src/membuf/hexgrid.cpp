#include "membuf/hexgrid.h"

#include <algorithm>

namespace holvar {

void HexGrid::setRows(int rows)
{
    rows = std::max(rows, 1);
    m_cells.resize(std::size_t(rows) * kCols);
    m_cells.shrink_to_fit();
    m_rows = rows;
    m_row = clampRow(m_row);
    m_rowSel = clampRow(m_rowSel);
    touchedRows();
}

void HexGrid::setRow(int row)
{
    row = clampRow(row);
    if (row == m_row)
        return;
    m_row = row;
    m_rowSel = row;
    if (onRowColChange)
        onRowColChange();
}

void HexGrid::setCol(int col)
{
    col = clampCol(col);
    if (col == m_col)
        return;
    m_col = col;
    m_colSel = col;
    if (onRowColChange)
        onRowColChange();
}

void HexGrid::setCurrent(int row, int col)
{
    setRow(row);
    setCol(col);
}

void HexGrid::setText(QStringView text)
{
    if (!FillRepeat) {
        setCell(m_row, m_col, text);
        return;
    }
    const auto [r0, r1] = std::minmax(m_row, m_rowSel);
    const auto [c0, c1] = std::minmax(m_col, m_colSel);
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c)
            setCell(r, c, text);
}

QString HexGrid::cell(int row, int col) const
{
    if (row < 0 || row >= m_rows || col < 0 || col >= kCols)
        return {};
    const Cell &c = m_cells[std::size_t(row) * kCols + std::size_t(col)];
    return QString::fromLatin1(c.c.data(), c.n);
}

void HexGrid::setCell(int row, int col, QStringView text)
{
    if (row < 0 || row >= m_rows || col < 0 || col >= kCols)
        return;
    Cell &c = m_cells[std::size_t(row) * kCols + std::size_t(col)];
    const qsizetype n = std::min<qsizetype>(text.size(), kCellChars);
    for (qsizetype i = 0; i < n; ++i)
        c.c[std::size_t(i)] = char(text[i].toLatin1());
    c.n = uint8_t(n);
    touched(row);
}

void HexGrid::touched(int row)
{
    if (m_changes.firstRow < 0 || row < m_changes.firstRow)
        m_changes.firstRow = row;
    m_changes.lastRow = std::max(m_changes.lastRow, row);
    if (!m_notified && onChanged) {
        m_notified = true;
        onChanged();
    }
}

void HexGrid::touchedRows()
{
    m_changes.rowsChanged = true;
    if (!m_notified && onChanged) {
        m_notified = true;
        onChanged();
    }
}

HexGrid::Changes HexGrid::takeChanges()
{
    const Changes out = m_changes;
    m_changes = {};
    m_notified = false;
    return out;
}

} // namespace holvar
