// CPU used by hc11-vboard in real-time mode (goal: under 1% of a core for an
// idle board: no busy waiting), from getrusage over a few seconds of each:
//   - boot jumper, waiting for a download,
//   - run jumper, a program polling the SCI's receiver,
//   - run jumper, the watchdog on, a loader-style wait that serves it
//     between polls (through a call, as the loaders do), also in --fast,
//   - run jumper, a program in a delay loop (not idle: paced emulation).
//   bench_vboard_idle [seconds per case]

#include "vbprocess.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// At 0xE000: LDX #$1000 / LDAA #$30 / STAA $2B,X / LDAA #$0C / STAA $2D,X
//            L: BRCLR $2E,X $20 L / BRA *
const std::vector<uint8_t> kPolling{0xCE, 0x10, 0x00, 0x86, 0x30, 0xA7, 0x2B, 0x86, 0x0C,
                                    0xA7, 0x2D, 0x1F, 0x2E, 0x20, 0xFC, 0x20, 0xFE};
// At 0xE000: LDX #$1000 / LDAA #$30 / STAA $2B,X / LDAA #$0C / STAA $2D,X / LDS #$FF
//            L: JSR C / BRCLR $2E,X $20 L / BRA *
//            C: LDAB #$55 / STAB $3A,X / COMB / STAB $3A,X / RTS
const std::vector<uint8_t> kPollingWithCop{0xCE, 0x10, 0x00, 0x86, 0x30, 0xA7, 0x2B, 0x86, 0x0C, 0xA7, 0x2D,
                                           0x8E, 0x00, 0xFF, 0xBD, 0xE0, 0x17, 0x1F, 0x2E, 0x20, 0xF9, 0x20,
                                           0xFE, 0xC6, 0x55, 0xE7, 0x3A, 0x53, 0xE7, 0x3A, 0x39};
constexpr uint8_t kConfigCopOn = 0x09; // EEON, NOSEC; NOCOP clear
// At 0xE000: L: LDX #$FFFF / M: DEX / BNE M / BRA L
const std::vector<uint8_t> kDelay{0xCE, 0xFF, 0xFF, 0x09, 0x26, 0xFD, 0x20, 0xF8};

void measure(const char *name, const std::string &mode, const std::vector<uint8_t> &program, double seconds,
             int config = -1, bool fast = false)
{
    char dir[] = "/tmp/bench_vboardXXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("mkdtemp");
        return;
    }
    const std::string state(dir);
    if (!program.empty()) {
        std::vector<uint8_t> code(0x8000, 0xFF);
        std::copy(program.begin(), program.end(), code.begin() + 0x6000);
        code[0x7FFE] = 0xE0;
        code[0x7FFF] = 0x00;
        if (FILE *f = std::fopen((state + "/code.bin").c_str(), "wb")) {
            std::fwrite(code.data(), 1, code.size(), f);
            std::fclose(f);
        }
    }
    if (config >= 0)
        if (FILE *f = std::fopen((state + "/config.bin").c_str(), "wb")) {
            std::fputc(config, f);
            std::fclose(f);
        }
    std::vector<std::string> args{"--link", state + "/board", "--state", state, "--mode", mode};
    if (fast)
        args.push_back("--fast");
    benchsupport::ToolProcess p(args);
    if (p.waitFor("ready").empty()) {
        std::fprintf(stderr, "hc11-vboard did not start\n");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    usleep(useconds_t(seconds * 1e6));
    // A board reset by its watchdog would not be the case measured.
    p.send("stats");
    const std::string stats = p.waitFor("stats ");
    const auto at = stats.find("cop_resets=");
    const std::string resets = at == std::string::npos ? "?" : stats.substr(at + 11, stats.find(' ', at) - at - 11);
    p.send("quit");
    const rusage u = p.wait();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
                       + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    std::printf("%-44s %6.2f%% of a core (%.3f s CPU in %.1f s)%s\n", name, 100.0 * cpu / wall, cpu, wall,
                resets == "0" ? "" : (", watchdog resets: " + resets).c_str());
    std::system(("rm -rf " + state).c_str());
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    measure("boot jumper, waiting for a download", "boot", {}, seconds);
    measure("run jumper, program polling the receiver", "run", kPolling, seconds);
    measure("run jumper, waiting with watchdog service", "run", kPollingWithCop, seconds, kConfigCopOn);
    measure("  the same in --fast", "run", kPollingWithCop, seconds, kConfigCopOn, true);
    measure("run jumper, delay loop (paced, not idle)", "run", kDelay, seconds);
    return 0;
}
