#include "board.h"

#include "hc11regs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace vb {

namespace {

// The boot ROM's vector table (0xBFC0-0xBFFF): every interrupt goes to a
// three-byte slot in RAM (0x00C4 for the SCI up to 0x00FD for the clock
// monitor), the reset to the ROM's own code.
uint8_t bootRomByte(uint16_t a)
{
    if (a < 0xBFC0)
        return 0x01; // the code itself is modelled natively
    const int offset = a - 0xBFC0;
    const int vector = offset & ~1;
    uint16_t target = Board::kBootRomStart;
    if (vector >= irq::Sci && vector < irq::Reset)
        target = uint16_t(0x00C4 + 3 * ((vector - irq::Sci) / 2));
    return uint8_t((offset & 1) ? target : target >> 8);
}

bool sameRegs(const Regs &a, const Regs &b)
{
    return a.a == b.a && a.b == b.b && a.x == b.x && a.y == b.y && a.sp == b.sp && a.pc == b.pc
           && a.ccr == b.ccr;
}

uint64_t ceilTime(double t)
{
    return t == kNever ? UINT64_MAX : uint64_t(std::ceil(t));
}

} // namespace

std::string formatStats(const BoardStats &s)
{
    std::ostringstream o;
    o << "cycles=" << s.cycles << " eeprom_early_ends=" << s.eepromEarlyEnds
      << " eeprom_latched_reads=" << s.eepromLatchedReads
      << " eeprom_programs_failed=" << s.eepromProgramsFailed << " eeprom_protected=" << s.eepromProtected
      << " garbled_rx=" << s.garbledRx
      << " garbled_tx=" << s.garbledTx << " overruns=" << s.overruns << " cop_resets=" << s.copResets
      << " rom_pages_written=" << s.romPagesWritten << " rom_pages_failed=" << s.romPagesFailed
      << " rom_writes_while_busy=" << s.romWritesWhileBusy
      << " boot_downloads=" << s.bootDownloads << " resets=" << s.resets;
    return o.str();
}

Board::Board(HostPort *host, BoardOptions options)
    : m_host(host), m_options(options), m_chip(chipFacts(options.chip)), m_cpu(*this), m_sci(m_rxd, m_txd),
      m_rom(options.romWriteCycles), m_hostRx(m_txd)
{
    m_eeprom.setChip(m_chip.eepromSize, m_chip.configMask, m_chip.hasBprot);
    m_eeprom.configCell = m_chip.factoryConfig;
    m_cpu.pendingInterrupt = [this] { return m_irq; };
    updateMap();
}

BoardStats Board::stats() const
{
    BoardStats s;
    s.cycles = m_now;
    s.eepromEarlyEnds = m_eeprom.earlyEnds;
    s.eepromLatchedReads = m_eeprom.latchedReads;
    s.eepromProgramsFailed = m_eeprom.failedPrograms;
    s.eepromProtected = m_eeprom.protectedPulses;
    s.garbledRx = m_sci.garbled - m_speedProbes;
    s.garbledTx = m_garbledTx;
    s.overruns = m_sci.overruns;
    s.copResets = m_copResets;
    s.romPagesWritten = m_rom.pagesWritten;
    s.romPagesFailed = m_rom.pagesFailed;
    s.romWritesWhileBusy = m_rom.writesWhileBusy;
    s.bootDownloads = m_bootDownloads;
    s.resets = m_resets;
    return s;
}

// ---- Reset and modes --------------------------------------------------------

bool Board::copWanted() const
{
    if (m_eeprom.configLatch() & bits::NOCOP)
        return false;
    return !(specialMode() && (m_test1 & bits::DISR));
}

void Board::resetChip()
{
    // MODA/MODB come from the jumper: boot = special bootstrap, run = normal expanded.
    const bool boot = m_options.jumper == Jumper::Boot;
    m_hprio = boot ? 0xC5 : 0x25;
    m_init = 0x01;
    m_initWritten = false;
    m_option = 0x10;
    m_test1 = (boot && !m_options.copInSpecialModes) ? bits::DISR : 0;
    m_plain.fill(0);
    m_resetTime = m_now;
    m_sci.reset(m_now);
    m_timer.reset(m_now);
    m_eeprom.reset(m_now);
    m_cop.reset(m_now, copWanted(), 0);
    m_boot = BootRom::Off;
    m_cpu.vectorBase = specialMode() ? 0xBFC0 : 0xFFC0;
    m_cpu.xirqLine = false;
    ++m_activity;
    updateMap();
}

