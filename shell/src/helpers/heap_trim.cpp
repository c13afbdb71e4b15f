#include "helpers/heap_trim.hpp"

#include <glib.h>
#include <malloc.h>

#include <atomic>

#include "shell/main_loop.hpp"

namespace shell::detail {
namespace {

std::atomic<bool> g_trim_pending{false};
std::atomic<gint64> g_last_ask_us{0};

gboolean trim_cb(gpointer) {
  const gint64 quiet_us = g_get_monotonic_time() - g_last_ask_us.load();
  if (quiet_us < gint64(kTrimDelayMs) * 1000) {
    g_timeout_add(kTrimDelayMs - guint(quiet_us / 1000), trim_cb, nullptr);
    return G_SOURCE_REMOVE;
  }
  g_trim_pending = false;
  // Also the pages in the middle of each arena, not only its top.
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

}  // namespace

void trim_heap_soon() {
  g_last_ask_us = g_get_monotonic_time();
  if (g_trim_pending.exchange(true)) return;
  run_on_main([] { g_timeout_add(kTrimDelayMs, trim_cb, nullptr); });
}

}  // namespace shell::detail
