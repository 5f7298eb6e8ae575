#pragma once
// The one yield of every waiting loop: handles what is pending and otherwise
// sleeps until the next event arrives (a serial read, a Timer1 tick, a click),
// so a loop that polls a flag never spins a core. The waits that measure
// time read and wake on the context's clock.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

namespace holvar {

struct AppContext;

void yieldToEvents();
// One pass over what is pending that never sleeps: lets a window paint or
// take a click during work that waits for nothing, where the yield above
// would sleep until the next event.
void handlePending();

constexpr int64_t kNoWake = std::numeric_limits<int64_t>::max();
// Now on the context's clock, in nanoseconds.
int64_t nowNs(AppContext &ctx);
// One yield that also ends once the context's clock reads wakeNs.
void yieldUntil(AppContext &ctx, int64_t wakeNs = kNoWake);
// Now on the wall clock, for what waits outside the program's context (the
// virtual board's control channel).
int64_t wallNowNs();

// One wait: a condition, a deadline and the command's stops, on the yield
// above. A loop whose order of looks this cannot follow uses the pieces.

// What ended a wait.
enum class WaitEnd { Met, TimedOut, PortLost, ShutDown, Cancelled };

// A point on the context's clock, or none. A wait reads it at every look,
// so whoever owns it may move it on (a quiet line's time-out restarts with
// each byte).
struct Deadline {
    int64_t atNs = kNoWake;
    static Deadline none() { return {}; }
    static Deadline after(AppContext &ctx, int64_t ns);
    bool passed(AppContext &ctx) const;
};

// What ends a command's waits besides their own condition, looked at in this
// order: the port lost, the main window's closing, Cancel.
class Stops {
public:
    Stops &onCancel();
    Stops &onShutdown();
    // `lost`: the port went away since the command began.
    Stops &onPortLost(std::function<bool()> lost);
    std::optional<WaitEnd> check(AppContext &ctx) const;

private:
    bool m_cancel = false;
    bool m_shutdown = false;
    std::function<bool()> m_lost;
};

// One look at what a wait waits for: there, or not yet and when at the
// latest to look again (a look comes with every event too).
struct Look {
    bool met = false;
    int64_t nextNs = kNoWake;
    static Look done() { return {true}; }
    static Look notYet(int64_t nextNs = kNoWake) { return {false, nextNs}; }
};

// Which comes first at each look: the condition, or the stops.
enum class LookOrder { ConditionFirst, StopsFirst };

// Looks (condition and stops in `order`, then the deadline) and yields until
// one of them ends the wait; each yield ends by the deadline or the
// condition's next look, whichever is earlier.
WaitEnd waitUntil(AppContext &ctx, const std::function<Look()> &condition, const Deadline &deadline,
                  const Stops &stops, LookOrder order = LookOrder::ConditionFirst);
// The same on the wall clock, with no stops: a deadline on wallNowNs().
WaitEnd waitUntil(const std::function<Look()> &condition, const Deadline &deadline);

} // namespace holvar
