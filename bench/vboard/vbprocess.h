#pragma once
// hc11-vboard as a child process for the benchmarks: its standard input and
// output on pipes, its resource use from wait4().

#include <string>
#include <sys/resource.h>
#include <vector>

namespace benchsupport {

class ToolProcess {
public:
    explicit ToolProcess(const std::vector<std::string> &args);
    ~ToolProcess();
    void send(const std::string &line);
    // The next output line starting with `prefix` (empty after 10 s or at the end).
    std::string waitFor(const std::string &prefix);
    // Waits for the exit; the child's CPU use.
    rusage wait();
    // CPU seconds the child has used so far (from /proc, 10 ms steps).
    double cpuSeconds() const;

private:
    int m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

} // namespace benchsupport
