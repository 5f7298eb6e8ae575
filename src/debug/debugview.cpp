/*
 * Decodes and formats what the session has read, holding no state of its own. Memory comes in
 * through a BytePeek that may have no value for an address, and a result that would rest on an
 * unread byte is cut short or left empty. decode() wraps the disassembler for that purpose;
 * landsOn() and disassemblyRows() build the listing on it. The rest are small conversions between
 * raw values and text.
 */
#include "debug/debugview.h"

#include "disasm.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace holvar {

namespace {

// The A and E parts' block; BPROT is the E parts' only (reserved on an A).
constexpr BlockRegister kBlock[] = {
    {0x00, "PORTA", 1},  {0x02, "PIOC", 1},   {0x03, "PORTC", 1},  {0x04, "PORTB", 1},  {0x05, "PORTCL", 1},
    {0x07, "DDRC", 1},   {0x08, "PORTD", 1},  {0x09, "DDRD", 1},   {0x0A, "PORTE", 1},  {0x0B, "CFORC", 1},
    {0x0C, "OC1M", 1},   {0x0D, "OC1D", 1},   {0x0E, "TCNT", 2},   {0x10, "TIC1", 2},   {0x12, "TIC2", 2},
    {0x14, "TIC3", 2},   {0x16, "TOC1", 2},   {0x18, "TOC2", 2},   {0x1A, "TOC3", 2},   {0x1C, "TOC4", 2},
    {0x1E, "TOC5", 2},   {0x20, "TCTL1", 1},  {0x21, "TCTL2", 1},  {0x22, "TMSK1", 1},  {0x23, "TFLG1", 1},
    {0x24, "TMSK2", 1},  {0x25, "TFLG2", 1},  {0x26, "PACTL", 1},  {0x27, "PACNT", 1},  {0x28, "SPCR", 1},
    {0x29, "SPSR", 1},   {0x2A, "SPDR", 1},   {0x2B, "BAUD", 1},   {0x2C, "SCCR1", 1},  {0x2D, "SCCR2", 1},
    {0x2E, "SCSR", 1},   {0x2F, "SCDR", 1},   {0x30, "ADCTL", 1},  {0x31, "ADR1", 1},   {0x32, "ADR2", 1},
    {0x33, "ADR3", 1},   {0x34, "ADR4", 1},   {0x35, "BPROT", 1},  {0x39, "OPTION", 1}, {0x3A, "COPRST", 1},
    {0x3B, "PPROG", 1},  {0x3C, "HPRIO", 1},  {0x3D, "INIT", 1},   {0x3E, "TEST1", 1},  {0x3F, "CONFIG", 1},
};

struct Decoded {
    vb::Disassembly d;
    bool complete = true; // every byte it took was read
};

// The disassembler wants a plain byte, so an unread one is passed as 0 and `complete` drops to
// false. Callers must check `complete` before they use the text or length.
Decoded decode(const BytePeek &peek, quint16 at)
{
    Decoded r;
    r.d = vb::disassemble(
        [&](uint16_t a) {
            const auto b = peek(a);
            r.complete = r.complete && b.has_value();
            return b.value_or(0);
        },
        at);
    return r;
}

// Whether decoding from `from` meets `pc` on an instruction's first byte.
bool landsOn(const BytePeek &peek, quint16 from, quint16 pc)
{
    quint16 a = from;
    while (a != pc) {
        const Decoded i = decode(peek, a);
        // An instruction longer than the distance left would swallow `pc` as an operand. From 8003
        // to 8005 a 2-byte instruction lands, a 3-byte one does not.
        if (!i.complete || quint16(pc - a) < quint16(i.d.length))
            return false;
        a = quint16(a + i.d.length);
    }
    return true;
}

} // namespace

std::span<const BlockRegister> registerBlock() { return kBlock; }

