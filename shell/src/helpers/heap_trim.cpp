#include "helpers/heap_trim.hpp"

#include <glib.h>
#include <malloc.h>

#include <atomic>

#include "shell/main_loop.hpp"

namespace shell::detail {
namespace {

std::atomic<bool> g_trim_pending{false};

gboolean trim_cb(gpointer) {
  g_trim_pending = false;
  // Also the pages in the middle of each arena, not only its top.
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

}  // namespace

void trim_heap_soon() {
  if (g_trim_pending.exchange(true)) return;
  run_on_main([] { g_timeout_add(kTrimDelayMs, trim_cb, nullptr); });
}

}  // namespace shell::detail
