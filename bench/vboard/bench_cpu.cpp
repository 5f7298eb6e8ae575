// CPU core speed on a tight loop (a byte copy and a delay loop, the shape of
// the loaders' inner loops) over flat RAM, with and without an interrupt
// poll per instruction. Prints instructions and E cycles per second and the
// multiple of the real 2 MHz E clock, per second of CPU time.
//   bench_cpu [seconds per run]

#include "cpu.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// CPU time of this thread, so other work on a shared machine does not count.
double threadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct FlatRam : vb::Bus {
    std::array<uint8_t, 0x10000> mem{};
    uint8_t read(uint16_t a) override { return mem[a]; }
    void write(uint16_t a, uint8_t v) override { mem[a] = v; }
};

// 0100 LDX #$2000 / LDY #$3000 / LDAB #$40
// 0109 LDAA 0,Y / STAA 0,X / INX / INY / DECB / BNE $0109
// 0114 LDX #100 / 0117 DEX / BNE $0117 / BRA $0100
const uint8_t kLoop[] = {0xCE, 0x20, 0x00, 0x18, 0xCE, 0x30, 0x00, 0xC6, 0x40, 0x18, 0xA6,
                         0x00, 0xA7, 0x00, 0x08, 0x18, 0x08, 0x5A, 0x26, 0xF5, 0xCE, 0x00,
                         0x64, 0x09, 0x26, 0xFD, 0x20, 0xE4};

void run(const char *name, bool poll, double seconds)
{
    FlatRam ram;
    for (size_t i = 0; i < sizeof kLoop; ++i)
        ram.mem[0x0100 + i] = kLoop[i];
    vb::Cpu cpu(ram);
    cpu.r.pc = 0x0100;
    cpu.r.sp = 0x01FF;
    cpu.r.ccr = poll ? 0xC0 : 0xD0;
    if (poll)
        cpu.pendingInterrupt = [] { return -1; };

    const double start = threadSeconds();
    uint64_t instructions = 0;
    double elapsed = 0;
    do {
        for (int i = 0; i < 1'000'000; ++i)
            cpu.step();
        instructions += 1'000'000;
        elapsed = threadSeconds() - start;
    } while (elapsed < seconds);

    const double ips = double(instructions) / elapsed;
    const double eps = double(cpu.cycles) / elapsed;
    std::printf("%-28s %7.1f M instructions/s  %7.1f M E cycles/s  %6.0f x real time (2 MHz)\n",
                name, ips / 1e6, eps / 1e6, eps / 2e6);
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    run("I masked, no poll", false, seconds);
    run("I clear, interrupt poll", true, seconds);
    return 0;
}
