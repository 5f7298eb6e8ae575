// Emulation speed of the whole board as a multiple of the real 2 MHz E
// clock (goal: at least 200x), for a program in code memory running the
// loaders' inner-loop shapes (a page copy to board RAM, a delay loop and a
// poll of the SCI):
//   1. the board library alone (Board::run),
//   2. hc11-vboard --fast as a process, measured by its own cycle count,
//   3. the same with its front panel redrawing (on the offscreen platform
//      when there is no display).
// Rates are per second of CPU time the emulation got (on a shared machine
// the wall-clock rate is lower by the share other processes take) and per
// second of wall time.
//   bench_vboard [seconds per run]

#include "board.h"
#include "vbprocess.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void report(const char *name, double cycles, double cpu, double wall)
{
    std::printf("%-28s %6.0f x real time per CPU second (%5.1f M E/s); %6.0f x per wall second\n", name,
                cycles / cpu / 2e6, cycles / cpu / 1e6, cycles / wall / 2e6);
}

// At 0xE000, normal expanded mode (run jumper):
// E000 LDX #$1000 / LDAA #$30 / STAA $2B,X / LDAA #$0C / STAA $2D,X   SCI on, 9600
// E00B LDX #$2000 / LDY #$3000 / LDAB #$40
// E014 LDAA 0,Y / STAA 0,X / INX / INY / DECB / BNE $E014           64-byte copy
// E01F LDX #100 / E022 DEX / BNE $E022                                delay
// E025 INC $0080                                                      pass count
// E028 LDAA $102E / BRA $E00B                                         SCSR poll
// (Without the count every pass would leave the board as it found it: a
// wait for the line, which the tool rightly stops emulating.)
const uint8_t kProgram[] = {0xCE, 0x10, 0x00, 0x86, 0x30, 0xA7, 0x2B, 0x86, 0x0C, 0xA7, 0x2D,
                            0xCE, 0x20, 0x00, 0x18, 0xCE, 0x30, 0x00, 0xC6, 0x40,
                            0x18, 0xA6, 0x00, 0xA7, 0x00, 0x08, 0x18, 0x08, 0x5A, 0x26, 0xF5,
                            0xCE, 0x00, 0x64, 0x09, 0x26, 0xFD,
                            0x7C, 0x00, 0x80,
                            0xB6, 0x10, 0x2E, 0x20, 0xDE};

std::vector<uint8_t> codeImage()
{
    std::vector<uint8_t> code(0x8000, 0xFF);
    std::copy(std::begin(kProgram), std::end(kProgram), code.begin() + 0x6000);
    code[0x7FFE] = 0xE0;
    code[0x7FFF] = 0x00;
    return code;
}

void library(double seconds)
{
    vb::BoardOptions options;
    options.jumper = vb::Jumper::Run;
    vb::Board board(nullptr, options);
    const auto code = codeImage();
    std::copy(code.begin(), code.end(), board.codeMemory().data.begin());
    board.powerOn();
    const auto start = Clock::now();
    const double cpu0 = cpuSeconds();
    double elapsed = 0;
    do {
        board.run(board.now() + 2'000'000);
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    report("board library (Board::run)", double(board.now()), cpuSeconds() - cpu0, elapsed);
}

void tool(double seconds, bool panel)
{
    char dir[] = "/tmp/bench_vboardXXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("mkdtemp");
        return;
    }
    const std::string state = std::string(dir);
    const auto code = codeImage();
    if (FILE *f = std::fopen((state + "/code.bin").c_str(), "wb")) {
        std::fwrite(code.data(), 1, code.size(), f);
        std::fclose(f);
    }
    std::vector<std::string> args{"--link", state + "/board", "--state", state, "--mode", "run", "--fast"};
    if (panel)
        args.push_back("--panel");
    benchsupport::ToolProcess p(args);
    if (p.waitFor("ready").empty()) {
        std::fprintf(stderr, "hc11-vboard did not start\n");
        return;
    }
    auto cycles = [&p] {
        p.send("stats");
        const std::string line = p.waitFor("stats ");
        const auto at = line.find("cycles=");
        return at == std::string::npos ? 0.0 : std::atof(line.c_str() + at + 7);
    };
    const double c0 = cycles();
    const double cpu0 = p.cpuSeconds();
    const auto start = Clock::now();
    usleep(useconds_t(seconds * 1e6));
    const double c1 = cycles();
    const double cpu1 = p.cpuSeconds();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    p.send("quit");
    p.wait();
    report(panel ? "hc11-vboard --fast --panel" : "hc11-vboard --fast", c1 - c0, cpu1 - cpu0, elapsed);
    std::system(("rm -rf " + state).c_str());
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    library(seconds);
    tool(seconds, false);
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    tool(seconds, true);
    return 0;
}
