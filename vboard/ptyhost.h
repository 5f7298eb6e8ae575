#pragma once
// The PC's end of the board's serial line: a pseudo-terminal whose slave the
// program opens (through a symbolic link) as if it were a serial port.
//
//     std::string error;
//     auto host = PtyHost::open("/tmp/board", error);   // /tmp/board -> /dev/pts/N
//     Board board(host.get());
//
// A pty has no speed of its own: the settings the program makes on the slave
// are read back from the master each time a byte is taken, and the board
// times the byte on the wire itself. Custom rates (BOTHER) count as set. The board keeps its own slave descriptor
// open, so the master never sees a hang-up (which would make poll() return at
// once forever) and bytes stay queued while the program has the port closed.
// The master runs in packet mode with EXTPROC set on the line, so every
// change the program makes to the settings arrives as a status packet, and
// an inotify watch on the slave tells when the program opens the port anew.
// Bytes are read from the master into a queue as they come; their speed and
// format are still those in force when the board takes them. A settings
// change or an opening keeps its place in that queue: the bytes written
// after it are not handed out before lineChanged() has reported it, so a
// reset it causes always comes before them.
//
// The line can be made poor: faults() spoils bytes in both directions, and a
// latency holds each direction's bytes back and hands them on in bursts, the
// first byte of a burst waiting that long, as a USB adapter's latency timer
// does.
//
// For tests, the line to the PC can be stopped at a given byte: holdAfter(n)
// lets n more bytes through and keeps the rest, in order, until
// releaseHold(), so that a test acts at an exact point of an answer instead
// of racing it.

#include "board.h"
#include "linefaults.h"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

struct termios;

namespace vb {

class PtyHost final : public HostPort {
public:
    using Clock = std::chrono::steady_clock;

    static std::unique_ptr<PtyHost> open(const std::string &linkPath, std::string &error);
    ~PtyHost() override;
    PtyHost(const PtyHost &) = delete;
    PtyHost &operator=(const PtyHost &) = delete;

    std::optional<Char> take() override;
    LineFormat format() override;
    void deliver(uint8_t v) override;
    int baud() override;
    bool lineChanged() override;

    // Reads what the master has: data into the queue, settings changes and
    // openings noted at their place in it.
    void pump();
    bool wantsInput() const { return m_in.size() < kInputLimit; }
    // Something read from the master waits for the board.
    bool hasInput() const { return !m_in.empty() || !m_changes.empty(); }
    // Bytes taken and delivered so far, together and each way.
    uint64_t traffic() const { return m_traffic; }
    uint64_t bytesTaken() const { return m_taken; }
    uint64_t bytesDelivered() const { return m_traffic - m_taken; }

    // Writes what the master could not take earlier and what the latency has
    // let go; true when nothing is left.
    bool flushOutput();
    // Bytes the latency has let go wait for room in the master.
    bool outputPending() const { return !m_out.empty() && m_out.front().due <= Clock::now(); }

    LineFaults &faults() { return m_faults; }
    void setLatency(std::chrono::microseconds latency) { m_latency = latency; }
    std::chrono::microseconds latency() const { return m_latency; }
    // When the next held byte is let go, in either direction; nothing held:
    // Clock::time_point::max().
    Clock::time_point nextRelease() const;

    // The PC gets `count` more bytes from the board, then none until
    // releaseHold(); a new hold replaces the last.
    void holdAfter(uint64_t count);
    void releaseHold();
    // Bytes kept back by the hold.
    size_t heldBytes() const;

    // A PC end that cannot make rates above `baud` (0, the default: any):
    // asked for one, its line stays at the speed it had, as an adapter that
    // ignores a divisor it has no room for.
    void setRateLimit(int baud) { m_rateLimit = baud; }
    int rateLimit() const { return m_rateLimit; }

    int masterFd() const { return m_master; }
    int notifyFd() const { return m_notify; }
    const std::string &slavePath() const { return m_slavePath; }
    const std::string &linkPath() const { return m_linkPath; }

private:
    static constexpr size_t kInputLimit = 4096;
    // What the board sends while nobody reads is kept up to this much, as
    // a port's buffers would; the rest is lost.
    static constexpr size_t kOutputLimit = 16384;
    PtyHost() = default;
    bool attrs(termios &t) const;
    // The speed the line runs at: what the program set, within the limit.
    int lineBaud();
    void readPacket();
    void noteOpenings();
    void noteChange();
    bool changeDue() const { return !m_changes.empty() && m_changes.front() <= m_handedOut; }

    struct Held {
        uint8_t value;
        Clock::time_point due;   // let go at this time
    };
    // The time a byte arriving now is let go: with the burst under way, or
    // a new burst's latency from now.
    Clock::time_point releaseTime(Clock::time_point &burstDue) const;

    int m_master = -1;
    int m_slave = -1;
    int m_notify = -1;
    std::string m_slavePath;
    std::string m_linkPath;
    std::deque<Held> m_out;
    std::deque<Held> m_in;
    LineFaults m_faults;
    std::chrono::microseconds m_latency{0};
    int m_rateLimit = 0;
    std::optional<uint64_t> m_passBeforeHold;   // bytes still let through; none: no hold
    int m_madeBaud = 0;
    Clock::time_point m_inBurstDue{};
    Clock::time_point m_outBurstDue{};
    // Bytes ever queued, and ever taken or thrown away; a change is noted
    // as the count of bytes queued before it.
    uint64_t m_queued = 0;
    uint64_t m_handedOut = 0;
    std::deque<uint64_t> m_changes;
    uint64_t m_traffic = 0;
    uint64_t m_taken = 0;
};

// Baud of a termios speed constant (0 when unknown).
int baudOfSpeed(unsigned speed);

} // namespace vb
