#pragma once
// The serial communications interface, timed from the E clock. The receiver
// samples the RxD wire at the rate BAUD gives; the transmitter puts frames on
// the TxD wire at that rate, one shift register behind the TDR buffer.
// Flags clear only through the manual's sequences: SCSR read with the flag
// set, then an SCDR read (RDRF, IDLE, OR, NF, FE) or write (TDRE, TC).
//
//     Sci sci(rxWire, txWire);
//     sci.reset(now);
//     sci.write(reg::SCCR2, bits::TE | bits::RE, now);
//     if (sci.read(reg::SCSR, now) & bits::RDRF) c = sci.read(reg::SCDR, now);

#include "serialwire.h"

#include <cstdint>
#include <optional>

namespace vb {

class Sci {
public:
    Sci(Wire &rxd, Wire &txd);

    void reset(uint64_t now);
    // reg is the register's offset in the block (reg::BAUD .. reg::SCDR).
    uint8_t read(uint8_t reg, uint64_t now);
    void write(uint8_t reg, uint8_t v, uint64_t now);
    uint8_t peek(uint8_t reg) const; // no side effects (traces)

    // Brings flags and the shift register up to `now`.
    void sync(uint64_t now);
    // Next time something changes by itself (E cycles), or kNever.
    double nextEvent() const;
    bool interruptPending() const;

    // E cycles per bit and the frame the SCI sends and expects.
    double bitTime() const;
    LineFormat format() const;
    // Nothing buffered or shifting out.
    bool txIdle() const { return !m_shifting && !m_tdrFull; }
    // Nothing on RxD the receiver has not looked at yet.
    bool rxQuiet() const { return m_rx.caughtUp(); }

    // The boot ROM's own moves: take the received character (flags cleared
    // as its read sequence would) and queue a character.
    struct Char {
        uint8_t value;
        bool framingError;
        bool clean; // exactly what was sent
    };
    std::optional<Char> takeReceived(uint64_t now);
    void send(uint8_t v, uint64_t now);

    uint64_t overruns = 0;
    uint64_t garbled = 0; // characters received wrong, framing errors, false starts

private:
    void startNext(double t);
    void receive(const Received &c);

    Wire &m_rxd;
    Wire &m_txd;
    UartReceiver m_rx;
    uint64_t m_falseStartsSeen = 0;

    uint8_t m_baud = 0;
    uint8_t m_sccr1 = 0;
    uint8_t m_sccr2 = 0;
    uint8_t m_scsr = 0;
    uint8_t m_seen = 0; // flags that were set at the last SCSR read
    uint8_t m_rdr = 0;
    uint8_t m_tdr = 0;
    bool m_t8 = false;
    bool m_tdrFull = false;
    bool m_shifting = false;
    double m_shiftEnd = 0;
    bool m_rdrClean = true;
    bool m_idleArmed = false; // a character came in; IDLE follows a quiet character time
    double m_idleAt = kNever;
};

} // namespace vb
