// The hex editor's rules on the whole image (4097 rows, 0000-FFFF): Find of
// a 4-byte pattern that lies at the very end (one pass over 64 KiB) and of
// one that lies nowhere (a pass and the wrapped pass), goal under 5 ms;
// the memory the undo history holds after 10,000 single-byte edits (two
// digits each), goal a few hundred KiB at most. Best of N runs.
#include "membuf/gridedit.h"
#include "state/appcontext.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace holvar;

namespace {

double bestMs(int runs, const std::function<void()> &work)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main()
{
    ImageState image;
    // Bytes A0-AF only, so both patterns' first bytes turn up every 16
    // bytes or so and the search compares often rather than skipping.
    for (int a = 0; a < 0x10000; ++a)
        image.MemBuffer[size_t(a)] = uint8_t((a * 7 + (a >> 8)) & 0x0F) | 0xA0;
    const uint8_t atEnd[4] = {0xA3, 0xAA, 0xA1, 0x00};
    std::copy(std::begin(atEnd), std::end(atEnd), image.MemBuffer.begin() + 0xFFFC);
    image.MainBufStart = 0;
    image.MainBufEnd = 0xFFFF;
    MemGrid grid;
    grid.layoutCells(4097);
    grid.fillData(image, 0, 0x10000);
    GridEdit edit(grid);

    const uint8_t nowhere[4] = {0xA5, 0xA5, 0x5A, 0x5A};
    const double endMs = bestMs(50, [&] {
        edit.goTo(image, 0);
        if (edit.find(image, atEnd, true) != GridEdit::Found::Yes)
            std::puts("pattern at the end not found!");
    });
    const double noneMs = bestMs(50, [&] {
        edit.goTo(image, 0);
        if (edit.find(image, nowhere, true) != GridEdit::Found::No)
            std::puts("absent pattern found!");
    });
    std::printf("find, 4 bytes at FFFC, from 0000:            %8.3f ms  (goal < 5 ms)\n", endMs);
    std::printf("find, 4 bytes nowhere (pass and wrap):       %8.3f ms  (goal < 5 ms)\n", noneMs);

    // 10,000 bytes typed, each a step of its own.
    DialogState dialog;
    QElapsedTimer t;
    t.start();
    for (int32_t i = 0; i < 10000; ++i) {
        edit.goTo(image, 0x1000 + i);
        const uint8_t b = uint8_t(~image.MemBuffer[size_t(0x1000 + i)]);
        static const char digits[] = "0123456789ABCDEF";
        edit.keyPress(image, dialog, int16_t(digits[b >> 4]));
        edit.keyPress(image, dialog, int16_t(digits[b & 0x0F]));
    }
    const double typeMs = t.nsecsElapsed() / 1e6;
    const std::size_t bytes = edit.historyBytes();
    std::printf("undo history, 10,000 single-byte edits:      %8.1f KiB (goal a few hundred KiB at most)\n",
                bytes / 1024.0);
    std::printf("  typing them through the grid:              %8.1f ms\n", typeMs);
    t.restart();
    int undone = 0;
    while (edit.undo(image))
        ++undone;
    std::printf("  undoing all %d:                         %8.1f ms\n", undone, t.nsecsElapsed() / 1e6);
    return 0;
}
