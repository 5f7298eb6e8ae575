#pragma once
// The virtual board: a 68HC11 (an A1 unless BoardOptions::chip says
// otherwise, chip.h; E = 2 MHz) on a board with 32 KiB RAM at 0x0000-0x7FFF
// and a 28C256 at 0x8000-0xFFFF on the expanded bus, its SCI wired to a host
// port.
//
//     Board board(&host);
//     board.powerOn();                     // boot jumper: waits for a download
//     for (;;) {
//         board.run(board.now() + 20'000); // stops early when the line wants a byte
//         board.serviceHost();             // the PC's next byte, reset on a switch to 1200 or 7812.5
//     }
//
// The board is the CPU's bus. It answers each address in one visible
// priority order: registers, internal RAM, internal EEPROM (CONFIG.EEON),
// boot ROM (HPRIO.RBOOT), mask ROM (CONFIG.ROMON, E1/E9), then the external
// devices, which exist only in the expanded modes (HPRIO.MDA). INIT moves
// the RAM and the registers.
// Peripherals are advanced by arithmetic on the E-cycle clock; the run loop
// only stops for the next time one of them changes by itself.
//
// The boot ROM is modelled natively: after a reset in bootstrap mode the
// board waits for the first character, then takes 256 bytes into RAM, each
// echoed (on the E1 and E9: up to 512, ending once the line has been idle
// for four character times), and starts the CPU at 0x0000 in special
// bootstrap mode with the SCI at the download speed. The break the chip's
// ROM sends first is left out: here the reset comes from the PC opening the
// line at 1200 baud (or at 7812.5 for a download at that speed), and a
// character arriving after that would be taken for the first echo.
//
// CONFIG: no part here has a security mask, so NOSEC is stored but changes
// nothing; ROMON matters only where there is a ROM (E1, E9); EEON, NOCOP
// and the E2's EEPROM place act from the next reset.

#include "chip.h"
#include "cpu.h"
#include "eeprom.h"
#include "hc11regs.h"
#include "pageeeprom.h"
#include "sci.h"
#include "serialwire.h"
#include "timer.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vb {

enum class Jumper : uint8_t { Boot, Run };

// The PC's end of the serial line.
class HostPort {
public:
    struct Char {
        uint8_t value;
        LineFormat format; // the PC's settings when the byte was taken
        bool framingError = false; // the line broke its stop bit
    };
    virtual ~HostPort() = default;
    // The next byte the PC wrote, or nothing yet.
    virtual std::optional<Char> take() = 0;
    // The PC's settings now (for what it receives).
    virtual LineFormat format() = 0;
    // A character the PC's receiver made of the line.
    virtual void deliver(uint8_t v) = 0;
    // The PC's line speed in baud, and whether it opened the port or wrote
    // its settings since the last call.
    virtual int baud() = 0;
    virtual bool lineChanged() { return false; }
};

struct BoardStats {
    uint64_t cycles = 0;
    uint64_t eepromEarlyEnds = 0;    // EEPROM pulses ended before 10 ms
    uint64_t eepromLatchedReads = 0; // EEPROM reads while EELAT=1
    uint64_t eepromProgramsFailed = 0; // program pulses on the failing cell
    uint64_t eepromProtected = 0;    // pulses BPROT kept from changing anything
    uint64_t garbledRx = 0;          // characters the chip got wrong (or not at all)
    uint64_t garbledTx = 0;          // characters the PC got wrong (or not at all)
    uint64_t overruns = 0;
    uint64_t copResets = 0;
    uint64_t romPagesWritten = 0;
    uint64_t romPagesFailed = 0;     // write cycles on the failing page
    uint64_t romWritesWhileBusy = 0;
    uint64_t bootDownloads = 0;
    uint64_t resets = 0;
};
// One line of key=value pairs.
std::string formatStats(const BoardStats &s);

