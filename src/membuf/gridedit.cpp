#include "membuf/gridedit.h"

#include "image/memimage.h"
#include "image/srecord.h"
#include "state/appcontext.h"

#include <algorithm>
#include <cstring>

namespace holvar {

namespace {

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x80 && NumberType(int16_t(u)) == 255 ? hexDigitValue(uint8_t(u)) : -1;
}

// Whitespace-separated groups of hex digits, each a whole number of bytes.
bool appendHexBytes(QStringView text, std::vector<uint8_t> &out)
{
    int pending = -1;   // high digit of a byte begun
    for (const QChar c : text) {
        if (c.isSpace()) {
            if (pending >= 0)
                return false;
            continue;
        }
        const int v = hexValue(c);
        if (v < 0)
            return false;
        if (pending < 0) {
            pending = v;
        } else {
            out.push_back(uint8_t(pending * 16 + v));
            pending = -1;
        }
    }
    return pending < 0;
}

// The data of the S1, S2 and S3 records in text, into runs, split by the
// file loader's reader. false: a line that is no whole record, or a bad
// checksum.
bool appendRecordRuns(QStringView text, std::vector<PasteRun> &runs)
{
    // Pasted records may come in lower case, with spaces around and between
    // their bytes.
    QByteArray lines;
    for (QStringView line : text.tokenize(u'\n', Qt::SkipEmptyParts))
        lines += line.toString().simplified().remove(u' ').toUpper().toLatin1() + '\n';
    SRecordReader reader(memorySource({lines.constData(), std::size_t(lines.size())}));
    while (!reader.atEnd()) {
        if (reader.ReadSRecord() != 0)
            return false;
        // The line is its fields and no more: none missing, nothing after
        // the checksum.
        const int count = reader.recordByte(0);
        if (!reader.checksumMatches() || reader.RecordLineLength != 4 + 2 * std::size_t(count))
            return false;
        if (reader.RecordType < 1 || reader.RecordType > 3)
            continue;   // header, count and end records hold no bytes
        const int addressBytes = recordAddressBytes(reader.RecordType);
        if (count < addressBytes + 1)
            return false;
        // A 24- or 32-bit address above FFFF is kept as 10000: outside the image.
        int64_t address = 0;
        for (int k = 1; k <= addressBytes; ++k)
            address = address * 256 + reader.recordByte(k);
        PasteRun run;
        run.address = int32_t(std::min<int64_t>(address, 0x10000));
        for (int k = addressBytes + 1; k < count; ++k)
            run.bytes.push_back(reader.recordByte(k));
        if (!run.bytes.empty())
            runs.push_back(std::move(run));
    }
    // Text past the reader's bounds is no whole paste.
    return reader.bound() == Bound::None;
}

QString binary(uint8_t b)
{
    QString s;
    for (int bit = 7; bit >= 0; --bit) {
        s += (b >> bit) & 1 ? QLatin1Char('1') : QLatin1Char('0');
        if (bit == 4)
            s += QLatin1Char(' ');
    }
    return s;
}

} // namespace

std::vector<uint8_t> parseFindPattern(QStringView text)
{
    const QStringView t = text.trimmed();
    std::vector<uint8_t> bytes;
    if (t.startsWith(u'"')) {
        if (t.size() < 3 || !t.endsWith(u'"'))
            return {};
        for (const QChar c : t.mid(1, t.size() - 2)) {
            if (c.unicode() > 0xFF)
                return {};   // the image holds bytes; such a character has none
            bytes.push_back(uint8_t(c.unicode()));
        }
        return bytes;
    }
    if (!appendHexBytes(t, bytes))
        return {};
    return bytes;
}

int64_t findBytes(std::span<const uint8_t> hay, std::span<const uint8_t> pattern, int64_t from, bool forward)
{
    const int64_t n = int64_t(hay.size());
    const int64_t m = int64_t(pattern.size());
    if (m == 0 || m > n)
        return -1;
    const int64_t lastStart = n - m;
    if (forward) {
        for (int64_t i = std::max<int64_t>(from, 0); i <= lastStart;) {
            const void *hit = std::memchr(hay.data() + i, pattern[0], size_t(lastStart - i + 1));
            if (!hit)
                return -1;
            i = static_cast<const uint8_t *>(hit) - hay.data();
            if (std::memcmp(hay.data() + i, pattern.data(), size_t(m)) == 0)
                return i;
            ++i;
        }
        return -1;
    }
    for (int64_t i = std::min(from, lastStart); i >= 0; --i)
        if (hay[size_t(i)] == pattern[0] && std::memcmp(hay.data() + i, pattern.data(), size_t(m)) == 0)
            return i;
    return -1;
}

