#pragma once
// What the assembler script prints, as rows a list can show and a
// double-click can follow. The tools' lines it reads:
//
//     /w/echo.asm: Assembler messages:                      (a heading: dropped)
//     /w/echo.asm:31: Error: Garbage at end of instruction: `,y'.
//     m68hc11-ld: /tmp/.../program.o: in function `say':    (a heading: dropped)
//     /w/echo.asm:25: undefined reference to `putcc'
//     /w/echo.asm:25:(.text+0x18): relocation truncated to fit: ... against `putcc'
//
// The script assembles with line information, so the linker names the line
// that uses a symbol; the relocation it then cannot fill at that line says
// the same again and is dropped. The script's own progress lines are
// dropped; anything else (a tool missing, a region overflowed) is a row
// without a place.

#include <QList>
#include <QString>

namespace holvar {

struct BuildMessage {
    QString file;   // absolute; empty: the message names no file
    int line = 0;   // 1-based; 0: none
    QString text;   // as the tool says it after the place: "Error: ...", "undefined reference to `x'"
    friend bool operator==(const BuildMessage &, const BuildMessage &) = default;
};

// `output`: the script's lines; `folder`: what a relative file name is
// taken from (the source's folder, where the script runs).
QList<BuildMessage> parseBuildMessages(const QString &output, const QString &folder);

// How many of the rows are errors: all but the assembler's "Warning: ..."
// and a tool's "...: warning: ...".
int buildErrorCount(const QList<BuildMessage> &messages);

} // namespace holvar
