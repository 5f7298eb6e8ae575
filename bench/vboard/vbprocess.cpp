#include "vbprocess.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace benchsupport {

ToolProcess::ToolProcess(const std::vector<std::string> &args)
{
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return;
    m_pid = fork();
    if (m_pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(in[1]);
        close(out[0]);
        std::vector<char *> argv{const_cast<char *>(HC11_VBOARD)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(HC11_VBOARD, argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
}

ToolProcess::~ToolProcess()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_in >= 0)
        close(m_in);
    if (m_out >= 0)
        close(m_out);
}

void ToolProcess::send(const std::string &line)
{
    const std::string l = line + "\n";
    if (write(m_in, l.data(), l.size()) != ssize_t(l.size()))
        std::perror("write");
}

std::string ToolProcess::waitFor(const std::string &prefix)
{
    for (;;) {
        size_t nl;
        while ((nl = m_buffer.find('\n')) != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            if (line.rfind(prefix, 0) == 0)
                return line;
        }
        pollfd p{m_out, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            return {};
        char buf[512];
        const ssize_t n = read(m_out, buf, sizeof buf);
        if (n <= 0)
            return {};
        m_buffer.append(buf, size_t(n));
    }
}

rusage ToolProcess::wait()
{
    rusage usage{};
    int status = 0;
    if (m_pid > 0)
        wait4(m_pid, &status, 0, &usage);
    m_pid = -1;
    return usage;
}

} // namespace benchsupport

namespace benchsupport {

double ToolProcess::cpuSeconds() const
{
    std::ifstream f("/proc/" + std::to_string(m_pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')'); // the command name may hold spaces
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) // utime, stime
            ticks += std::stod(field);
    return ticks / double(sysconf(_SC_CLK_TCK));
}

} // namespace benchsupport
