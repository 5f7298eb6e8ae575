// The board's speed (its --fast figure) with a debugger attached: no
// debugger, a debugger with no breakpoints, and one with 16 that are never
// hit, on the loaders' kind of inner loop in code memory. Prints E cycles
// per second of CPU time and each against the first.
//   bench_breakpoints [seconds per run]

#include "board.h"
#include "debugstub.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

double threadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// E000 LDX #$2000 / LDY #$3000 / LDAB #$40
// E009 LDAA 0,Y / STAA 0,X / INX / INY / DECB / BNE $E009
// E014 LDX #100 / E017 DEX / BNE $E017 / BRA $E000
const uint8_t kLoop[] = {0xCE, 0x20, 0x00, 0x18, 0xCE, 0x30, 0x00, 0xC6, 0x40, 0x18, 0xA6,
                         0x00, 0xA7, 0x00, 0x08, 0x18, 0x08, 0x5A, 0x26, 0xF5, 0xCE, 0x00,
                         0x64, 0x09, 0x26, 0xFD, 0x20, 0xE4};

double run(int breakpoints, bool attached, double seconds)
{
    vb::Board board(nullptr, {vb::Jumper::Run});
    auto &rom = board.codeMemory().data;
    std::copy(std::begin(kLoop), std::end(kLoop), rom.begin() + 0x6000);
    rom[0x7FFE] = 0xE0;
    rom[0x7FFF] = 0x00;
    board.powerOn();
    std::unique_ptr<vb::DebugStub> stub;
    if (attached) {
        stub = std::make_unique<vb::DebugStub>(board);
        for (int i = 0; i < breakpoints; ++i) {
            char packet[32];
            std::snprintf(packet, sizeof packet, "Z0,%x,1", 0xF000 + 4 * i);
            unsigned sum = 0;
            for (const char *c = packet; *c; ++c)
                sum += uint8_t(*c);
            char framed[48];
            std::snprintf(framed, sizeof framed, "$%s#%02x", packet, sum & 0xFF);
            stub->receive(framed);
        }
        stub->receive("$c#63");
    }
    const double start = threadSeconds();
    const uint64_t e0 = board.now();
    double elapsed = 0;
    do {
        board.run(board.now() + 20'000); // the tool's --fast chunk
        elapsed = threadSeconds() - start;
    } while (elapsed < seconds);
    return double(board.now() - e0) / elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const double base = run(0, false, seconds);
    std::printf("%-32s %7.1f M E cycles/s  100.0 %%\n", "no debugger", base / 1e6);
    for (const int n : {0, 16}) {
        const double eps = run(n, true, seconds);
        std::printf("debugger, %2d breakpoints          %7.1f M E cycles/s  %5.1f %%\n", n, eps / 1e6,
                    100 * eps / base);
    }
    return 0;
}
