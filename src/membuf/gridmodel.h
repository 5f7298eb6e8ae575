#pragma once
// The grid as a table model over the image: where each byte of MemBuffer
// stands in Grid1 (its hex cell and its character cell, counted from
// MainBufStart), and the one way an edit writes a byte, into the image and
// both its cells at once. Typing, paste and undo write through it; the view
// shows its cells.

#include "membuf/hexgrid.h"
#include "state/imagestate.h"

#include <QAbstractTableModel>
#include <QColor>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>

namespace holvar {

// Grid columns: 1-8 and 10-17 hex cells, 9 the separator between the two
// groups of eight, 18 a spacer, 19-34 the character cells.
constexpr int kSeparator = 9;
constexpr int kSpacer = 18;
constexpr int kFirstChar = 19;
constexpr int kLastCol = 34;

class GridModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit GridModel(HexGrid &grid, QObject *parent = nullptr);

    // Row 0 and column 0 of the grid are the view's headers.
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Tells the view what changed in the grid since the last call.
    void sync();

    // Cells drawn as marked (grid row and column), and in which colours.
    std::function<bool(int row, int col)> marked;
    QColor markBack, markFore;

    // Byte offset in its row (0-15) of a hex or character column, -1 for
    // any other column.
    static int byteOffset(int col);
    static bool isHexColumn(int col) { return (col >= 1 && col <= 8) || (col >= 10 && col <= 17); }
    // Address of the hex cell (row, col), or -1 for any other cell.
    static int32_t hexAddress(int32_t MainBufStart, int row, int col);
    // Row and hex column of address.
    static std::pair<int, int> hexCell(int32_t MainBufStart, int32_t address);

    // The character cell's text for a byte typed: the character up to 7E,
    // control characters included, a space above.
    static QString typedChar(uint8_t b);

    // Writes bytes from address on: MemBuffer, their hex cells and their
    // character cells as typing leaves them. A byte with no hex cell in the
    // grid's rows (or past FFFF) is left alone, in the image too, so the
    // two never part; the current cell does not move.
    void setBytes(ImageState &image, int32_t address, std::span<const uint8_t> bytes);
    void setByte(ImageState &image, int32_t address, uint8_t b) { setBytes(image, address, {&b, 1}); }

private:
    HexGrid &m_grid;
    int m_shownRows = 0;
};

} // namespace holvar