QList<DisasmRow> disassemblyRows(const BytePeek &peek, const LineMap &map, quint16 pc, int before, int count)
{
    quint16 start = pc;
    // Tries the farthest address first, so the first hit gives the most context. For a small `pc`
    // the subtraction wraps (0010 - 32 is FFF0), and `a < pc` rejects that.
    for (int back = before; back > 0; --back) {
        const quint16 a = quint16(pc - back);
        if (a < pc && map.startsLine(a) && landsOn(peek, a, pc)) {
            start = a;
            break;
        }
    }
    QList<DisasmRow> rows;
    quint16 a = start;
    for (int n = 0; n < count; ++n) {
        const Decoded i = decode(peek, a);
        if (!i.complete)
            break;
        DisasmRow row;
        row.address = a;
        // The dereference relies on `complete`, checked above.
        for (int k = 0; k < i.d.length; ++k)
            row.bytes.append(char(*peek(quint16(a + k))));
        row.text = QString::fromStdString(i.d.text);
        row.source = map.lineAt(a);
        rows.append(row);
        // Tested in 32 bits, since the 16-bit sum would wrap: FFFE plus 2 bytes is 10000, so the
        // listing ends instead of going on at 0000.
        if (quint32(a) + quint32(i.d.length) > 0xFFFF)
            break; // the top of memory
        a = quint16(a + i.d.length);
    }
    return rows;
}

QString branchText(const BytePeek &peek, const CpuRegisters &r)
{
    bool complete = true;
    const auto taken = vb::branchTaken(
        [&](uint16_t a) {
            const auto b = peek(a);
            complete = complete && b.has_value();
            return b.value_or(0);
        },
        r.pc, r.ccr, r.x, r.y);
    // `complete` covers every address branchTaken asked for, so an answer worked out from a
    // substituted 0 is dropped.
    if (!taken || !complete)
        return {};
    return *taken ? QStringLiteral("Branch will be taken") : QStringLiteral("Branch will not be taken");
}

QList<bool> ccrBits(quint8 ccr)
{
    QList<bool> bits;
    for (int bit = 7; bit >= 0; --bit)
        bits.append((ccr >> bit) & 1);
    return bits;
}

QString debugStatusText(DebugSession::State state, const StopEvent &stop, quint16 pc,
                        const std::optional<SourceLine> &line)
{
    switch (state) {
    case DebugSession::State::Detached:
        return QStringLiteral("Not attached");
    case DebugSession::State::Attaching:
        return QStringLiteral("Attaching...");
    case DebugSession::State::Running:
        return QStringLiteral("Running");
    case DebugSession::State::Halted:
        break;
    }
    QString text = QStringLiteral("Halted: %1 at $%2").arg(stop.text(), hexText(pc, 4));
    if (line)
        text += QStringLiteral(" (%1:%2)").arg(QFileInfo(line->file).fileName()).arg(line->line);
    return text;
}

int ramSizeFromStatus(const QString &status)
{
    // The key must open the text or follow a space, so a longer key ending in "chip" does not
    // match. Without a match the capture is empty and the default size results.
    static const QRegularExpression kChip(QStringLiteral("(?:^| )chip=(\\w+)"));
    const QString chip = kChip.match(status).captured(1);
    return chip == QLatin1String("e1") || chip == QLatin1String("e9") ? 512 : kDefaultRamSize;
}

// `digits` is a minimum width: 0x2A with 4 gives "002A", while a wider value is not cut.
QString hexText(unsigned value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

std::optional<quint16> parseAddress(const QString &text)
{
    QString t = text.trimmed();
    if (t.startsWith(QLatin1Char('$')))
        t.remove(0, 1);
    // Checked after the $ is gone, so a lone "$" is refused, and four digits at most keep the
    // value within 16 bits.
    if (t.isEmpty() || t.size() > 4)
        return std::nullopt;
    bool ok = false;
    const uint v = t.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return quint16(v);
}

} // namespace holvar