struct BoardOptions {
    Jumper jumper = Jumper::Boot;
    uint64_t romWriteCycles = 10'000; // 28C256 write cycle, 5 ms
    // TEST1.DISR comes out of reset set in special modes, which keeps the
    // watchdog off there; this clears it so CONFIG.NOCOP=0 applies in the
    // bootstrap and test modes too.
    bool copInSpecialModes = false;
    Chip chip = Chip::A1;
    // What the reserved register addresses read: the manuals leave it open,
    // so a loader must not depend on it.
    uint8_t reservedValue = 0x00;
};

// Why the board stopped for the debugger (Board::debugStop()).
enum class DebugStop : uint8_t { None, Breakpoint, Step, Watch, ReadWatch, Illegal, WatchdogReset };

class Board final : public Bus {
public:
    // Byte watchpoints the debugger may set at once.
    static constexpr int kMaxWatches = 4;

    static constexpr uint16_t kBootRomStart = 0xBF40;
    static constexpr uint16_t kBootDownloadSize = 256;
    // A program that reads only SCSR, in a loop that changes nothing, for
    // this long is waiting for the line.
    static constexpr uint64_t kIdleProof = 10'000;

    explicit Board(HostPort *host = nullptr, BoardOptions options = {});
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    uint8_t read(uint16_t a) override
    {
        // Plain memory pages straight from the table; the rest in priority order.
        if (m_watches) [[unlikely]]
            watched(a, false);
        if (const uint8_t *page = m_readPage[a >> 8])
            return page[a & 0xFF];
        return slowRead(a, true);
    }
    void write(uint16_t a, uint8_t v) override
    {
        if (m_watches) [[unlikely]]
            watched(a, true);
        if (uint8_t *page = m_writePage[a >> 8]) {
            // Storing what is there already changes nothing (a call's
            // return address pushed on each pass of a loop).
            m_activity += page[a & 0xFF] != v;
            page[a & 0xFF] = v;
        } else {
            slowWrite(a, v);
        }
    }
    // What `a` holds, without the side effects of a CPU read.
    uint8_t peek(uint16_t a);

    // The reset pin: the chip starts in the mode the jumper selects.
    void reset();
    void powerOn() { reset(); }
    void setJumper(Jumper j) { m_options.jumper = j; }
    Jumper jumper() const { return m_options.jumper; }
    void setCopInSpecialModes(bool on);
    bool copInSpecialModes() const { return m_options.copInSpecialModes; }
    void setReservedValue(uint8_t v) { m_options.reservedValue = v; }
    uint8_t reservedValue() const { return m_options.reservedValue; }

    // Runs until `until` (E cycles), or until serviceHost() is due.
    void run(uint64_t until);
    // The next time the board changes by itself (a character on either
    // wire, a timer, the watchdog, the code memory's write cycle).
    uint64_t nextEvent() const { return m_nextEvent; }
    // When the PC's receiver has the next byte the board sends (E cycles;
    // UINT64_MAX when none is on its way), and whether one is.
    uint64_t nextDelivery() const;
    bool sending() const { return !m_sci.txIdle() || nextDelivery() != UINT64_MAX; }
    // The program can only wait for the line now (it has polled an empty
    // receiver twice in the same state), or the CPU does not run.
    bool settled() const
    {
        return m_boot != BootRom::Off || m_cpu.stopped() || m_cpu.waiting()
               || (m_pollProof.proven && m_pollProof.activity == m_activity);
    }
    // Checks the PC's line (a switch to 1200 or 7812.5 baud resets the chip
    // in boot mode) and puts the PC's next byte on the wire when the wire is free.
    void serviceHost();
    bool hostDue() const;
    // Nothing will change until the PC sends something or a command comes.
    bool idle();
    uint64_t now() const { return m_now; }
    bool inBootRom() const { return m_boot != BootRom::Off; }
    // An E boot ROM taking a download, which an idle line ends.
    bool bootCounting() const { return m_boot == BootRom::Loading && m_chip.variableDownload; }
    // The idle line that ends it: four character times at the ROM's speed.
    uint64_t bootIdleCycles() const { return uint64_t(std::ceil(4 * 10 * m_sci.bitTime())); }
    // A board that does not keep real time (--fast) cannot tell an idle
    // line by its own clock: the tool measures the PC's silence on the wall
    // clock instead and ends the download with endBootIdle().
    void setBootIdleByWallClock(bool on)
    {
        m_bootIdleByWall = on;
        updateTimes();
    }
    void endBootIdle()
    {
        if (bootCounting()) {
            bootDownloaded();
            updateTimes();
        }
    }
    const ChipFacts &chip() const { return m_chip; }

