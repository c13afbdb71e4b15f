#pragma once
// The session bus as the program's own code waits on it.
#include <functional>

namespace shell {

// Runs `ready` once the session bus may be asked: at once, unless the bus did not answer at the
// start and has not answered since; then when it answers, once the shell's own parts have asked
// for it again. Main loop only.
void when_session_bus_answers(std::function<void()> ready);

}  // namespace shell
