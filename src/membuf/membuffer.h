#pragma once
// The memory buffer window's commands: Tools > Memory Buffer, Tools > Read
// Code Memory, and the loop that serves the window's buttons. Each returns
// when the user closes what it opened.

#include <cstdint>

namespace holvar {

struct AppContext;

// The grid from MemBuffer with the progress window; the erased view.
void DisplayGridData(AppContext &ctx, int32_t StartAddr, int32_t Bufsize);
void DisplayGridFF(AppContext &ctx, int32_t StartAddr, int32_t Bufsize);

// Tools > Memory Buffer and the Mem Buffer button.
void mnuMemBuf_Click(AppContext &ctx);
// Opens the window on MainBufStart..MainBufEnd and serves its buttons.
void ShowMemBuffer(AppContext &ctx);

// The range dialog and the read. 0: a range was chosen and read (the read
// may have ended early, having said so); 1: cancelled or the download failed.
uint8_t ReadRange(AppContext &ctx);
// Tools > Read Code Memory and the Read button.
void mnuRead_Click(AppContext &ctx);

} // namespace holvar