void Board::reset()
{
    ++m_resets;
    resetChip();
    if (m_options.jumper == Jumper::Boot)
        enterBootRom();
    else
        m_cpu.reset();
    updateTimes();
}

void Board::copReset()
{
    ++m_copResets;
    if (m_debugArmed)
        m_debugStop = DebugStop::WatchdogReset;
    resetChip();
    // The COP failure vector instead of the reset vector. In bootstrap mode
    // it comes from the boot ROM's table and points into RAM.
    m_cpu.reset();
    const uint8_t high = read(uint16_t(m_cpu.vectorBase + irq::CopFail));
    m_cpu.r.pc = uint16_t(high << 8 | read(uint16_t(m_cpu.vectorBase + irq::CopFail + 1)));
    updateTimes();
}

void Board::setCopInSpecialModes(bool on)
{
    m_options.copInSpecialModes = on;
    if (specialMode())
        m_test1 = on ? uint8_t(m_test1 & ~bits::DISR) : uint8_t(m_test1 | bits::DISR);
    m_cop.setEnabled(copWanted(), m_now);
    updateTimes();
}

void Board::updateMap()
{
    m_readPage.fill(nullptr);
    m_writePage.fill(nullptr);
    if (expanded()) {
        for (int p = 0; p < 0x80; ++p) {
            m_readPage[p] = &m_extRam[p << 8];
            m_writePage[p] = &m_extRam[p << 8];
        }
    }
    mapCodeMemory(expanded() && m_rom.quiet());
    // Internal resources over the external ones; the pages they share with
    // something else go the slow way.
    for (int p = 0; p < 0x100; ++p)
        if ((p >= 0x80 || expanded()) && shadowed(p))
            m_readPage[p] = m_writePage[p] = nullptr;
    for (int p = 0; p < m_chip.ramSize / 256; ++p) {
        const int page = ((ramBase() >> 8) + p) & 0xFF;
        m_readPage[page] = &m_ram[size_t(p << 8)];
        m_writePage[page] = &m_ram[size_t(p << 8)];
    }
    m_readPage[regBase() >> 8] = nullptr;
    m_writePage[regBase() >> 8] = nullptr;
}

bool Board::shadowed(int p) const
{
    const uint16_t first = uint16_t(p << 8), last = uint16_t(first | 0xFF);
    const bool eeprom = (m_eeprom.configLatch() & bits::EEON) && last >= eepromStart()
                        && first < eepromStart() + m_eeprom.size();
    return eeprom || ((m_hprio & bits::RBOOT) && p == 0xBF) || inMaskRom(last) || inRam(first)
           || inRam(last) || p == (regBase() >> 8);
}

void Board::mapCodeMemory(bool on)
{
    // While the 28C256 loads or writes a page every read is status, so its
    // pages leave the fast table until it is quiet again.
    m_codeMapped = on;
    for (int p = 0x80; p < 0x100; ++p)
        m_readPage[p] = on && !shadowed(p) ? &m_rom.data[(p - 0x80) << 8] : nullptr;
}

// ---- Boot ROM -----------------------------------------------------------------

void Board::enterBootRom()
{
    // What the ROM sets up before it listens: port D open drain, the SCI on
    // at E/16/16 (7812 baud).
    m_plain[reg::SPCR] = 0x20;
    m_sci.write(reg::BAUD, 0x22, m_now);
    m_sci.write(reg::SCCR2, bits::TE | bits::RE, m_now);
    m_boot = BootRom::WaitFirst;
    m_bootCount = 0;
    m_bootDeadline = UINT64_MAX;
}

void Board::startCpuAt(uint16_t pc)
{
    m_boot = BootRom::Off;
    // The watchdog counts from here: the ROM's own wait is not the loader's.
    m_cop.reset(m_now, copWanted(), m_option & bits::CR_MASK);
    m_cpu.reset();
    m_cpu.r.pc = pc;
    m_cpu.r.sp = uint16_t(m_chip.ramSize - 1);
    m_cpu.r.x = 0x1000;
}

