#pragma once
// The one yield of every waiting loop: handles what is pending and otherwise
// sleeps until the next event arrives (a serial read, a Timer1 tick, a click),
// so a loop that polls a flag never spins a core. The waits that measure
// time read and wake on the context's clock.

#include <cstdint>
#include <limits>

namespace holvar {

struct AppContext;

void yieldToEvents();

constexpr int64_t kNoWake = std::numeric_limits<int64_t>::max();
// Now on the context's clock, in nanoseconds.
int64_t nowNs(AppContext &ctx);
// One yield that also ends once the context's clock reads wakeNs.
void yieldUntil(AppContext &ctx, int64_t wakeNs = kNoWake);

} // namespace holvar
