#include "shell/system_open.hpp"

#include <glib.h>

#include <cerrno>
#include <cstring>

#include "shell/glib_holders.hpp"

namespace shell {
namespace {

// Reaps the child so that it leaves no zombie behind; nobody waits for its end.
void child_ended_cb(GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }

}  // namespace

Result<void> open_with_system(const std::string& address) {
  // xdg-open would read such an argument as one of its options.
  if (address.empty() || address.front() == '-') return make_error("refused to open \"" + address + "\"");
  if (address.find('\0') != std::string::npos) return make_error("refused to open an address holding a NUL character");

  // Looked up first, so that a missing program is told as the system tells it.
  GPtr<gchar> program(g_find_program_in_path("xdg-open"));
  if (!program) return make_error("cannot start xdg-open: " + std::string(std::strerror(ENOENT)));

  std::string argument = address;
  char* argv[] = {program.get(), argument.data(), nullptr};
  GPid pid = 0;
  GPtr<GError> error;
  // The child gets standard input, output and error, and none of the program's other files.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_CHILD_INHERITS_STDIN);
  if (!g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, &pid, out_ptr(error)))
    return make_error("cannot start xdg-open: " + std::string(error->message));
  g_child_watch_add(pid, child_ended_cb, nullptr);
  return {};
}

}  // namespace shell
