#include "statefiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vb {

namespace {

struct File {
    const char *name;
    uint8_t *data;
    size_t size;
};

std::string sysError(const std::string &what) { return what + ": " + std::strerror(errno); }

std::string checkDir(const std::string &dir)
{
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0)
        return sysError("state directory " + dir);
    if (!S_ISDIR(st.st_mode))
        return "state directory " + dir + ": not a directory";
    return {};
}

std::string readExact(const std::string &path, uint8_t *data, size_t size)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? std::string() : sysError(path);
    struct stat st{};
    std::string err;
    if (fstat(fd, &st) != 0) {
        err = sysError(path);
    } else if (!S_ISREG(st.st_mode) || size_t(st.st_size) != size) {
        err = path + ": expected " + std::to_string(size) + " bytes, found " + std::to_string(st.st_size);
    } else {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::read(fd, data + done, size - done);
            if (n <= 0) {
                err = n < 0 ? sysError(path) : path + ": file shrank while reading";
                break;
            }
            done += size_t(n);
        }
    }
    ::close(fd);
    return err;
}

// Writes a complete temporary copy beside `path`; returns its name, or an error.
std::string writeTemp(const std::string &path, const uint8_t *data, size_t size, std::string &temp)
{
    std::vector<char> name(path.begin(), path.end());
    const std::string suffix = ".XXXXXX";
    name.insert(name.end(), suffix.begin(), suffix.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return sysError(path);
    temp = name.data();
    size_t done = 0;
    std::string err;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            err = sysError(path);
            break;
        }
        done += size_t(n);
    }
    if (err.empty() && (fchmod(fd, 0644) != 0 || fsync(fd) != 0))
        err = sysError(path);
    if (::close(fd) != 0 && err.empty())
        err = sysError(path);
    if (!err.empty())
        ::unlink(temp.c_str());
    return err;
}

} // namespace

std::string loadState(const std::string &dir, NvState &state)
{
    if (auto err = checkDir(dir); !err.empty())
        return err;
    NvState s = state;
    const File files[] = {{"code.bin", s.code.data(), s.code.size()},
                          {"eeprom.bin", s.eeprom.data(), s.eeprom.size()},
                          {"config.bin", &s.config, 1}};
    for (const File &f : files)
        if (auto err = readExact(dir + "/" + f.name, f.data, f.size); !err.empty())
            return err;
    s.config &= s.configMask;
    state = s;
    return {};
}

std::string saveState(const std::string &dir, const NvState &state)
{
    if (auto err = checkDir(dir); !err.empty())
        return err;
    NvState s = state;
    const File files[] = {{"code.bin", s.code.data(), s.code.size()},
                          {"eeprom.bin", s.eeprom.data(), s.eeprom.size()},
                          {"config.bin", &s.config, 1}};
    std::string temps[3];
    std::string err;
    for (int i = 0; i < 3 && err.empty(); ++i)
        err = writeTemp(dir + "/" + files[i].name, files[i].data, files[i].size, temps[i]);
    for (int i = 0; i < 3 && err.empty(); ++i) {
        const std::string path = dir + "/" + files[i].name;
        if (rename(temps[i].c_str(), path.c_str()) != 0)
            err = sysError(path);
        else
            temps[i].clear();
    }
    for (const std::string &t : temps)
        if (!t.empty())
            ::unlink(t.c_str());
    if (err.empty()) {
        const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d >= 0) {
            fsync(d);
            ::close(d);
        }
    }
    return err;
}

NvState captureState(Board &board)
{
    NvState s(board.chip());
    board.codeMemory().finish();
    s.code = board.codeMemory().data;
    std::copy_n(board.eeprom().array.begin(), s.eeprom.size(), s.eeprom.begin());
    s.config = board.eeprom().configCell;
    return s;
}

void applyState(Board &board, const NvState &state)
{
    board.codeMemory().data = state.code;
    std::copy_n(state.eeprom.begin(), std::min<size_t>(state.eeprom.size(), board.eeprom().size()),
                board.eeprom().array.begin());
    board.eeprom().configCell = state.config;
}

} // namespace vb
