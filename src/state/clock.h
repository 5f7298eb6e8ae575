#pragma once
// The time every wait measures. The program runs on the wall clock; a test
// may give the context a clock of its own (a board in the same process,
// whose emulated time passes only while something waits for it).

#include <cstdint>

namespace holvar {

class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t nowNs() = 0;
    // One yield: handles what is pending, otherwise sleeps until the next
    // event or until the clock reads wakeNs.
    virtual void yieldUntil(int64_t wakeNs) = 0;
};

} // namespace holvar
