#include "membuf/membuffer.h"

#include "board/codememory.h"
#include "image/memimage.h"
#include "image/s19file.h"
#include "membuf/eepfrm.h"
#include "membuf/gridview.h"
#include "membuf/rangfrm1.h"
#include "platform/eventwait.h"
#include "platform/progress.h"
#include "platform/settingsstore.h"
#include "serial/seriallink.h"
#include "state/appcontext.h"
#include "state/boardbusy.h"

#include <optional>
#include <QPushButton>

namespace holvar {

namespace {

// One row per started group of 16 bytes, under the header row; an empty or
// reversed range still gets one data row.
int32_t layOutGrid(AppContext &ctx)
{
    const ImageState &image = ctx.image;
    const int32_t MainBufCount = image.MainBufEnd - image.MainBufStart + 1;
    const int32_t dataRows = MainBufCount > 0 ? (MainBufCount + 15) / 16 : 1;
    eepFrm(ctx).DrawGrid1(int16_t(std::min<int32_t>(dataRows, 4096) + 1));
    return MainBufCount;
}

// How many bytes of the range in use lie inside the image.
int32_t countInImage(const ImageState &image, int32_t count)
{
    return std::min(count, 0x10000 - image.MainBufStart);
}

void closeWindow(AppContext &ctx, EEPFrm &w)
{
    const Placement p = w.placement();
    ctx.settings.EEP = p;
    SettingsStore().writeEEPPlacement(p);
    w.hide();
    ctx.serial->ClearRxRing();
}

} // namespace

void DisplayGridData(AppContext &ctx, int32_t StartAddr, int32_t Bufsize)
{
    EEPFrm &w = eepFrm(ctx);
    if (Bufsize <= 0) {
        ctx.image.MainBufStart = StartAddr;
        return;
    }
    {
        const ShownProgress progress(ctx, 16, StartAddr, StartAddr + Bufsize - 1,
                                     QStringLiteral("Formatting Memory Buffer.."), 3);
        double value = std::max(StartAddr, 0) / 2.0;   // where a hex-range bar starts
        w.grid().fillData(ctx.image, StartAddr, Bufsize, [&ctx, &value](double by) {
            value += by;
            setProgressValue(ctx, value);
        });
    }
    w.Grid1().syncNow();
}

void DisplayGridFF(AppContext &ctx, int32_t StartAddr, int32_t Bufsize)
{
    EEPFrm &w = eepFrm(ctx);
    w.grid().fillFF(ctx.image, StartAddr, Bufsize);
    w.Grid1().syncNow();
}

void mnuMemBuf_Click(AppContext &ctx)
{
    const BoardCommand command(ctx);
    if (!command.started())
        return;
    const TerminalOff off(ctx);
    if (ctx.settings.AutoReadMem != 0) {
        const BusyWork work(ctx);
        ReadExEEPROM(ctx);
        ctx.dialog.GridMode = 2;
    }
    ShowMemBuffer(ctx);
}

void ShowMemBuffer(AppContext &ctx)
{
    // The window owns the link while it is open: the terminal comes on
    // again as it closes.
    const TerminalOff off(ctx);
    // A read cut short by the main window's closing opens no window.
    if (ctx.shuttingDown)
        return;
    ImageState &image = ctx.image;
    DialogState &dialog = ctx.dialog;
    EEPFrm &w = eepFrm(ctx);
    dialog.ButtonCode = 0;

    int32_t MainBufCount = layOutGrid(ctx);
    if (dialog.GridMode == 0)
        DisplayGridFF(ctx, image.MainBufStart, countInImage(image, MainBufCount));
    else if (dialog.GridMode == 2)
        DisplayGridData(ctx, image.MainBufStart, countInImage(image, MainBufCount));
    w.showModeless();
    dialog.ButtonCode = 0;
    w.EraseButton().setEnabled(false);
    dialog.GridMode = 1;

    const auto clicked = [&dialog] { return Look{dialog.ButtonCode >= 1 && dialog.ButtonCode <= 6}; };
    for (;;) {
        // The main window's closing counts as Close.
        waitUntil(ctx, clicked, Deadline::none(), Stops().onShutdown());
        if (dialog.ButtonCode == 1 || ctx.shuttingDown)
            break;
        // One command at a time: the window takes no other meanwhile.
        std::optional<WindowCommand> command;
        if (dialog.ButtonCode >= 2 && dialog.ButtonCode <= 6)
            command.emplace(ctx);
        if (dialog.ButtonCode == 2) {
            // A read that stopped during its blocks counts too: the grid
            // shows what came and the image's earlier bytes for the rest.
            if (ReadRange(ctx) == 0 && !ctx.shuttingDown) {
                w.hide();
                image.MainBufStart = image.RangeStart;
                image.MainBufEnd = image.RangeEnd;
                MainBufCount = layOutGrid(ctx);
                DisplayGridData(ctx, image.MainBufStart, countInImage(image, MainBufCount));
                w.showModeless();
            }
            dialog.ButtonCode = 0;
        }
        if (dialog.ButtonCode == 3) {
            if (image.MainBufStart > 0)
                FillBuffer(image, 0, image.MainBufStart - 1, 0xFF);
            if (image.MainBufEnd < 0xFFFF)
                FillBuffer(image, image.MainBufEnd + 1, 0xFFFF, 0xFF);
            WriteExEEPROM(ctx);
            dialog.ButtonCode = 0;
        }
        if (dialog.ButtonCode == 4)
            dialog.ButtonCode = 0;
        if (dialog.ButtonCode == 5) {
            w.hide();
            const auto before = image.MemBuffer;
            const int32_t shownStart = image.MainBufStart;
            const int32_t shownEnd = image.MainBufEnd;
            // A file that stopped partway has loaded the lines before: shown
            // too, so the grid never differs from the image; one that loaded
            // nothing leaves the range shown as it was.
            if (ReadS19File(ctx) == 0 || image.MemBuffer != before) {
                MainBufCount = layOutGrid(ctx);
                DisplayGridData(ctx, image.MainBufStart, countInImage(image, MainBufCount));
            } else {
                image.MainBufStart = shownStart;
                image.MainBufEnd = shownEnd;
            }
            w.showModeless();
            dialog.ButtonCode = 0;
        }
        if (dialog.ButtonCode == 6) {
            WriteS19File(ctx, image.MainBufStart, image.MainBufEnd);
            dialog.ButtonCode = 0;
        }
    }
    closeWindow(ctx, w);
}

uint8_t ReadRange(AppContext &ctx)
{
    uint8_t result = 0;
    Rangfrm1 &dialogWindow = rangfrm1(ctx);
    dialogWindow.UpdateReadStart();
    dialogWindow.UpdateReadEnd();
    ctx.dialog.ButtonCode = 0;
    // Close would count as the dialog's OK and Read as its Cancel, as both
    // store into one ButtonCode: the window is blocked while the dialog is up.
    const WindowCommand block(ctx);
    dialogWindow.show();
    dialogWindow.raise();
    dialogWindow.activateWindow();
    const auto answered = [&ctx] { return Look{ctx.dialog.ButtonCode == 1 || ctx.dialog.ButtonCode == 2}; };
    waitUntil(ctx, answered, Deadline::none(), Stops().onShutdown());
    // The main window's closing counts as Cancel, whatever the closing of
    // the other windows stored.
    dialogWindow.hide();
    if (ctx.dialog.ButtonCode == 2 || ctx.shuttingDown)
        result = 1;
    else if (ReadExEEPROM(ctx) != 0)
        result = 1;
    ctx.dialog.ButtonCode = 0;
    return result;
}

void mnuRead_Click(AppContext &ctx)
{
    const BoardCommand command(ctx);
    if (!command.started())
        return;
    const TerminalOff off(ctx);
    if (ReadRange(ctx) != 1) {
        ctx.image.MainBufStart = ctx.image.RangeStart;
        ctx.image.MainBufEnd = ctx.image.RangeEnd;
        ctx.dialog.GridMode = 2;
        ShowMemBuffer(ctx);
    }
}

} // namespace holvar
