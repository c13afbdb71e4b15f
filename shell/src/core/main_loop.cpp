#include "shell/main_loop.hpp"

#include <glib.h>

#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace shell {
namespace {

// Captured during static initialisation, which runs on the process's main thread.
const std::thread::id g_main_thread_id = std::this_thread::get_id();

// The work handed to the main loop, in order. A queue of the shell's own rather than one GLib
// source each: the exit runs what workers handed in without turning the loop, whose other
// sources (input, the bus, an automation session) must not run once it has ended.
struct WorkQueue {
  std::mutex lock;
  std::deque<std::function<void()>> work;
  bool wake_pending = false;
};

WorkQueue& work_queue() {
  static WorkQueue queue;
  return queue;
}

void run_one(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& error) {
    g_warning("main-loop work failed: %s", error.what());
  } catch (...) {
    g_warning("main-loop work failed");
  }
}

gboolean run_queued_cb(gpointer) {
  run_queued_work();
  return G_SOURCE_REMOVE;
}

}  // namespace

void run_on_main(std::function<void()> work) {
  WorkQueue& queue = work_queue();
  bool wake = false;
  {
    std::lock_guard guard(queue.lock);
    queue.work.push_back(std::move(work));
    wake = !std::exchange(queue.wake_pending, true);
  }
  if (wake) g_idle_add_full(G_PRIORITY_DEFAULT, run_queued_cb, nullptr, nullptr);
}

void run_queued_work() {
  WorkQueue& queue = work_queue();
  while (true) {
    std::function<void()> next;
    {
      std::lock_guard guard(queue.lock);
      if (queue.work.empty()) {
        queue.wake_pending = false;
        return;
      }
      next = std::move(queue.work.front());
      queue.work.pop_front();
    }
    run_one(next);
  }
}

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread_id; }

}  // namespace shell
