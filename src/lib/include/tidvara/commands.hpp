#pragma once
// The page's own commands: the app version and the tray mirror of the timer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/invoke.hpp"
#include "shell/json.hpp"
#include "shell/menu.hpp"
#include "shell/result.hpp"

namespace tidvara {

struct ProjectInfo {
  std::int64_t id = 0;
  std::string name;
  friend bool operator==(const ProjectInfo&, const ProjectInfo&) = default;
};

struct TrayMenuState {
  std::vector<ProjectInfo> projects;
  std::optional<std::int64_t> selected_project_id;
  bool timer_running = false;
  bool timer_paused = false;
};

// Answers `get_app_version`, `update_tray_menu`, `update_tray_title` and `update_tray_tooltip`
// and returns true; any other name is left to the shell.
bool dispatch_command(shell::App& app, shell::Invoke& call);

// `projects`: an array whose elements are objects or two-element arrays.
shell::Result<std::vector<ProjectInfo>> read_project_list(const shell::Json& value);
// Members in byte order of their names; members other than "id" and "name" are skipped.
shell::Result<ProjectInfo> read_project_info_object(const shell::Json& value);
// Exactly [id, name].
shell::Result<ProjectInfo> read_project_info_array(const shell::Json& value);

std::string get_app_version();

// The most projects the tray menu lists; the later ones are left out, so that a long list can
// neither stall the shell nor outgrow a bus message.
inline constexpr std::size_t MAX_TRAY_PROJECTS = 500;

// The tray menu for `state`; an item the shell refuses is left out, any other refusal fails.
shell::Result<shell::menu::Menu> make_tray_menu(const TrayMenuState& state);
// Replaces the menu of `main-tray` whole; without a tray nothing happens. The error is the
// refusal's display text, and the tray keeps its menu.
shell::Result<void> update_tray_menu(shell::App& app, const TrayMenuState& state);
void update_tray_title(shell::App& app, const std::string& title);
void update_tray_tooltip(shell::App& app, const std::string& tooltip);

std::string tray_error_to_text(const shell::Error& error);

}  // namespace tidvara
