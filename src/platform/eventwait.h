#pragma once
// The one yield of every waiting loop: handles what is pending and otherwise
// sleeps until the next event arrives (a serial read, a Timer1 tick, a click),
// so a loop that polls a flag never spins a core.

namespace holvar {

void yieldToEvents();

} // namespace holvar
