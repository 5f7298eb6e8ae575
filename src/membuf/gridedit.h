#pragma once
// What a hex editor does around the grid's own rules, without a widget:
// find patterns from text, find with wrap, copying the selected bytes as hex
// or S-records, pasting through the grid's model, and undo in whole steps.
// The window binds keys to it; tests call it directly.
//
// The selection is linear: every byte from the one under the grid's
// selection corner (RowSel, ColSel) to the one under the current cell, in
// address order, hex and character cells alike.

#include "membuf/memgrid.h"
#include "state/imagestate.h"

#include <QString>
#include <QStringView>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace holvar {

// Find text: hex bytes ("A5 5A", "A55A") or text in double quotes ("LOAD").
// Empty: neither (an odd digit, a stray character, nothing to find).
std::vector<uint8_t> parseFindPattern(QStringView text);

// First index of pattern in hay at or after from (forward) or at or before
// from (backward); -1 when there is none.
int64_t findBytes(std::span<const uint8_t> hay, std::span<const uint8_t> pattern, int64_t from, bool forward);

// Pasted text: hex bytes from the current cell on, or S-records, each at its
// own address.
struct PasteRun {
    int32_t address = -1;   // -1: at the current cell
    std::vector<uint8_t> bytes;
};
struct PasteText {
    bool ok = false;
    std::vector<PasteRun> runs;
};
PasteText parsePasteText(QStringView text);

// Bytes as hex text: two digits each, spaces between, 16 a line.
QString hexLines(std::span<const uint8_t> bytes);
// S1 records (up to 32 bytes each) of image[first..last] and the end record.
std::string srecordLines(const ImageState &image, int32_t first, int32_t last);

// Undo in whole steps: a stack of steps done and steps undone, as Qt's undo
// stack keeps them, with a step's bytes in one pool: twelve bytes a step
// and two a byte, so a long history of single digits stays small (a command
// object a step, as Qt's stack holds them, costs some hundred bytes).
class EditSteps {
public:
    // A run of bytes, its old values then its new ones in the pool from
    // offset on.
    struct Step {
        int32_t address;
        uint32_t size;
        uint32_t offset;
    };
    std::span<const uint8_t> before(const Step &s) const { return {m_pool.data() + s.offset, s.size}; }
    std::span<const uint8_t> after(const Step &s) const { return {m_pool.data() + s.offset + s.size, s.size}; }

    // A new step on top; the steps undone before it are dropped.
    void push(int32_t address, std::span<const uint8_t> was, std::span<const uint8_t> now);
    // The step last done, while nothing is undone after it; else nullptr.
    const Step *top() const;
    // The top step, one byte, takes a new value; a step that changes
    // nothing any more goes.
    void amendTop(uint8_t now);

    bool canUndo() const { return m_done > 0; }
    bool canRedo() const { return m_done < m_steps.size(); }
    // The step to take back (bring back); nullptr when there is none.
    const Step *undo();
    const Step *redo();
    void clear();
    std::size_t bytes() const;

private:
    std::vector<Step> m_steps;
    std::vector<uint8_t> m_pool;
    std::size_t m_done = 0;   // steps in effect; the rest can be redone
};

class GridEdit {
public:
    explicit GridEdit(MemGrid &grid);
    GridEdit(const GridEdit &) = delete;
    GridEdit &operator=(const GridEdit &) = delete;

    struct Span {
        int32_t first = 1;
        int32_t last = 0;   // first > last: empty
        bool empty() const { return first > last; }
        int32_t size() const { return empty() ? 0 : last - first + 1; }
    };

    // The bytes the grid's rows show: from MainBufStart to the end of the
    // last row, never past FFFF.
    Span shown(const ImageState &image) const;
    // Byte under a hex or character cell, -1 for any other cell.
    int32_t addressAt(const ImageState &image, int row, int col) const;
    int32_t currentAddress(const ImageState &image) const;

    // Makes the hex cell of address current; false when no row shows it.
    bool goTo(const ImageState &image, int32_t address);

    Span selection(const ImageState &image) const;
    // Current cell on first, selection corner on last.
    void select(const ImageState &image, int32_t first, int32_t last);

    enum class Found { Yes, Wrapped, No };
    // The next match after the current cell (the one before it, backward),
    // wrapping once at the end of the rows shown; selects it.
    Found find(const ImageState &image, std::span<const uint8_t> pattern, bool forward);

    QString copyHex(const ImageState &image) const;
    std::string copySRecords(const ImageState &image) const;

    enum class Pasted { Done, NotHex, Outside, Nothing };
    // Writes the text's bytes through the grid's model, their cells as
    // typing leaves them, as one undo step; refuses it whole when it is no
    // hex or reaches past the rows shown. Selects what it wrote.
    Pasted paste(ImageState &image, QStringView text);

    // A key for the grid: runs Grid1_KeyPress and records what a digit
    // changed (the two digits of one cell make one step).
    void keyPress(ImageState &image, DialogState &dialog, int16_t KeyAscii);

    bool canUndo() const { return m_history.canUndo(); }
    bool canRedo() const { return m_history.canRedo(); }
    // false: nothing to undo (redo); the bytes go back through the grid's
    // model and the step's bytes are selected.
    bool undo(ImageState &image);
    bool redo(ImageState &image);
    void clearHistory();
    // Bytes the history holds, for the benchmark.
    std::size_t historyBytes() const;

    // The current address and its byte in hex, decimal, binary and as a
    // character, and the size of the selection; empty off the bytes.
    QString statusLine(const ImageState &image) const;

    // Marked bytes (Verify's differences), in address order.
    const std::vector<int32_t> &marks() const { return m_marks; }
    void setMarks(std::vector<int32_t> marks) { m_marks = std::move(marks); }
    bool isMarked(int32_t address) const;
    // The next marked byte after the current cell (before it, backward),
    // wrapping; selects it. false: no marks.
    bool nextMark(const ImageState &image, bool forward);

private:
    // Takes step back or brings it back; false: no step.
    bool apply(ImageState &image, const EditSteps::Step *step, bool forward);

    MemGrid &m_grid;
    EditSteps m_history;
    bool m_open = false;      // the top step is a first digit; its second joins it
    std::vector<int32_t> m_marks;
};

} // namespace holvar
