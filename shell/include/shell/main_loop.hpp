#pragma once
#include <functional>

namespace shell {

// Thread-safe: queues `work` on the main loop. The one way back from another thread.
void run_on_main(std::function<void()> work);

// Main thread only: runs the queued work now, and what it queues in turn. The exit does this once
// the loop has ended, so that what the workers handed in still reaches its page.
void run_queued_work();

bool on_main_thread();

}  // namespace shell
