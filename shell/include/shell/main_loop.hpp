#pragma once
#include <functional>

namespace shell {

// Thread-safe: queues `work` on the main loop. The one way back from another thread.
void run_on_main(std::function<void()> work);

bool on_main_thread();

}  // namespace shell
