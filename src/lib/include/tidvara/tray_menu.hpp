#pragma once
// The tray's mirror of the timer: its menu, title and tooltip.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/menu.hpp"
#include "shell/result.hpp"
#include "tidvara/project_info.hpp"

namespace tidvara {

struct TrayMenuState {
  std::vector<ProjectInfo> projects;
  std::optional<std::int64_t> selected_project_id;
  bool timer_running = false;
  bool timer_paused = false;
};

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
