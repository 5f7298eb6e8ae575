#include "image/srecord.h"

#include "image/memimage.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace holvar {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr int kMaxDataBytes = 0xFF - 3;
static_assert(SRecordReader::kKeptLineChars >= 8 + 2 * kMaxDataBytes + 2);

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

} // namespace

ByteSource memorySource(std::string_view text)
{
    return [text, at = std::size_t(0)](char *dst, std::size_t max) mutable {
        const std::size_t n = std::min(max, text.size() - at);
        std::memcpy(dst, text.data() + at, n);
        at += n;
        return n;
    };
}

SRecordReader::SRecordReader(ByteSource source, int64_t fileLimit, int64_t lineLimit)
    : m_source(std::move(source)), m_fileLimit(fileLimit), m_lineLimit(lineLimit)
{
    m_buffer.resize(kChunk);
    RecordLine.reserve(kKeptLineChars);
}

bool SRecordReader::refill()
{
    if (m_pos < m_end)
        return true;
    m_pos = m_end = 0;
    if (m_exhausted || !m_source)
        return false;
    // One byte past the limit tells an input that goes on.
    const auto want = std::size_t(std::min<int64_t>(int64_t(m_buffer.size()), m_fileLimit + 1 - m_taken));
    const std::size_t got = m_source(m_buffer.data(), want);
    if (got == 0 || got > want) {
        m_exhausted = true;
        return false;
    }
    m_taken += int64_t(got);
    if (m_taken > m_fileLimit)
        return stopAt(Bound::File);
    m_end = got;
    return true;
}

bool SRecordReader::stopAt(Bound bound)
{
    m_bound = bound;
    m_exhausted = true;
    m_pos = m_end = 0;
    return false;
}

bool SRecordReader::atEnd()
{
    return !refill();
}

void SRecordReader::readLine()
{
    RecordLine.clear();
    RecordLineLength = 0;
    while (refill()) {
        const char *begin = m_buffer.data() + m_pos;
        const char *end = m_buffer.data() + m_end;
        const char *stop = std::find_if(begin, end, isLineEnd);
        const std::size_t n = std::size_t(stop - begin);
        const std::size_t room = kKeptLineChars - RecordLine.size();
        RecordLine.append(begin, std::min(n, room));
        RecordLineLength += n;
        m_pos += n;
        if (int64_t(RecordLineLength) > m_lineLimit) {
            stopAt(Bound::Line);
            return;
        }
        if (stop == end)
            continue;   // the line goes on in the next chunk
        ++m_pos;
        // CR LF is one line end, also when the LF starts the next chunk.
        if (*stop == '\r' && refill() && m_buffer[m_pos] == '\n')
            ++m_pos;
        return;
    }
}

int32_t SRecordReader::field(std::size_t NDX, uint8_t nbytes) const
{
    const int digits = hexDigitCount(qsizetype(RecordLineLength), nbytes);
    int32_t value = 0;
    for (int i = 0; i < digits; ++i) {
        const std::size_t pos = NDX + std::size_t(i);
        const uint8_t c = pos < RecordLine.size() ? uint8_t(RecordLine[pos]) : 0;
        value = value * 16 + hexDigitValue(c);
    }
    return value;
}

uint8_t SRecordReader::dataByte(int j) const
{
    return uint8_t(field(8 + 2 * std::size_t(j), 1));
}

uint8_t SRecordReader::recordByte(int k) const
{
    return uint8_t(field(2 + 2 * std::size_t(k), 1));
}

int recordAddressBytes(uint8_t type)
{
    return type == 2 || type == 8 ? 3 : type == 3 || type == 7 ? 4 : 2;
}

bool SRecordReader::checksumMatches() const
{
    const int32_t count = field(2, 1);
    const std::size_t digitsEnd = 2 + 2 * (std::size_t(count) + 1);
    if (RecordLine.size() < digitsEnd)
        return false;
    for (std::size_t i = 2; i < digitsEnd; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(RecordLine[i])))
            return false;
    int sum = 0;
    for (std::size_t pos = 2; pos < digitsEnd; pos += 2)
        sum += field(pos, 1);
    return (sum & 0xFF) == 0xFF;
}

int16_t SRecordReader::ReadSRecord()
{
    ++m_lineNumber;
    readLine();
    while (RecordLineLength == 0) {
        // A run of line ends is a run of empty lines: skip it in one go.
        char previous = '\0';
        while (refill()) {
            const char *begin = m_buffer.data() + m_pos;
            const char *end = m_buffer.data() + m_end;
            const char *other = std::find_if_not(begin, end, isLineEnd);
            for (const char *c = begin; c != other; ++c) {
                if (!(*c == '\n' && previous == '\r'))
                    ++m_lineNumber;   // each line end but the LF of a CR LF is an empty line
                previous = *c;
            }
            m_pos += std::size_t(other - begin);
            if (other != end)
                break;
        }
        if (atEnd())
            return 1;
        ++m_lineNumber;
        readLine();
    }
    if (RecordLine[0] != 'S' || RecordLineLength < 2 || RecordLine[1] < '0' || RecordLine[1] > '9')
        return 1;
    const int32_t count = field(2, 1);
    if (count < 3)
        return 1;
    RecordType = uint8_t(RecordLine[1] - '0');
    RecordCount = uint8_t(count - 3);
    RecordAddress = field(4, 2);
    return 0;
}

