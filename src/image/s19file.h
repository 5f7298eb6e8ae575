#pragma once
// The S-record file commands: choose the file, show progress, and hand the
// bytes to the text layers of image/srecord.h.

#include "platform/appcontext.h"

#include <cstdint>

namespace holvar {

// Asks for a file and loads its S1 records into the image, setting
// MainBufStart/MainBufEnd. 0: read to its end (or the line limit);
// 1: cancelled, unreadable, or stopped at a line that is no usable record.
uint8_t ReadS19File(AppContext &ctx);

// Asks for a file name and saves MemBuffer[StartWrite..EndWrite] as S123
// records and an end record; RangeStart/RangeEnd become the range written.
// An existing file is replaced only once the new one is complete.
void WriteS19File(AppContext &ctx, const int32_t &StartWrite, const int32_t &EndWrite);

} // namespace holvar