    BoardStats stats() const;
    Cpu &cpu() { return m_cpu; }
    Sci &sci() { return m_sci; }
    uint8_t hprio() const { return m_hprio; }
    bool specialMode() const { return m_hprio & 0x40; }
    bool expanded() const { return m_hprio & 0x20; }
    // What the program last wrote to a port register (reg::PORTA, reg::PORTB).
    uint8_t portLatch(uint8_t r) const { return m_plain[r & 0x3F]; }

    PageEeprom &codeMemory() { return m_rom; }
    InternalEeprom &eeprom() { return m_eeprom; }
    // 512 bytes; the A1 and E2 use the first 256.
    std::array<uint8_t, 512> &internalRam() { return m_ram; }
    std::array<uint8_t, 0x8000> &externalRam() { return m_extRam; }

    // Called before every instruction when set (slow).
    std::function<void(Board &)> beforeStep;

    // The debugger's stops. Armed, run() checks the breakpoints before each
    // instruction and ends after the instruction that hit a watchpoint, ran
    // into an illegal opcode or was cut short by a watchdog reset; the
    // reason stays until clearDebugStop().
    void setDebugArmed(bool on);
    void setBreakpoint(uint16_t a, bool on);
    // False when kMaxWatches are set already.
    bool setWatch(uint16_t a, bool onWrite, bool on);
    // The next instruction runs even if a breakpoint is on it (continuing from one).
    void passBreakpointOnce() { m_passBreak = true; }
    // Runs one instruction (or one idle stretch of WAI/STOP or the boot ROM).
    void stepInstruction();
    DebugStop debugStop() const { return m_debugStop; }
    uint16_t debugStopAddress() const { return m_debugStopAt; }
    void clearDebugStop() { m_debugStop = DebugStop::None; }
    // Debugger writes trip no watchpoint.
    void debugWrite(uint16_t a, uint8_t v);

private:
    enum class BootRom : uint8_t { Off, WaitFirst, Loading };

    struct Watch {
        uint16_t address;
        bool onWrite;
    };
    void watched(uint16_t a, bool write);
    bool breakHere();

    void resetChip();
    void startCpuAt(uint16_t pc);
    void copReset();
    void enterBootRom();
    void bootRomService();
    void serviceEvents();
    void updateTimes();
    void updateMap();
    void mapCodeMemory(bool on);
    bool copWanted() const;
    uint8_t slowRead(uint16_t a, bool sideEffects);
    void slowWrite(uint16_t a, uint8_t v);
    uint8_t readRegister(uint8_t r, bool sideEffects);
    void writeRegister(uint8_t r, uint8_t v);
    uint8_t externalRead(uint16_t a, bool sideEffects);
    void bootDownloaded();
    void bootIdleFrom();
    bool inRam(uint16_t a) const { return uint16_t(a - ramBase()) < m_chip.ramSize; }
    uint16_t eepromStart() const { return eepromBase(m_chip, m_eeprom.configLatch()); }
    bool inEeprom(uint16_t a) const
    {
        return (m_eeprom.configLatch() & bits::EEON) && uint16_t(a - eepromStart()) < m_eeprom.size();
    }
    bool inMaskRom(uint16_t a) const
    {
        return m_chip.romStart && (m_eeprom.configLatch() & bits::ROMON) && a >= m_chip.romStart;
    }
    // A page of the code memory that something inside the chip hides.
    bool shadowed(int page) const;
    bool unprotected() const { return specialMode() || m_now - m_resetTime < 64; }
    uint16_t regBase() const { return uint16_t((m_init & 0x0F) << 12); }
    uint16_t ramBase() const { return uint16_t((m_init & 0xF0) << 8); }

