#include "membuf/gridmodel.h"

#include "image/memimage.h"

#include <QTimer>

namespace holvar {

GridModel::GridModel(HexGrid &grid, QObject *parent)
    : QAbstractTableModel(parent), m_grid(grid), m_shownRows(grid.Rows() - 1)
{
    // Changes arrive in bursts (a fill sets 140,000 cells): the view hears of
    // them once, when the event loop next runs.
    m_grid.onChanged = [this] { QTimer::singleShot(0, this, &GridModel::sync); };
}

int GridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_shownRows;
}

int GridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : HexGrid::kCols - 1;
}

QVariant GridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole)
        return m_grid.cell(index.row() + 1, index.column() + 1);
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if ((role == Qt::BackgroundRole || role == Qt::ForegroundRole) && marked
        && marked(index.row() + 1, index.column() + 1))
        return role == Qt::BackgroundRole ? markBack : markFore;
    return {};
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return {};
    return orientation == Qt::Horizontal ? m_grid.cell(0, section + 1) : m_grid.cell(section + 1, 0);
}

void GridModel::sync()
{
    const HexGrid::Changes changes = m_grid.takeChanges();
    const int rows = m_grid.Rows() - 1;
    if (changes.rowsChanged && rows != m_shownRows) {
        if (rows > m_shownRows) {
            beginInsertRows({}, m_shownRows, rows - 1);
            m_shownRows = rows;
            endInsertRows();
        } else {
            beginRemoveRows({}, rows, m_shownRows - 1);
            m_shownRows = rows;
            endRemoveRows();
        }
    }
    if (changes.firstRow < 0)
        return;
    if (changes.firstRow == 0)
        emit headerDataChanged(Qt::Horizontal, 0, HexGrid::kCols - 2);
    const int first = std::max(changes.firstRow - 1, 0);
    const int last = std::min(changes.lastRow - 1, m_shownRows - 1);
    if (last >= first) {
        emit dataChanged(index(first, 0), index(last, HexGrid::kCols - 2), {Qt::DisplayRole});
        emit headerDataChanged(Qt::Vertical, first, last);
    }
}

int GridModel::byteOffset(int col)
{
    if (col >= 1 && col <= 8)
        return col - 1;
    if (col >= 10 && col <= 17)
        return col - 2;
    if (col >= kFirstChar && col <= kLastCol)
        return col - kFirstChar;
    return -1;
}

int32_t GridModel::hexAddress(int32_t MainBufStart, int row, int col)
{
    if (row < 1 || !isHexColumn(col))
        return -1;
    return MainBufStart + 16 * (row - 1) + byteOffset(col);
}

std::pair<int, int> GridModel::hexCell(int32_t MainBufStart, int32_t address)
{
    const int32_t o = address - MainBufStart;
    const int k = int(o % 16);
    return {int(o / 16) + 1, k < 8 ? k + 1 : k + 2};
}

QString GridModel::typedChar(uint8_t b)
{
    return b <= 0x7E ? QString(QChar(b)) : QStringLiteral(" ");
}

void GridModel::setBytes(ImageState &image, int32_t address, std::span<const uint8_t> bytes)
{
    const int32_t start = image.MainBufStart;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int32_t at = address + int32_t(i);
        if (at < 0 || at > 0xFFFF || at < start)
            continue;
        const auto [row, col] = hexCell(start, at);
        if (row >= m_grid.Rows())
            continue;
        const uint8_t b = bytes[i];
        image.MemBuffer[size_t(at)] = b;
        m_grid.setCell(row, col, HexString(2, b));
        m_grid.setCell(row, kFirstChar + (at - start) % 16, typedChar(b));
    }
}

} // namespace holvar
