#pragma once
// What a board operation or a link primitive came to: done, or which kind
// of failure, with the message the user is shown for it. The message is
// shown where it arises, in the order of events it always had (tell()); the
// value goes on up, so that a caller decides by the kind and never by the
// words (holvar-cli maps kinds to exit statuses in one table).
//
//     if (const BoardResult r = link.takeByte(); !r.ok())
//         return r;   // its time-out message has been shown

#include "platform/platform.h"

#include <QString>
#include <cstdint>

namespace holvar {

struct AppContext;

struct BoardResult {
    enum class Kind {
        Done,
        NoAnswer,      // the board did not answer in time
        LineLost,      // the port went away, holds its output or refused a write
        Cancelled,     // Cancel (or an interrupt), silently
        Declined,      // the reset prompt answered Cancel
        Refused,       // the board or the chip said no: a checksum, a byte or page that did not take, hidden code
        WrongEcho,     // the board echoed another byte than the one sent
        FileError,     // a file could not be opened or read
        PortMissing,   // the port could not be opened
    };

    Kind kind = Kind::Done;
    // The message as the user sees it; empty for a silent end (Cancel).
    QString text;
    // Critical: an "ERROR" box; otherwise a box with the program's title.
    MsgIcon icon = MsgIcon::Critical;
    // Where it happened, when an address says it; -1 otherwise.
    int32_t address = -1;

    bool ok() const { return kind == Kind::Done; }
    // The result byte of the procedures that keep one: 0 done, 1 not.
    uint8_t code() const { return ok() ? 0 : 1; }

    static BoardResult done() { return {}; }
    static BoardResult failed(Kind kind, const QString &text = {}, MsgIcon icon = MsgIcon::Critical)
    {
        return {kind, text, icon};
    }
};

// The message box for `result`, if it has a message; nothing else happens.
void show(AppContext &ctx, const BoardResult &result);
// Shows `result` and hands it on: where a failure arises.
BoardResult tell(AppContext &ctx, BoardResult result);

} // namespace holvar
