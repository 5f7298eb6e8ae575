#pragma once
// What the Debug Board window shows, worked out without a widget: the
// register block's names, the disassembly's rows around PC, the CCR's bits
// and the status line. The window only puts these into its views.
//
//     const auto rows = disassemblyRows(peek, session.lineMap(), pc);
//     rows[i].address, rows[i].bytes, rows[i].text, rows[i].source

#include "debug/debugsession.h"
#include "debug/linemap.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <span>

namespace holvar {

// One register of the 64-byte block, by its offset from the block's base.
struct BlockRegister {
    quint8 offset;
    const char *name;
    quint8 size; // 2: a 16-bit register, high byte first
};
// The block's registers in address order; reserved bytes have none.
std::span<const BlockRegister> registerBlock();
inline constexpr quint16 kRegisterBase = 0x1000; // where reset puts the block
inline constexpr int kRegisterBlockSize = 64;
// The chip's RAM from 0000 when the program does not know the chip: the
// A parts' 256 bytes (an E part's first 256 of its 512).
inline constexpr int kDefaultRamSize = 256;
// The RAM of the chip a virtual board's `status` line names ("status
// chip=e9 ..."): 512 bytes on the E1 and E9, else the default.
int ramSizeFromStatus(const QString &status);

// A byte as the session last read it; nothing for one not read yet.
using BytePeek = std::function<std::optional<quint8>(quint16)>;

struct DisasmRow {
    quint16 address = 0;
    QByteArray bytes;
    QString text;                     // "cmpa #0x61"
    std::optional<SourceLine> source; // the line whose code holds it
};

// The listing from some bytes before `pc` to well after it. It starts at
// the lowest instruction the line map knows (within `before` bytes) from
// which decoding lands on `pc`, else at `pc` itself: decoding backwards
// cannot tell code from operands. It ends after `count` rows, or at the
// first byte not read.
QList<DisasmRow> disassemblyRows(const BytePeek &peek, const LineMap &map, quint16 pc, int before = 32,
                                 int count = 40);

// "Branch will be taken" / "Branch will not be taken" for a conditional
// branch at PC; empty for any other instruction or when its bytes are not
// all read.
QString branchText(const BytePeek &peek, const CpuRegisters &r);

// The CCR's eight bits, S first, as 0 and 1.
QList<bool> ccrBits(quint8 ccr);
inline const char *const kCcrNames[] = {"S", "X", "H", "I", "N", "Z", "V", "C"};

// The window's status line: "Running", "Halted: Breakpoint at $8029
// (echo.asm:32)", "Not attached".
QString debugStatusText(DebugSession::State state, const StopEvent &stop, quint16 pc,
                        const std::optional<SourceLine> &line);

// Upper-case hex of `digits` digits, as the program writes addresses and bytes.
QString hexText(unsigned value, int digits);
// A 1-4 digit hex address, with or without a leading $; nothing otherwise.
std::optional<quint16> parseAddress(const QString &text);

} // namespace holvar