PasteText parsePasteText(QStringView text)
{
    PasteText out;
    const QStringView t = text.trimmed();
    if (t.startsWith(u'S') || t.startsWith(u's')) {
        if (!appendRecordRuns(t, out.runs))
            return {};
        out.ok = true;
        return out;
    }
    PasteRun run;
    if (!appendHexBytes(t, run.bytes))
        return {};
    if (!run.bytes.empty())
        out.runs.push_back(std::move(run));
    out.ok = true;
    return out;
}

QString hexLines(std::span<const uint8_t> bytes)
{
    QString out;
    out.reserve(qsizetype(bytes.size()) * 3);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            out += i % 16 == 0 ? QLatin1Char('\n') : QLatin1Char(' ');
        out += HexString(2, bytes[i]);
    }
    return out;
}

std::string srecordLines(const ImageState &image, int32_t first, int32_t last)
{
    std::string out;
    first = std::max(first, 0);
    last = std::min(last, 0xFFFF);
    for (int32_t a = first; a <= last; a += 32) {
        const int32_t n = std::min(32, last - a + 1);
        appendSRecord(out, 1, uint16_t(a), std::span<const uint8_t>(image.MemBuffer.data() + a, size_t(n)));
    }
    out += kS19EndRecord;
    out += "\r\n";
    return out;
}

void EditSteps::push(int32_t address, std::span<const uint8_t> was, std::span<const uint8_t> now)
{
    m_steps.resize(m_done);
    m_pool.resize(m_steps.empty() ? 0 : m_steps.back().offset + 2 * m_steps.back().size);
    m_steps.push_back({address, uint32_t(was.size()), uint32_t(m_pool.size())});
    m_pool.insert(m_pool.end(), was.begin(), was.end());
    m_pool.insert(m_pool.end(), now.begin(), now.end());
    m_done = m_steps.size();
}

const EditSteps::Step *EditSteps::top() const
{
    return m_done == m_steps.size() && m_done > 0 ? &m_steps[m_done - 1] : nullptr;
}

void EditSteps::amendTop(uint8_t now)
{
    const Step &last = m_steps[m_done - 1];
    m_pool[last.offset + 1] = now;
    if (m_pool[last.offset] == now) {
        m_pool.resize(last.offset);
        m_steps.pop_back();
        --m_done;
    }
}

const EditSteps::Step *EditSteps::undo()
{
    return canUndo() ? &m_steps[--m_done] : nullptr;
}

const EditSteps::Step *EditSteps::redo()
{
    return canRedo() ? &m_steps[m_done++] : nullptr;
}

void EditSteps::clear()
{
    m_steps.clear();
    m_pool.clear();
    m_done = 0;
}

std::size_t EditSteps::bytes() const
{
    return m_steps.capacity() * sizeof(Step) + m_pool.capacity();
}

GridEdit::GridEdit(MemGrid &grid) : m_grid(grid)
{
    // A Read, Read File or Erase refills the grid: the old steps and marks
    // no longer describe what it shows.
    m_grid.onFilled = [this] {
        clearHistory();
        m_marks.clear();
    };
}

GridEdit::Span GridEdit::shown(const ImageState &image) const
{
    const int32_t first = image.MainBufStart;
    const int32_t rows = m_grid.Grid1.Rows() - 1;
    if (first < 0 || first > 0xFFFF || rows < 1)
        return {};
    return {first, std::min(first + 16 * rows - 1, 0xFFFF)};
}

int32_t GridEdit::addressAt(const ImageState &image, int row, int col) const
{
    const int k = GridModel::byteOffset(col);
    const int32_t address = row >= 1 && k >= 0 ? image.MainBufStart + 16 * (row - 1) + k : -1;
    const Span s = shown(image);
    return address >= s.first && address <= s.last ? address : -1;
}

