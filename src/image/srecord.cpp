#include "image/srecord.h"

#include "image/memimage.h"

#include <algorithm>
#include <cstring>

namespace holvar {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr int kMaxDataBytes = 0xFF - 3;
static_assert(SRecordReader::kKeptLineChars >= 8 + 2 * kMaxDataBytes + 2);

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

} // namespace

SRecordReader::SRecordReader(ByteSource source) : m_source(std::move(source))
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
    const std::size_t got = m_source(m_buffer.data(), m_buffer.size());
    if (got == 0 || got > m_buffer.size()) {
        m_exhausted = true;
        return false;
    }
    m_end = got;
    return true;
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

int16_t SRecordReader::ReadSRecord()
{
    readLine();
    while (RecordLineLength == 0) {
        // A run of line ends is a run of empty lines: skip it in one go.
        while (refill()) {
            const char *begin = m_buffer.data() + m_pos;
            const char *end = m_buffer.data() + m_end;
            const char *other = std::find_if_not(begin, end, isLineEnd);
            m_pos += std::size_t(other - begin);
            if (other != end)
                break;
        }
        if (atEnd())
            return 1;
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

uint8_t loadS19Records(ImageState &image, SRecordReader &reader, const ProgressSink &progress)
{
    int32_t lowest = 0xFFFF;
    int32_t highest = 0;
    uint8_t result = 0;
    double position = 0;

    // Data that would run past 0xFFFF is refused whole.
    const auto fits = [&] { return reader.RecordAddress + reader.RecordCount - 1 <= 0xFFFF; };
    const auto apply = [&] {
        if (reader.RecordAddress < lowest)
            lowest = reader.RecordAddress;
        // Only a record starting above the highest address raises it.
        if (reader.RecordAddress > highest)
            highest = reader.RecordAddress + reader.RecordCount - 1;
        uint8_t *dst = image.MemBuffer.data() + reader.RecordAddress;
        for (int j = 0; j < reader.RecordCount; ++j)
            dst[j] = reader.dataByte(j);
    };

    for (int line = 0; line < kMaxRecordLines; ++line) {
        const int16_t read = reader.ReadSRecord();
        if (reader.atEnd()) {
            // The last line ends the load whatever it holds; only a data
            // record there is still taken, so a file without an end record
            // keeps its last bytes.
            if (read == 0 && reader.RecordType == 1 && fits())
                apply();
            break;
        }
        if (read == 1) {
            result = 1;
            break;
        }
        if (reader.RecordType == 1) {
            if (!fits()) {
                result = 1;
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
