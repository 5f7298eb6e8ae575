#include "membuf/memgrid.h"

#include "image/memimage.h"
#include "state/appcontext.h"

#include <cmath>

namespace holvar {

namespace {

QString printable(uint8_t b)
{
    return b >= 0x20 && b <= 0x7E ? QString(QChar(b)) : QString();
}

} // namespace

MemGrid::MemGrid()
{
    Grid1.onRowColChange = [this] { Grid1_RowColChange(); };
}

QString MemGrid::headerText(int col)
{
    static const char digits[] = "0123456789ABCDEF";
    if (col == 0)
        return QStringLiteral(" ");
    if (col >= 1 && col <= 8)
        return QString(QChar(digits[col - 1]));
    if (col == kSeparator)
        return QStringLiteral("-");
    if (col >= 10 && col <= 17)
        return QString(QChar(digits[col - 2]));
    if (col == kSpacer)
        return QStringLiteral("  ");
    if (col >= kFirstChar && col <= kLastCol)
        return QString(QChar(digits[col - kFirstChar]));
    return {};
}

void MemGrid::layoutCells(int NumRows)
{
    Grid1.setRows(NumRows);
    LastRow = Grid1.Rows() - 1;
    Grid1.FillRepeat = false;
    Grid1.setCurrent(0, 0);
    for (int c = 0; c < HexGrid::kCols; ++c) {
        Grid1.setCol(c);
        Grid1.setText(headerText(c));
    }
}

void MemGrid::fillData(ImageState &image, int32_t StartAddr, int32_t Bufsize, const Raise &raise)
{
    if (onFilled)
        onFilled();
    image.MainBufStart = StartAddr;
    if (Bufsize <= 0 || StartAddr < 0 || StartAddr > 0xFFFF)
        return;
    Grid1.FillRepeat = false;
    Grid1.setCurrent(1, 0);
    const int32_t Last = Bufsize - 1;
    int32_t i = 0;
    int32_t A = StartAddr;
    // The walk ends after the character cell of the range's last byte; the
    // hex cells of a partial last row still show the whole row.
    for (int row = 1; row < Grid1.Rows(); ++row) {
        Grid1.setCell(row, 0, HexString(4, A));
        for (int C = 1; C <= kLastCol; ++C) {
            if (GridModel::isHexColumn(C)) {
                const int32_t at = StartAddr + i;
                Grid1.setCell(row, C, at <= 0xFFFF ? HexString(2, image.MemBuffer[size_t(at)]) : QString());
                ++i;
            } else if (C == kSeparator) {
                Grid1.setCell(row, C, QString());
            } else if (C == kSpacer) {
                i -= 16;
            } else {
                const int32_t at = StartAddr + i;
                Grid1.setCell(row, C, at <= 0xFFFF ? printable(image.MemBuffer[size_t(at)]) : QString());
                ++i;
                if (i > Last) {
                    Grid1.setCurrent(1, 1);
                    return;
                }
            }
        }
        A += 16;
        if (raise)
            raise(8);
    }
    Grid1.setCurrent(1, 1);
}

void MemGrid::fillFF(ImageState &image, int32_t StartAddr, int32_t Bufsize)
{
    if (onFilled)
        onFilled();
    image.MainBufStart = StartAddr;
    if (Bufsize <= 0)
        return;
    Grid1.FillRepeat = false;
    Grid1.setCol(0);
    int32_t A = StartAddr;
    for (int r = 1; r <= Bufsize / 16 && r < Grid1.Rows(); ++r) {
        Grid1.setCell(r, 0, HexString(4, A));
        A += 16;
    }
    // Rounded to the nearest row count, halves to even.
    const int R = std::min<int>(int(std::nearbyint(Bufsize / 16.0)), Grid1.Rows() - 1);
    if (R >= 1) {
        Grid1.FillRepeat = true;
        for (const int first : {1, 10}) {
            Grid1.setCurrent(1, first);
            Grid1.setRowSel(R);
            Grid1.setColSel(first + 7);
            Grid1.setText(u"FF");
        }
    }
    FillBuffer(image, image.MainBufStart, image.MainBufEnd, 0xFF);
    Grid1.setCurrent(1, 1);
    Grid1.FillRepeat = false;
}

void MemGrid::GridHexStr2(uint8_t hbyte)
{
    Grid1.setText(HexString(2, hbyte));
}

void MemGrid::Grid1_KeyDown(DialogState &dialog)
{
    dialog.ButtonCode = 0;
}

void MemGrid::Grid1_KeyPress(ImageState &image, DialogState &dialog, int16_t KeyAscii)
{
    if (Grid1.Col() == kSeparator || Grid1.Col() == kSpacer)
        Grid1.setCol(Grid1.Col() + 1);

    if (NumberType(KeyAscii) == 255) {
        const uint8_t d = tohex(QString(QChar(KeyAscii)));
        const uint8_t old = uint8_t(StrHexNum(Grid1.Text(), 0, 2));
        uint8_t part, keep;
        if (DigitCount == 0) {
            part = uint8_t(d * 16);
            keep = old & 0x0F;
            DigitCount = 1;
        } else {
            part = d;
            keep = old & 0xF0;
            DigitCount = 0;
        }
        const int32_t address = GridModel::hexAddress(image.MainBufStart, Grid1.Row(), Grid1.Col());
        // A cell whose byte would lie past the image (or the header row) has
        // nothing to edit. The byte, its hex cell and its character cell
        // change together, and the current cell stays.
        if (address >= 0 && address <= 0xFFFF)
            m_model.setByte(image, address, part | keep);
        return;
    }

    if (KeyAscii == 13) {
        if (Grid1.Col() == 17 || Grid1.Col() == kLastCol) {
            const int next = Grid1.Row() == LastRow ? 1 : Grid1.Row() + 1;
            Grid1.setCol(1);
            Grid1.setRow(next);
        } else {
            Grid1.setCol(Grid1.Col() + 1);
        }
        if (Grid1.Col() == kSeparator)
            Grid1.setCol(kSeparator + 1);
    } else if (KeyAscii == 27) {
        dialog.ButtonCode = 1;
    }
    Grid1.setColSel(Grid1.Col());
}

} // namespace holvar
