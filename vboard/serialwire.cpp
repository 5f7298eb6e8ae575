#include "serialwire.h"

#include <algorithm>
#include <cmath>

namespace vb {

namespace {

bool sameTime(double a, double b) { return std::fabs(a - b) < 1e-6; }

int parityBit(uint16_t value, int dataBits, Parity parity)
{
    int ones = 0;
    for (int i = 0; i < dataBits; ++i)
        ones += (value >> i) & 1;
    return parity == Parity::Even ? (ones & 1) : !(ones & 1);
}

} // namespace

double Wire::send(double start, double bitTime, const LineFormat &format, uint16_t value, bool stopLow)
{
    Frame f;
    f.start = std::max(start, endTime());
    f.bitTime = bitTime;
    f.format = format;
    f.value = uint16_t(value & ((1u << format.dataBits) - 1));
    int cell = 1; // cell 0 is the start bit, low
    for (int i = 0; i < format.dataBits; ++i, ++cell)
        f.bits = uint16_t(f.bits | ((f.value >> i) & 1) << cell);
    if (format.parity != Parity::None) {
        f.bits = uint16_t(f.bits | parityBit(f.value, format.dataBits, format.parity) << cell);
        ++cell;
    }
    for (int i = 0; i < format.stopBits; ++i, ++cell)
        f.bits = uint16_t(f.bits | (stopLow ? 0u : 1u << cell));
    f.count = uint8_t(cell);
    m_frames.push_back(f);
    return f.end();
}

double Wire::sendBreak(double start, double bitTime, int cells)
{
    Frame f;
    f.start = std::max(start, endTime());
    f.bitTime = bitTime;
    f.count = uint8_t(cells);
    f.bits = 0;
    f.format.dataBits = uint8_t(cells - 2);
    m_frames.push_back(f);
    return f.end();
}

int Wire::levelAt(double t) const
{
    for (const Frame &f : m_frames) {
        if (t < f.start)
            return 1;
        if (t < f.end())
            return f.level(int((t - f.start) / f.bitTime));
    }
    return 1;
}

double Wire::nextFall(double after) const
{
    const Frame *prev = nullptr;
    for (const Frame &f : m_frames) {
        if (f.end() > after) {
            int before = (prev && sameTime(prev->end(), f.start)) ? prev->level(prev->count - 1) : 1;
            for (int k = 0; k < f.count; ++k) {
                const int level = f.level(k);
                const double t = f.start + k * f.bitTime;
                if (t > after && before == 1 && level == 0)
                    return t;
                before = level;
            }
        }
        prev = &f;
    }
    return kNever;
}

const Frame *Wire::frameAt(double t) const
{
    for (const Frame &f : m_frames)
        if (sameTime(f.start, t))
            return &f;
    return nullptr;
}

void Wire::dropBefore(double t)
{
    while (m_frames.size() >= 2 && m_frames[1].end() < t)
        m_frames.pop_front();
}

std::optional<Received> UartReceiver::next(double now, const LineFormat &format)
{
    const double bt = format.bitTime;
    for (;;) {
        const double edge = m_wire.nextFall(m_resume);
        if (edge == kNever)
            return std::nullopt;
        const double check = edge + 0.5 * bt;
        if (check > now)
            return std::nullopt;
        if (m_wire.levelAt(check) == 1) {
            // The line went back high before the middle of the start bit.
            ++falseStarts;
            m_resume = check;
            continue;
        }
        const int withParity = format.parity == Parity::None ? 0 : 1;
        const double stopSample = edge + (1 + format.dataBits + withParity + 0.5) * bt;
        if (stopSample > now)
            return std::nullopt;

        Received r;
        for (int i = 0; i < format.dataBits; ++i)
            r.value = uint16_t(r.value | m_wire.levelAt(edge + (1 + i + 0.5) * bt) << i);
        if (withParity) {
            const int p = m_wire.levelAt(edge + (1 + format.dataBits + 0.5) * bt);
            r.parityError = p != parityBit(r.value, format.dataBits, format.parity);
        }
        r.framingError = m_wire.levelAt(stopSample) == 0;
        r.stopSample = stopSample;
        const Frame *sent = m_wire.frameAt(edge);
        r.clean = sent && !r.framingError && !r.parityError && sent->value == r.value;
        m_resume = stopSample;
        return r;
    }
}

double UartReceiver::nextCompletion(const LineFormat &format) const
{
    const double edge = m_wire.nextFall(m_resume);
    if (edge == kNever)
        return kNever;
    const double check = edge + 0.5 * format.bitTime;
    if (m_wire.levelAt(check) == 1)
        return check;
    const int withParity = format.parity == Parity::None ? 0 : 1;
    return edge + (1 + format.dataBits + withParity + 0.5) * format.bitTime;
}

} // namespace vb