uint8_t loadS19Records(ImageState &image, SRecordReader &reader, const ProgressSink &progress,
                       S19LoadReport *report, AddressSet *written)
{
    int32_t lowest = 0xFFFF;
    int32_t highest = 0;
    uint8_t result = 0;
    double position = 0;
    S19LoadReport unused;
    S19LoadReport &r = report ? *report : unused;

    // Data that would run past 0xFFFF is refused whole.
    const auto fits = [&] { return reader.RecordAddress + reader.RecordCount - 1 <= 0xFFFF; };
    const auto stop = [&](S19LoadReport::Stop why) {
        r.stop = why;
        r.stopLine = reader.lineNumber();
        r.stopText = reader.RecordLine;
        result = 1;
    };
    // The last line is told of but, as ever, does not fail a load that has
    // data before it.
    const auto stopAtLast = [&](S19LoadReport::Stop why) {
        const uint8_t kept = result;
        stop(why);
        if (r.dataRecords > 0)
            result = kept;
    };
    const auto check = [&] {
        if (reader.checksumMatches())
            return;
        if (r.badChecksums++ == 0) {
            r.firstBadChecksumLine = reader.lineNumber();
            r.firstBadChecksumText = reader.RecordLine;
        }
    };
    const auto apply = [&] {
        if (reader.RecordAddress < lowest)
            lowest = reader.RecordAddress;
        // Only a record starting above the highest address raises it.
        if (reader.RecordAddress > highest)
            highest = reader.RecordAddress + reader.RecordCount - 1;
        uint8_t *dst = image.MemBuffer.data() + reader.RecordAddress;
        for (int j = 0; j < reader.RecordCount; ++j)
            dst[j] = reader.dataByte(j);
        if (written)
            for (int j = 0; j < reader.RecordCount; ++j)
                written->set(size_t(reader.RecordAddress + j));
        ++r.dataRecords;
    };

    for (int line = 0; line < kMaxRecordLines; ++line) {
        const int16_t read = reader.ReadSRecord();
        const bool last = reader.atEnd();
        // Input past a bound is no file to load from, whatever came before.
        if (reader.bound() != Bound::None) {
            stop(S19LoadReport::PastBound);
            r.bound = reader.bound();
            break;
        }
        if (last) {
            // The last line ends the load whatever it holds; only a data
            // record there is still taken, so a file without an end record
            // keeps its last bytes.
            if (read == 0 && reader.RecordType == 1) {
                if (fits()) {
                    check();
                    apply();
                } else {
                    stopAtLast(S19LoadReport::PastEnd);
                }
            } else if (read == 1 && r.dataRecords == 0) {
                stopAtLast(S19LoadReport::NotARecord);   // no S-record file at all
            }
            break;
        }
        if (read == 1) {
            stop(S19LoadReport::NotARecord);
            break;
        }
        check();
        if (reader.RecordType == 1) {
            if (!fits()) {
                stop(S19LoadReport::PastEnd);
                break;
            }
            apply();
        }
        position += reader.RecordCount + 4;
        if (progress)
            progress(position);
    }

    image.MainBufStart = lowest;
    image.MainBufEnd = highest | 0x000F;
    return result;
}

std::string quotedLine(const std::string &line)
{
    constexpr std::size_t kShown = 40;
    std::string out;
    for (std::size_t i = 0; i < line.size() && i < kShown; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        out += c >= 0x20 && c < 0x7F ? char(c) : '?';
    }
    if (line.size() > kShown)
        out += "...";
    return out;
}

namespace {

struct HexPairs {
    char text[256][2];
    constexpr HexPairs() : text{}
    {
        constexpr char digits[] = "0123456789ABCDEF";
        for (int i = 0; i < 256; ++i) {
            text[i][0] = digits[i >> 4];
            text[i][1] = digits[i & 0xF];
        }
    }
};
constexpr HexPairs kHex;

inline char *putHex(char *p, uint8_t b)
{
    p[0] = kHex.text[b][0];
    p[1] = kHex.text[b][1];
    return p + 2;
}

} // namespace

uint8_t appendSRecord(std::string &out, uint8_t type, uint16_t address,
                      std::span<const uint8_t> data)
{
    const std::size_t n = std::min<std::size_t>(data.size(), kMaxDataBytes);
    const uint8_t count = uint8_t(n + 3);
    uint8_t sum = uint8_t(count + (address >> 8) + (address & 0xFF));

    const std::size_t at = out.size();
    out.resize(at + 4 + 4 + 2 * n + 2 + 2);
    char *p = out.data() + at;
    *p++ = 'S';
    *p++ = char('0' + type % 10);
    p = putHex(p, count);
    p = putHex(p, uint8_t(address >> 8));
    p = putHex(p, uint8_t(address));
    for (std::size_t i = 0; i < n; ++i) {
        p = putHex(p, data[i]);
        sum = uint8_t(sum + data[i]);
    }
    p = putHex(p, uint8_t(0xFF - sum));
    *p++ = '\r';
    *p = '\n';
    return sum;
}

std::string formatS19Records(ImageState &image, int32_t StartWrite, int32_t EndWrite,
                             const ProgressSink &progress)
{
    const int32_t first = std::max<int32_t>(StartWrite, 0);
    const int32_t last = std::min<int32_t>(EndWrite, 0xFFFF);
    std::string out;
    if (first <= last) {
        out.reserve(std::size_t((last - first) / 32 + 1) * 76 + sizeof kS19EndRecord + 2);
        for (int32_t address = first;; address += 32) {
            const int32_t n = std::min<int32_t>(32, last - address + 1);
            image.Checksum = appendSRecord(
                out, 1, uint16_t(address),
                std::span<const uint8_t>(image.MemBuffer.data() + address, std::size_t(n)));
            if (address + n - 1 == last)
                break;
            if (progress)
                progress((address + 32) / 2.0);
        }
    }
    out += kS19EndRecord;
    out += "\r\n";
    return out;
}

} // namespace holvar
