#pragma once
// The S-record file commands: choose the file, show progress, and hand the
// bytes to the text layers of image/srecord.h.

#include "state/appcontext.h"

#include <QString>
#include <cstdint>

namespace holvar {

struct S19LoadReport;

// Asks for a file (or takes fileName, when given) and loads its S1 records
// into the image, setting MainBufStart/MainBufEnd. 0: read to its end (or
// the line limit); 1: cancelled, unreadable, or stopped at a line that is
// no usable record. A load that stopped early, or met wrong checksums, is
// told in one message.
uint8_t ReadS19File(AppContext &ctx, const QString &fileName = {});

// What the user hears of a load: empty when there is nothing to say.
// fileName: the file's name without its folder.
QString loadReportText(const QString &fileName, const S19LoadReport &report);

// Asks for a file name and saves MemBuffer[StartWrite..EndWrite] as S123
// records and an end record; RangeStart/RangeEnd become the range written.
// An existing file is replaced only once the new one is complete.
void WriteS19File(AppContext &ctx, const int32_t &StartWrite, const int32_t &EndWrite);

} // namespace holvar
