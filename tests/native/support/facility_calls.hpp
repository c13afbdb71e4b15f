#pragma once
// The means to call a built-in facility's command and wait for its answer on the main loop.
#include <glib.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "support/fake_app.hpp"
#include "shell/invoke.hpp"
#include "shell/picked_files.hpp"
#include "shell/plugin.hpp"

namespace facility_test {

// The recording stand-in, with the picked-files record the file facilities are given.
class FakeApp : public fake::App {
 public:
  std::shared_ptr<shell::PickedFiles> picked = std::make_shared<shell::PickedFiles>();
  shell::PickedFiles& picked_files() { return *picked; }
  // The window the dialogs are modal to; the caller keeps it alive.
  void set_main_window(GtkWindow* window) { add_window("main").native = window; }
};

struct Answer {
  bool done = false;
  bool ok = false;
  shell::Json value;
};

// Calls `command` of `plugin` the way the shell does after the permission check.
inline std::shared_ptr<Answer> call(shell::Plugin& plugin, shell::App& app, const std::string& command,
                                    shell::Json args, const shell::CommandScopes& scopes = {}) {
  auto answer = std::make_shared<Answer>();
  shell::Invoke invoke{command, std::move(args), shell::Caller{"main", "main", true, "app://localhost/"},
                       shell::Responder([answer](bool ok, const shell::Json& value) {
                         answer->done = true;
                         answer->ok = ok;
                         answer->value = value;
                       })};
  if (!plugin.invoke(app, command, invoke, scopes)) {
    answer->done = true;
    answer->value = shell::command_not_found_text(command);
  }
  return answer;
}

// Turns the main loop until `ready` holds; false if it still does not after `limit`, a guard
// against a hang rather than a measure of speed.
template <class Ready>
bool run_until(Ready ready, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Wakes the loop now and then so that the deadline is seen while nothing else happens.
    GSource* wake = g_timeout_source_new(50);
    g_source_set_callback(wake, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(wake, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(wake);
    g_source_unref(wake);
  }
  return true;
}

inline bool wait_for(const std::shared_ptr<Answer>& answer) {
  return run_until([&] { return answer->done; });
}

}  // namespace facility_test
