#pragma once
// What a poor serial line does to the bytes on it, decided per byte and per
// direction: with probability `rate` a byte suffers one fault, drawn evenly
// from a flipped bit, a lost byte and a framing error. Each direction draws
// from its own generator seeded from one number, so a run replays exactly
// as long as each side sends the same bytes.
//
//     LineFaults faults;
//     faults.setRate(0.01);
//     faults.setSeed(7);
//     uint8_t v = 0x41;
//     switch (faults.apply(LineFaults::ToBoard, v)) { ... }   // v may change

#include <array>
#include <cstdint>
#include <random>

namespace vb {

class LineFaults {
public:
    enum Direction { ToBoard = 0, ToPc = 1 };
    enum class Fault : uint8_t { None, Flip, Drop, Framing };

    LineFaults() { setSeed(m_seed); }

    // Probability (0..1) that a byte is hit; 0 leaves every byte alone.
    void setRate(double rate);
    double rate() const { return m_rate; }
    // Starts both generators afresh.
    void setSeed(uint64_t seed);
    uint64_t seed() const { return m_seed; }

    // Decides the fate of one byte; a flipped bit is applied to `value`.
    Fault apply(Direction d, uint8_t &value);

    struct Counts {
        uint64_t flips = 0;
        uint64_t drops = 0;
        uint64_t framing = 0;
    };
    const Counts &counts(Direction d) const { return m_counts[d]; }

private:
    double m_rate = 0;
    uint64_t m_seed = 1;
    std::array<std::mt19937_64, 2> m_gen;
    std::array<Counts, 2> m_counts{};
};

} // namespace vb