void Board::bootRomService()
{
    const auto c = m_sci.takeReceived(m_now);
    if (!c)
        return;
    if (m_boot == BootRom::WaitFirst) {
        // Sampling a 1200-baud 0xFF at 7812 baud is how the speed is told:
        // that garbled character is expected.
        if (!c->clean)
            ++m_speedProbes;
        if (c->value == 0x00) {
            startCpuAt(eepromStart()); // a break: run the EEPROM
        } else {
            // 0xFF at 7812 baud keeps that speed; anything else (0xFF sent
            // at 1200 baud looks like 0xE0 or 0xC0 here) means 1200 baud.
            if (c->value != 0xFF)
                m_sci.write(reg::BAUD, 0x33, m_now);
            m_boot = BootRom::Loading;
            bootIdleFrom();
        }
        return;
    }
    m_ram[size_t(m_bootCount++)] = c->value;
    m_sci.send(c->value, m_now);
    bootIdleFrom();
    if (m_bootCount == (m_chip.variableDownload ? m_chip.ramSize : kBootDownloadSize))
        bootDownloaded();
}

void Board::bootIdleFrom()
{
    // The E boot ROM counts four character times at the download speed
    // from each character it takes (the first, 0xFF, included): a line
    // idle that long ends the download, however short.
    if (m_chip.variableDownload)
        m_bootDeadline = m_now + bootIdleCycles();
}

void Board::bootDownloaded()
{
    ++m_bootDownloads;
    startCpuAt(0x0000);
}

// ---- Time -----------------------------------------------------------------------

uint64_t Board::nextDelivery() const
{
    return ceilTime(m_hostRx.nextCompletion(m_hostFormat));
}

void Board::updateTimes()
{
    uint64_t t = std::min<uint64_t>(ceilTime(m_sci.nextEvent()), m_timer.nextEvent());
    if (m_boot == BootRom::Off)
        t = std::min(t, m_cop.deadline());
    else if (m_boot == BootRom::Loading && !m_bootIdleByWall)
        t = std::min(t, m_bootDeadline);
    t = std::min(t, m_rom.nextChange());
    t = std::min(t, nextDelivery());
    if (m_host && m_hostMayHave)
        t = std::min(t, ceilTime(m_rxd.endTime()));
    m_nextEvent = t;

    int v = m_timer.pendingVector();
    if (v < 0 && m_sci.interruptPending())
        v = irq::Sci;
    m_irq = v;
}

void Board::serviceEvents()
{
    m_sci.sync(m_now);
    m_timer.sync(m_now);
    if (m_boot == BootRom::Off && m_cop.enabled() && m_now >= m_cop.deadline())
        copReset();
    if (m_boot != BootRom::Off)
        bootRomService();
    if (m_boot == BootRom::Loading && !m_bootIdleByWall && m_now >= m_bootDeadline)
        bootDownloaded();
    if (!m_rom.quiet())
        m_rom.idle(m_now); // its write cycle starts or ends (an access would do the same)

    if (!m_hostRx.caughtUp()) {
        if (m_host)
            m_hostFormat = m_host->format();
        while (auto c = m_hostRx.next(double(m_now), m_hostFormat)) {
            if (!c->clean)
                ++m_garbledTx;
            if (m_host)
                m_host->deliver(uint8_t(c->value));
        }
        m_garbledTx += m_hostRx.falseStarts - m_hostFalseStarts;
        m_hostFalseStarts = m_hostRx.falseStarts;
        m_txd.dropBefore(m_hostRx.resumeTime());
    }
    updateTimes();
}

bool Board::hostDue() const
{
    return m_host && m_hostMayHave && m_rxd.endTime() <= double(m_now);
}

void Board::serviceHost()
{
    if (!m_host)
        return;
    const bool changed = m_host->lineChanged();
    const int baud = m_host->baud();
    // In boot mode the PC setting a download speed stands for the user
    // pressing reset (a program opens the port anew for each download):
    // 1200 baud, or the boot ROM's own 7812.5, which a PC sets as 7812 or
    // 7813 and which the ROM keeps when the first 0xFF comes at it.
    const bool downloadSpeed = baud == 1200 || std::abs(2 * baud - 15625) <= 2;
    if (m_options.jumper == Jumper::Boot && downloadSpeed && (m_hostBaud != baud || changed))
        reset();
    m_hostBaud = baud;

    m_hostMayHave = true;
    if (m_rxd.endTime() <= double(m_now)) {
        if (auto c = m_host->take())
            m_rxd.send(double(m_now), c->format.bitTime, c->format, c->value, c->framingError);
        else
            m_hostMayHave = false;
    }
    updateTimes();
}

