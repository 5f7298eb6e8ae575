#pragma once
// One direction of an asynchronous serial line, as a waveform in time, and a
// receiver that samples it at its own bit rate. A sender puts whole frames on
// the wire (start bit, data bits LSB first, optional parity, stop bits); a
// receiver finds a falling edge, checks the start bit half a bit later and
// samples the middle of each of its own bit cells. When both ends agree on
// the speed and format the receiver gets the sender's bytes; otherwise it
// gets what a real receiver would make of the waveform: wrong values,
// framing errors or nothing at all.
//
//     Wire wire;
//     wire.send(now, bitTimeOf(9600), LineFormat{}, 0x41);
//     UartReceiver rx(wire);
//     while (auto c = rx.next(now, rxFormat)) use(c->value, c->framingError);
//
// Time is in E cycles (double: a PC speed does not divide the E clock).

#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>

namespace vb {

constexpr double kEClockHz = 2'000'000.0;
constexpr double kNever = std::numeric_limits<double>::infinity();

enum class Parity : uint8_t { None, Even, Odd };

struct LineFormat {
    double bitTime = kEClockHz / 9600; // E cycles per bit
    uint8_t dataBits = 8;              // 5..9
    Parity parity = Parity::None;
    uint8_t stopBits = 1;              // 1 or 2
    int frameBits() const { return 1 + dataBits + (parity == Parity::None ? 0 : 1) + stopBits; }
};

constexpr double bitTimeOf(double baud) { return kEClockHz / baud; }

struct Frame {
    double start = 0;
    double bitTime = 0;
    uint16_t bits = 0;  // line levels, bit 0 = start bit
    uint8_t count = 0;  // number of bit cells
    uint16_t value = 0; // the data the sender meant
    LineFormat format;
    double end() const { return start + count * bitTime; }
    int level(int cell) const { return (bits >> cell) & 1; }
};

class Wire {
public:
    // Puts one frame on the wire starting at `start` (not before the end of
    // the previous frame); returns the time it ends. With stopLow the stop
    // bits are low, as noise on the line makes them: the receiver sees a
    // framing error, and a frame right behind it has no edge to start on.
    double send(double start, double bitTime, const LineFormat &format, uint16_t value, bool stopLow = false);
    // A frame with every cell low (a break character).
    double sendBreak(double start, double bitTime, int cells);
    double endTime() const { return m_frames.empty() ? 0 : m_frames.back().end(); }
    bool busyAt(double t) const { return endTime() > t; }

    int levelAt(double t) const;
    // First 1-to-0 transition strictly after `after`, or kNever.
    double nextFall(double after) const;
    // The frame that starts exactly at `t`, if any.
    const Frame *frameAt(double t) const;
    // Forgets frames that ended before `t`.
    void dropBefore(double t);
    bool empty() const { return m_frames.empty(); }

private:
    std::deque<Frame> m_frames;
};

struct Received {
    uint16_t value = 0;
    bool framingError = false;
    bool parityError = false;
    bool clean = false; // the sender's value, from the start of its frame, no error
    double stopSample = 0;
};

class UartReceiver {
public:
    explicit UartReceiver(const Wire &wire) : m_wire(wire) {}

    // The next character whose stop bit was sampled at or before `now`.
    // False starts (a start bit that is gone half a bit later) are skipped
    // and counted.
    std::optional<Received> next(double now, const LineFormat &format);
    // When the next character (or false start) on the wire will have been
    // sampled with this format; kNever when the wire is quiet.
    double nextCompletion(const LineFormat &format) const;
    // The receiver has looked at everything on the wire.
    bool caughtUp() const { return m_wire.nextFall(m_resume) == kNever; }
    // Ignore everything on the wire before `t` (receiver switched on at t);
    // a start bit right at `t` is still seen.
    void skipTo(double t)
    {
        t = std::nextafter(t, -kNever);
        if (t > m_resume)
            m_resume = t;
    }
    double resumeTime() const { return m_resume; }
    uint64_t falseStarts = 0;

private:
    const Wire &m_wire;
    double m_resume = -1; // edges at or before this time are already handled
};

} // namespace vb
