#include "shell/main_loop.hpp"

#include <glib.h>

#include <exception>
#include <thread>

namespace shell {
namespace {

// Captured during static initialisation, which runs on the process's main thread.
const std::thread::id g_main_thread_id = std::this_thread::get_id();

gboolean run_work_cb(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  try {
    (*work)();
  } catch (const std::exception& error) {
    g_warning("main-loop work failed: %s", error.what());
  } catch (...) {
    g_warning("main-loop work failed");
  }
  return G_SOURCE_REMOVE;
}

void free_work_cb(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void run_on_main(std::function<void()> work) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_work_cb, new std::function<void()>(std::move(work)),
                             free_work_cb);
}

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread_id; }

}  // namespace shell