void Board::run(uint64_t until)
{
    const uint64_t start = m_now;
    while (m_now < until && m_debugStop == DebugStop::None) {
        if (m_now >= m_nextEvent) {
            serviceEvents();
            if (hostDue())
                return;
            continue;
        }
        const uint64_t stop = std::min(until, m_nextEvent);
        const bool asleep = m_cpu.stopped()
                            || (m_cpu.waiting() && (m_irq < 0 || (m_cpu.r.ccr & ccr::I)) && !m_cpu.xirqLine);
        if (m_boot != BootRom::Off || asleep) {
            m_now = stop;
            continue;
        }
        // A register access can bring the next event closer: look again after each step.
        while (m_now < until && m_now < m_nextEvent) {
            if (m_debugArmed && breakHere()) [[unlikely]]
                break;
            if (beforeStep)
                beforeStep(*this);
            m_now += uint64_t(m_cpu.step());
            if (m_debugArmed) [[unlikely]] {
                if (m_cpu.illegalOps != m_illegalSeen) {
                    m_illegalSeen = m_cpu.illegalOps;
                    m_debugStop = DebugStop::Illegal;
                }
                if (m_stepping && m_debugStop == DebugStop::None)
                    m_debugStop = DebugStop::Step;
                if (m_debugStop != DebugStop::None)
                    break;
            }
            if (m_cpu.r.pc >= kBootRomStart && m_cpu.r.pc < 0xBFC0 && (m_hprio & bits::RBOOT)) {
                // A jump into the boot ROM starts it over.
                enterBootRom();
                updateTimes();
                break;
            }
        }
    }
    if (m_boot == BootRom::Off && m_now != start) // a repeat in no time proves nothing
        prove(m_sliceProof);
}

bool Board::breakHere()
{
    if (m_debugStop != DebugStop::None)
        return true;
    if (m_passBreak) {
        m_passBreak = false;
        return false;
    }
    if (!m_breaks[m_cpu.r.pc])
        return false;
    m_debugStop = DebugStop::Breakpoint;
    m_debugStopAt = m_cpu.r.pc;
    return true;
}

void Board::watched(uint16_t a, bool write)
{
    if (m_debugStop != DebugStop::None) // the first reason counts
        return;
    for (int i = 0; i < m_watches; ++i)
        if (m_watch[size_t(i)].address == a && m_watch[size_t(i)].onWrite == write) {
            m_debugStop = write ? DebugStop::Watch : DebugStop::ReadWatch;
            m_debugStopAt = a;
        }
}

void Board::setDebugArmed(bool on)
{
    m_debugArmed = on;
    m_illegalSeen = m_cpu.illegalOps;
    m_debugStop = DebugStop::None;
    m_passBreak = false;
    if (on && m_breaks.empty())
        m_breaks.assign(0x10000, 0);
    if (!on) {
        m_breaks.clear();
        m_watches = 0;
    }
}

void Board::setBreakpoint(uint16_t a, bool on)
{
    if (!m_breaks.empty())
        m_breaks[a] = on;
}

bool Board::setWatch(uint16_t a, bool onWrite, bool on)
{
    auto *end = m_watch.begin() + m_watches;
    auto *it = std::find_if(m_watch.begin(), end, [&](const Watch &w) { return w.address == a && w.onWrite == onWrite; });
    if (!on) {
        if (it != end) {
            *it = *(end - 1);
            --m_watches;
        }
        return true;
    }
    if (it != end)
        return true;
    if (m_watches == kMaxWatches)
        return false;
    m_watch[size_t(m_watches++)] = {a, onWrite};
    return true;
}

void Board::debugWrite(uint16_t a, uint8_t v)
{
    const int watches = m_watches;
    m_watches = 0;
    write(a, v);
    m_watches = watches;
}

void Board::stepInstruction()
{
    // One instruction; a board whose CPU does not run (the boot ROM, WAI,
    // STOP) goes on to its next event instead.
    const uint64_t ran = m_cpu.cycles;
    const uint64_t start = m_now;
    m_stepping = true;
    m_passBreak = true;
    while (m_debugStop == DebugStop::None && m_cpu.cycles == ran && m_now == start) {
        run(m_now + 1);
        if (hostDue())
            serviceHost();
    }
    m_stepping = false;
    m_passBreak = false;
    if (m_debugStop == DebugStop::None)
        m_debugStop = DebugStop::Step;
}