int32_t GridEdit::currentAddress(const ImageState &image) const
{
    int col = m_grid.Grid1.Col();
    // The typing rule moves off these columns to the next before a digit.
    if (col == kSeparator || col == kSpacer)
        ++col;
    return addressAt(image, m_grid.Grid1.Row(), col);
}

bool GridEdit::goTo(const ImageState &image, int32_t address)
{
    const Span s = shown(image);
    if (address < s.first || address > s.last)
        return false;
    const auto [row, col] = GridModel::hexCell(image.MainBufStart, address);
    m_grid.Grid1.setCurrent(row, col);
    // The corner too, which a move within the row would keep.
    m_grid.Grid1.setRowSel(row);
    m_grid.Grid1.setColSel(col);
    return true;
}

GridEdit::Span GridEdit::selection(const ImageState &image) const
{
    const HexGrid &g = m_grid.Grid1;
    const int32_t at = currentAddress(image);
    if (at < 0)
        return {};
    int32_t corner = addressAt(image, g.RowSel(), g.ColSel());
    if (corner < 0)
        corner = at;
    return {std::min(at, corner), std::max(at, corner)};
}

void GridEdit::select(const ImageState &image, int32_t first, int32_t last)
{
    if (!goTo(image, first))
        return;
    const Span s = shown(image);
    const auto [row, col] = GridModel::hexCell(image.MainBufStart, std::clamp(last, first, s.last));
    m_grid.Grid1.setRowSel(row);
    m_grid.Grid1.setColSel(col);
}

GridEdit::Found GridEdit::find(const ImageState &image, std::span<const uint8_t> pattern, bool forward)
{
    const Span s = shown(image);
    if (s.empty() || pattern.empty())
        return Found::No;
    const std::span<const uint8_t> hay(image.MemBuffer.data() + s.first, size_t(s.size()));
    const int32_t at = currentAddress(image);
    const int64_t m = int64_t(pattern.size());
    int64_t from;
    if (at < 0)
        from = forward ? 0 : int64_t(hay.size()) - m;
    else
        from = forward ? at - s.first + 1 : at - s.first - 1;
    Found how = Found::Yes;
    int64_t hit = from >= 0 ? findBytes(hay, pattern, from, forward) : -1;
    if (hit < 0) {
        hit = findBytes(hay, pattern, forward ? 0 : int64_t(hay.size()) - m, forward);
        how = Found::Wrapped;
    }
    if (hit < 0)
        return Found::No;
    select(image, s.first + int32_t(hit), s.first + int32_t(hit + m - 1));
    return how;
}

QString GridEdit::copyHex(const ImageState &image) const
{
    const Span sel = selection(image);
    if (sel.empty())
        return {};
    return hexLines(std::span<const uint8_t>(image.MemBuffer.data() + sel.first, size_t(sel.size())));
}

std::string GridEdit::copySRecords(const ImageState &image) const
{
    const Span sel = selection(image);
    if (sel.empty())
        return {};
    return srecordLines(image, sel.first, sel.last);
}

GridEdit::Pasted GridEdit::paste(ImageState &image, QStringView text)
{
    const PasteText parsed = parsePasteText(text);
    if (!parsed.ok)
        return Pasted::NotHex;
    if (parsed.runs.empty())
        return Pasted::Nothing;
    const Span s = shown(image);
    const int32_t at = currentAddress(image);
    int32_t first = 0x10000, last = -1;
    for (const PasteRun &run : parsed.runs) {
        const int32_t start = run.address >= 0 ? run.address : at;
        const int32_t end = start + int32_t(run.bytes.size()) - 1;
        if (start < 0 || start < s.first || end > s.last)
            return Pasted::Outside;
        first = std::min(first, start);
        last = std::max(last, end);
    }
    const auto *image0 = image.MemBuffer.data();
    const std::vector<uint8_t> was(image0 + first, image0 + last + 1);
    for (const PasteRun &run : parsed.runs)
        m_grid.model().setBytes(image, run.address >= 0 ? run.address : at, run.bytes);
    const std::vector<uint8_t> now(image0 + first, image0 + last + 1);
    m_history.push(first, was, now);
    m_open = false;
    // The next digit starts a cell afresh, even the one it was typed into.
    m_grid.DigitCount = 0;
    select(image, first, last);
    return Pasted::Done;
}

