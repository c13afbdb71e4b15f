/*
 * Answers page calls for the app version and for tray updates. dispatch_command returns false for
 * names it does not know and leaves those calls unanswered. answer_update_tray_menu reads its
 * arguments into a TrayMenuState and then passes that to update_tray_menu.
 */
#include "tidvara/commands.hpp"

#include <optional>

#include "shell/arg_reader.hpp"
#include "tidvara/tray_menu.hpp"
#include "tidvara/version.hpp"

namespace tidvara {
namespace {

// A missing or null member is no project.
bool read_selected_project(shell::Invoke& call, std::optional<std::int64_t>& selected) {
  const shell::Json* member = shell::find_arg(call, "selectedProjectId");
  // A missing or null member leaves selected unset. False is returned only after the call has been
  // rejected.
  if (!member || member->is_null()) return true;
  auto id = shell::read_i64(*member);
  if (!id) {
    call.responder.reject(shell::Json(shell::invalid_args_text("selectedProjectId", call.command, id.error().message)));
    return false;
  }
  selected = *id;
  return true;
}

void answer_update_tray_menu(shell::App& app, shell::Invoke& call) {
  TrayMenuState state;
  auto projects = shell::read_required_arg(call, "projects", read_project_list);
  // Each read stops the handler when it yields nothing, before any state reaches update_tray_menu.
  if (!projects) return;
  state.projects = std::move(*projects);
  if (!read_selected_project(call, state.selected_project_id)) return;
  auto running = shell::read_required_arg(call, "timerRunning", shell::read_bool);
  if (!running) return;
  auto paused = shell::read_required_arg(call, "timerPaused", shell::read_bool);
  if (!paused) return;
  state.timer_running = *running;
  state.timer_paused = *paused;
  // A failure from update_tray_menu rejects with its message; success resolves with null.
  if (auto updated = update_tray_menu(app, state); !updated) {
    call.responder.reject(shell::Json(updated.error().message));
    return;
  }
  call.responder.resolve(nullptr);
}

}  // namespace

std::string get_app_version() { return APP_VERSION; }

bool dispatch_command(shell::App& app, shell::Invoke& call) {
  if (call.command == "get_app_version") {
    call.responder.resolve(shell::Json(get_app_version()));
  } else if (call.command == "update_tray_menu") {
    answer_update_tray_menu(app, call);
  } else if (call.command == "update_tray_title") {
    if (auto title = shell::read_required_arg(call, "title", shell::read_string)) {
      update_tray_title(app, *title);
      call.responder.resolve(nullptr);
    }
  } else if (call.command == "update_tray_tooltip") {
    if (auto tooltip = shell::read_required_arg(call, "tooltip", shell::read_string)) {
      update_tray_tooltip(app, *tooltip);
      call.responder.resolve(nullptr);
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace tidvara
