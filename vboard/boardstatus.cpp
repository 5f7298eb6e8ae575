#include "boardstatus.h"

#include "hc11regs.h"
#include "ptyhost.h"

#include <cmath>
#include <cstdio>

namespace vb {

BoardStatus takeStatus(Board &board, PtyHost &host, bool powered)
{
    BoardStatus s;
    s.chip = board.chip().name;
    s.jumper = board.jumper();
    s.pcBaud = host.baud();
    s.toBoard = host.bytesTaken();
    s.fromBoard = host.bytesDelivered();
    s.resets = board.stats().resets;
    if (!powered)
        return s;
    // MODB:MODA as HPRIO holds them: SMOD picks the special pair, MDA the bus.
    const uint8_t h = board.hprio();
    s.mode = (h & bits::SMOD) ? ((h & bits::MDA) ? ChipMode::Test : ChipMode::Bootstrap)
                              : ((h & bits::MDA) ? ChipMode::Expanded : ChipMode::SingleChip);
    if (board.cpu().stopped())
        s.activity = Activity::Stopped;
    else if (board.settled())
        s.activity = Activity::Waiting; // WAI, the boot ROM, or a loop on the empty receiver
    else
        s.activity = Activity::Running;
    s.chipBaud = int(std::lround(kEClockHz / board.sci().bitTime()));
    s.portA = board.portLatch(reg::PORTA);
    s.portB = board.portLatch(reg::PORTB);
    return s;
}

const char *modeName(ChipMode m)
{
    switch (m) {
    case ChipMode::SingleChip: return "single-chip";
    case ChipMode::Expanded: return "expanded";
    case ChipMode::Bootstrap: return "bootstrap";
    case ChipMode::Test: return "test";
    }
    return "?";
}

const char *activityName(Activity a)
{
    switch (a) {
    case Activity::Off: return "off";
    case Activity::Running: return "running";
    case Activity::Waiting: return "waiting";
    case Activity::Stopped: return "stopped";
    }
    return "?";
}

std::string formatStatus(const BoardStatus &s)
{
    char line[256];
    std::snprintf(line, sizeof line,
                  "chip=%s power=%s jumper=%s mode=%s state=%s pc_baud=%d chip_baud=%d to_board=%llu from_board=%llu "
                  "porta=%02X portb=%02X resets=%llu",
                  s.chip, s.activity == Activity::Off ? "off" : "on", s.jumper == Jumper::Boot ? "boot" : "run",
                  modeName(s.mode), activityName(s.activity), s.pcBaud, s.chipBaud,
                  static_cast<unsigned long long>(s.toBoard), static_cast<unsigned long long>(s.fromBoard),
                  unsigned(s.portA), unsigned(s.portB), static_cast<unsigned long long>(s.resets));
    return line;
}

} // namespace vb
