#pragma once
// The memory grid's rules without a widget: filling the cells from the image,
// the erased view, and typing hex digits into the image through the grid's
// model. EEPFrm owns one and shows its model; tests drive it directly.
//
// Data row r (r >= 1) shows MainBufStart + 16 (r - 1) onward: column 0 its
// address, columns 1-8 and 10-17 the bytes in hex, 9 a separator, 18 a spacer,
// 19-34 the bytes as characters.

#include "membuf/gridmodel.h"
#include "membuf/hexgrid.h"
#include "state/imagestate.h"

#include <QString>
#include <cstdint>
#include <functional>

namespace holvar {

struct DialogState;

class MemGrid {
public:
    MemGrid();
    MemGrid(const MemGrid &) = delete;
    MemGrid &operator=(const MemGrid &) = delete;

    HexGrid Grid1;
    // Grid1's cells over the image: the one way an edit writes a byte.
    GridModel &model() { return m_model; }
    // Raised as a fill (from the image or erased) begins.
    std::function<void()> onFilled;
    uint8_t DigitCount = 0;   // 0: the next digit is the high nibble
    int LastRow = 1;

    // Header row text of a column: " ", 0..7, "-", 8..F, "  ", 0..F.
    static QString headerText(int col);
    // The cell part of the layout: rows, LastRow, header texts; leaves the
    // current cell at row 0, column 34. Widths are the window's business.
    void layoutCells(int NumRows);

    // Moves the bar of the progress window that the caller opened.
    using Raise = std::function<void(double by)>;
    // The cell walk from MemBuffer; sets image.MainBufStart. Nothing for an
    // empty range; cells for addresses past 0xFFFF stay empty.
    void fillData(ImageState &image, int32_t StartAddr, int32_t Bufsize, const Raise &raise = {});
    // The erased view: labels, "FF" in the hex blocks, image range to 0xFF.
    void fillFF(ImageState &image, int32_t StartAddr, int32_t Bufsize);
    // The current cell's text as two upper-case hex digits.
    void GridHexStr2(uint8_t hbyte);

    void Grid1_KeyDown(DialogState &dialog);
    void Grid1_KeyPress(ImageState &image, DialogState &dialog, int16_t KeyAscii);
    void Grid1_RowColChange() { DigitCount = 0; }

private:
    GridModel m_model{Grid1};
};

} // namespace holvar