void GridEdit::keyPress(ImageState &image, DialogState &dialog, int16_t KeyAscii)
{
    const bool digit = NumberType(KeyAscii) == 255;
    const HexGrid &g = m_grid.Grid1;
    int col = g.Col();
    if (col == kSeparator || col == kSpacer)
        ++col;
    const int32_t address = digit ? GridModel::hexAddress(image.MainBufStart, g.Row(), col) : -1;
    const bool inImage = address >= 0 && address <= 0xFFFF;
    const uint8_t second = m_grid.DigitCount;
    const uint8_t was = inImage ? image.MemBuffer[size_t(address)] : 0;
    m_grid.Grid1_KeyPress(image, dialog, KeyAscii);
    if (!inImage) {
        m_open = false;
        return;
    }
    const uint8_t now = image.MemBuffer[size_t(address)];
    const EditSteps::Step *top = m_history.top();
    if (second == 1 && m_open && top && top->address == address && top->size == 1) {
        // The second digit of the cell: the same step, its new value (back
        // where it was: no step at all).
        m_history.amendTop(now);
        m_open = false;
        return;
    }
    if (was != now) {
        const uint8_t a[1] = {was}, b[1] = {now};
        m_history.push(address, a, b);
    }
    m_open = was != now && second == 0;
}

bool GridEdit::apply(ImageState &image, const EditSteps::Step *step, bool forward)
{
    if (!step)
        return false;
    m_open = false;
    const auto was = m_history.before(*step);
    const auto now = m_history.after(*step);
    const auto to = forward ? now : was;
    const Span s = shown(image);
    // A refill since would have cleared the history; a range shown that
    // moved (another window's fill) must still not be written outside.
    if (step->address < s.first || step->address + int32_t(step->size) - 1 > s.last)
        return true;
    for (uint32_t i = 0; i < step->size; ++i)
        if (was[i] != now[i])
            m_grid.model().setByte(image, step->address + int32_t(i), to[i]);
    m_grid.DigitCount = 0;
    select(image, step->address, step->address + int32_t(step->size) - 1);
    return true;
}

bool GridEdit::undo(ImageState &image)
{
    return apply(image, m_history.undo(), false);
}

bool GridEdit::redo(ImageState &image)
{
    return apply(image, m_history.redo(), true);
}

void GridEdit::clearHistory()
{
    m_history.clear();
    m_open = false;
}

std::size_t GridEdit::historyBytes() const
{
    return m_history.bytes();
}

bool GridEdit::isMarked(int32_t address) const
{
    return std::binary_search(m_marks.begin(), m_marks.end(), address);
}

bool GridEdit::nextMark(const ImageState &image, bool forward)
{
    if (m_marks.empty())
        return false;
    const int32_t at = currentAddress(image);
    int32_t target;
    if (forward) {
        const auto it = std::upper_bound(m_marks.begin(), m_marks.end(), at);
        target = it != m_marks.end() ? *it : m_marks.front();
    } else {
        const auto it = std::lower_bound(m_marks.begin(), m_marks.end(), at < 0 ? 0x10000 : at);
        target = it != m_marks.begin() ? *(it - 1) : m_marks.back();
    }
    select(image, target, target);
    return true;
}

QString GridEdit::statusLine(const ImageState &image) const
{
    const int32_t at = currentAddress(image);
    if (at < 0)
        return {};
    const uint8_t b = image.MemBuffer[size_t(at)];
    const QString ch = b >= 0x20 && b <= 0x7E ? QStringLiteral("'%1'").arg(QChar(b)) : QStringLiteral("none");
    QString text = QStringLiteral("%1   Hex %2   Dec %3   Bin %4   Char %5")
                       .arg(HexString(4, at), HexString(2, b))
                       .arg(b)
                       .arg(binary(b), ch);
    const Span sel = selection(image);
    if (sel.size() == 1)
        text += QStringLiteral("   Selected 1 byte");
    else
        text += QStringLiteral("   Selected %1 bytes, %2-%3")
                    .arg(sel.size())
                    .arg(HexString(4, sel.first), HexString(4, sel.last));
    return text;
}

} // namespace holvar
