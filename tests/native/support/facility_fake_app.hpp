#pragma once
// A stand-in for the shell's application, for testing built-in facilities without windows,
// and the means to call a facility's command and wait for its answer on the main loop.
#include <glib.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "app_impl.hpp"
#include "shell/invoke.hpp"
#include "shell/plugin.hpp"

namespace facility_test {

class NoShortcuts final : public shell::GlobalShortcuts {
 public:
  shell::Result<void> register_shortcut(const shell::Shortcut&) override { return shell::make_error("no shortcuts here"); }
  shell::Result<void> unregister(const shell::Shortcut&) override { return {}; }
  bool is_registered(const shell::Shortcut&) const override { return false; }
};

class FakeApp final : public shell::detail::ShellApp {
 public:
  explicit FakeApp(std::string identifier = "org.example.facility-test") {
    m_context.config.identifier = std::move(identifier);
  }

  const shell::AppContext& context() const override { return m_context; }
  void emit(std::string_view, const shell::Json&) override {}
  shell::Window* find_window(std::string_view) override { return nullptr; }
  shell::Result<void> set_app_menu(shell::menu::Menu) override { return {}; }
  void on_menu_event(shell::MenuHandler) override {}
  shell::Result<void> build_tray_icon(shell::TrayIconDefinition) override { return shell::make_error("no tray here"); }
  shell::TrayIcon* tray_by_id(std::string_view) override { return nullptr; }
  shell::GlobalShortcuts& global_shortcuts() override { return m_shortcuts; }
  void exit(int) override {}

  GtkWindow* gtk_window(std::string_view label) override { return label == "main" ? m_main : nullptr; }
  shell::detail::PickedFiles& picked_files() override { return m_picked; }
  void set_global_shortcuts(shell::GlobalShortcuts*) override {}

  // The window the dialogs are modal to; the caller keeps it alive.
  void set_main_window(GtkWindow* window) { m_main = window; }

 private:
  shell::AppContext m_context;
  shell::detail::PickedFiles m_picked;
  NoShortcuts m_shortcuts;
  GtkWindow* m_main = nullptr;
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
