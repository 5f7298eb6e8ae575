#include "linefaults.h"

#include <algorithm>

namespace vb {

void LineFaults::setRate(double rate)
{
    m_rate = std::clamp(rate, 0.0, 1.0);
}

void LineFaults::setSeed(uint64_t seed)
{
    m_seed = seed;
    // Two different streams from one number: the directions must not mirror
    // each other's faults.
    m_gen[ToBoard].seed(seed * 2 + 1);
    m_gen[ToPc].seed(seed * 2 + 2);
}

LineFaults::Fault LineFaults::apply(Direction d, uint8_t &value)
{
    if (m_rate <= 0)
        return Fault::None;
    std::mt19937_64 &g = m_gen[d];
    // 53 bits into [0, 1): the same numbers with any standard library.
    const double u = double(g() >> 11) * 0x1.0p-53;
    if (u >= m_rate)
        return Fault::None;
    Counts &c = m_counts[d];
    switch (g() % 3) {
    case 0:
        value = uint8_t(value ^ (1u << (g() % 8)));
        ++c.flips;
        return Fault::Flip;
    case 1:
        ++c.drops;
        return Fault::Drop;
    default:
        ++c.framing;
        return Fault::Framing;
    }
}

} // namespace vb