void Board::prove(Proof &p)
{
    const uint64_t services = m_cop.services();
    if (p.activity == m_activity && sameRegs(p.regs, m_cpu.r) && p.copArmed == m_cop.armed()) {
        const bool served = services != p.copServices;
        if (!p.proven) {
            p.proven = true;
            p.since = m_now;
            p.copServed = served;
            p.longestPass = m_now - p.at;
        } else {
            p.copServed = p.copServed && served;
            p.longestPass = std::max(p.longestPass, m_now - p.at);
        }
    } else {
        p = Proof{};
        p.regs = m_cpu.r;
        p.activity = m_activity;
        p.copArmed = m_cop.armed();
    }
    p.at = m_now;
    p.copServices = services;
}

bool Board::idle()
{
    if (!m_sci.txIdle() || !m_sci.rxQuiet() || !m_hostRx.caughtUp())
        return false;
    if (m_boot != BootRom::Off)
        return m_bootDeadline == UINT64_MAX || m_bootIdleByWall; // an E boot ROM counts the idle line
    if (!(m_cpu.r.ccr & ccr::I) && (m_irq >= 0 || m_timer.interruptsEnabled()))
        return false;
    if (m_cpu.stopped() || m_cpu.waiting())
        return !m_cop.enabled();
    return holds(m_pollProof) || holds(m_sliceProof);
}

// ---- Bus ----------------------------------------------------------------------------

uint8_t Board::peek(uint16_t a) { return slowRead(a, false); }

uint8_t Board::externalRead(uint16_t a, bool sideEffects)
{
    if (!expanded())
        return 0xFF; // single-chip: nothing drives the bus
    if (a < 0x8000)
        return m_extRam[a];
    if (!sideEffects)
        return m_rom.data[a & 0x7FFF];
    if (!m_rom.idle(m_now)) {
        ++m_activity;
        return m_rom.read(uint16_t(a & 0x7FFF), m_now);
    }
    if (!m_codeMapped)
        mapCodeMemory(true);
    return m_rom.data[a & 0x7FFF];
}

uint8_t Board::slowRead(uint16_t a, bool sideEffects)
{
    if ((a & 0xFFC0) == regBase())
        return readRegister(uint8_t(a & 0x3F), sideEffects);
    if (inRam(a))
        return m_ram[uint16_t(a - ramBase())];
    if (inEeprom(a)) {
        const uint16_t offset = uint16_t(a - eepromStart());
        if (!sideEffects)
            return m_eeprom.array[offset];
        if (m_eeprom.latched())
            ++m_activity;
        return m_eeprom.readArray(offset);
    }
    if ((m_hprio & bits::RBOOT) && a >= kBootRomStart && a <= 0xBFFF)
        return bootRomByte(a);
    if (inMaskRom(a))
        return maskRomByte(a);
    return externalRead(a, sideEffects);
}

void Board::slowWrite(uint16_t a, uint8_t v)
{
    if ((a & 0xFFC0) == regBase()) {
        // Serving the watchdog is no change the program could see; a loop
        // that does it on every pass is judged by prove().
        if ((a & 0x3F) != reg::COPRST)
            ++m_activity;
        writeRegister(uint8_t(a & 0x3F), v);
        return;
    }
    ++m_activity;
    if (inRam(a)) {
        m_ram[uint16_t(a - ramBase())] = v;
        return;
    }
    if (inEeprom(a)) {
        m_eeprom.writeArray(uint16_t(a - eepromStart()), v);
        return;
    }
    if (((m_hprio & bits::RBOOT) && a >= kBootRomStart && a <= 0xBFFF) || inMaskRom(a))
        return; // ROM: the write goes nowhere
    if (!expanded())
        return;
    if (a < 0x8000) {
        m_extRam[a] = v;
    } else {
        m_rom.write(uint16_t(a & 0x7FFF), v, m_now);
        if (m_codeMapped && !m_rom.quiet())
            mapCodeMemory(false);
        m_nextEvent = std::min(m_nextEvent, m_rom.nextChange());
    }
}

// ---- Registers ------------------------------------------------------------------------