    HostPort *m_host;
    BoardOptions m_options;
    const ChipFacts &m_chip;
    Cpu m_cpu;

    uint64_t m_now = 0;
    uint64_t m_nextEvent = 0;
    uint64_t m_resetTime = 0;
    int m_irq = -1;

    // Chip
    std::array<uint8_t, 512> m_ram{};
    std::array<uint8_t, 64> m_plain{}; // ports, SPI, A/D: latches only
    // Pages that are plain memory for reads / writes; null: look closer.
    std::array<const uint8_t *, 256> m_readPage{};
    std::array<uint8_t *, 256> m_writePage{};
    bool m_codeMapped = false;
    uint8_t m_hprio = 0;
    uint8_t m_init = 0x01;
    uint8_t m_option = 0x10;
    uint8_t m_test1 = 0;
    bool m_initWritten = false;
    Wire m_rxd; // PC -> chip
    Wire m_txd; // chip -> PC
    Sci m_sci;
    Timer m_timer;
    Cop m_cop;
    InternalEeprom m_eeprom;

    // Board
    std::array<uint8_t, 0x8000> m_extRam{};
    PageEeprom m_rom;

    // The PC's receiver and the line's state.
    UartReceiver m_hostRx;
    LineFormat m_hostFormat;
    bool m_hostMayHave = true;
    int m_hostBaud = 0;
    uint64_t m_garbledTx = 0;
    uint64_t m_hostFalseStarts = 0;

    // Boot ROM
    BootRom m_boot = BootRom::Off;
    int m_bootCount = 0;
    uint64_t m_bootDeadline = UINT64_MAX; // E boot ROM: the line idle until then ends the download
    bool m_bootIdleByWall = false;
    uint64_t m_bootDownloads = 0;
    uint64_t m_speedProbes = 0;
    uint64_t m_copResets = 0;
    uint64_t m_resets = 0;

    // Proof that the program can only wait: the CPU found in exactly the same
    // state twice with nothing changed in memory, no register with a side
    // effect or a changing value read, and the watchdog in the same state
    // in between. Taken at each read of an empty SCSR (polling loops) and at
    // the end of each run() (loops like BRA *). Every pass then does the
    // same; with the watchdog on, such a loop waits as long as the line
    // does only if each pass serves it, in less than one period.
    struct Proof {
        Regs regs;
        uint64_t activity = ~uint64_t(0);
        bool proven = false;
        uint64_t since = 0;
        uint64_t at = 0;          // the last probe
        uint64_t longestPass = 0; // between two probes, since proven
        uint64_t copServices = 0; // at the last probe
        bool copArmed = false;
        bool copServed = false; // in every pass since proven
    };
    void prove(Proof &p);
    bool holds(const Proof &p) const
    {
        return p.proven && p.activity == m_activity && m_now - p.since >= kIdleProof
               && (!m_cop.enabled() || (p.copServed && p.longestPass < m_cop.period()));
    }
    uint64_t m_activity = 0; // counts changes and telling register reads

    // Debugger
    bool m_debugArmed = false;
    bool m_passBreak = false;
    bool m_stepping = false;
    DebugStop m_debugStop = DebugStop::None;
    uint16_t m_debugStopAt = 0;
    uint64_t m_illegalSeen = 0;
    std::vector<uint8_t> m_breaks; // one flag per address, while armed
    int m_watches = 0;
    std::array<Watch, kMaxWatches> m_watch{};
    Proof m_pollProof;
    Proof m_sliceProof;
};

} // namespace vb