uint8_t Board::readRegister(uint8_t r, bool sideEffects)
{
    if (r >= reg::BAUD && r <= reg::SCDR) {
        if (!sideEffects)
            return m_sci.peek(r);
        const uint8_t v = m_sci.read(r, m_now);
        if (r == reg::SCSR && !(v & bits::RDRF) && m_sci.txIdle() && m_sci.rxQuiet()) {
            // Polling an empty receiver: if this poll finds the CPU as the
            // last one did, the loop cannot end until the line brings something.
            prove(m_pollProof);
        } else {
            ++m_activity;
        }
        updateTimes();
        return v;
    }
    if (sideEffects)
        ++m_activity;
    if (reservedRegister(m_chip, r))
        return m_options.reservedValue;
    if (r >= reg::TCNTH && r <= reg::PACNT) {
        if (!sideEffects)
            return m_timer.peek(r);
        const uint8_t v = m_timer.read(r, m_now);
        updateTimes();
        return v;
    }
    switch (r) {
    case reg::OPTION: return m_option;
    case reg::COPRST: return 0;
    case reg::PPROG: return m_eeprom.pprog();
    case reg::HPRIO: return m_hprio;
    case reg::INIT: return m_init;
    case reg::TEST1: return m_test1;
    case reg::CONFIG: return m_eeprom.configLatch();
    case reg::BPROT: return m_eeprom.bprot();
    case reg::ADCTL: return uint8_t(m_plain[r] | bits::CCF); // conversions finish at once
    default: return m_plain[r];
    }
}

void Board::writeRegister(uint8_t r, uint8_t v)
{
    if (reservedRegister(m_chip, r))
        return;
    if (r >= reg::BAUD && r <= reg::SCDR) {
        m_sci.write(r, v, m_now);
    } else if (r >= reg::TCNTH && r <= reg::PACNT) {
        m_timer.write(r, r == reg::PACTL ? uint8_t(v & m_chip.pactlMask) : v, m_now, unprotected());
    } else {
        switch (r) {
        case reg::OPTION: {
            // IRQE, DLY and CR1:0 may change only in the first 64 cycles of a normal mode.
            const uint8_t guarded = bits::IRQE | bits::DLY | bits::CR_MASK;
            m_option = unprotected() ? v : uint8_t((v & ~guarded) | (m_option & guarded));
            m_cop.setRate(m_option & bits::CR_MASK);
            break;
        }
        case reg::COPRST:
            // A service only moves the deadline later: an event kept for
            // the old one finds nothing due and looks again. Loops that wait
            // serve the watchdog on every pass, so this write stays cheap.
            m_cop.write(v, m_now);
            return;
        case reg::PPROG:
            m_eeprom.writePprog(v, m_now);
            break;
        case reg::HPRIO: {
            uint8_t h = m_hprio;
            if (specialMode()) // RBOOT, MDA and IRV change only in the special modes
                h = uint8_t((h & ~(bits::RBOOT | bits::MDA | bits::IRV)) | (v & (bits::RBOOT | bits::MDA | bits::IRV)));
            if (!(v & bits::SMOD)) // SMOD can only be cleared: no way back
                h &= uint8_t(~bits::SMOD);
            if (m_cpu.r.ccr & ccr::I)
                h = uint8_t((h & ~bits::PSEL_MASK) | (v & bits::PSEL_MASK));
            m_hprio = h;
            m_cpu.vectorBase = specialMode() ? 0xBFC0 : 0xFFC0;
            if (!specialMode())
                m_test1 &= uint8_t(~bits::DISR);
            m_cop.setEnabled(copWanted(), m_now);
            updateMap();
            break;
        }
        case reg::INIT:
            if (specialMode() || (!m_initWritten && m_now - m_resetTime < 64)) {
                m_init = v;
                m_initWritten = true;
                updateMap();
            }
            break;
        case reg::TEST1:
            if (specialMode()) {
                m_test1 = v;
                m_cop.setEnabled(copWanted(), m_now);
            }
            break;
        case reg::CONFIG:
            m_eeprom.writeConfig(v);
            break;
        case reg::BPROT:
            // Bits clear only in the special modes or the first 64 cycles;
            // they can always be set.
            m_eeprom.writeBprot(unprotected() ? v : uint8_t(v | m_eeprom.bprot()));
            break;
        default:
            m_plain[r] = v;
            break;
        }
    }
    updateTimes();
}

} // namespace vb
