#pragma once
// What the menu bar, the tray and the timer shortcuts do. No state of their own.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/menu.hpp"
#include "shell/shortcut.hpp"
#include "shell/tray.hpp"

namespace tidvara {

inline constexpr std::string_view PROJECT_ITEM_PREFIX = "project-";

using UrlOpener = std::function<void(const std::string& address)>;

void handle_app_menu_event(shell::App& app, const shell::menu::MenuEvent& event);
// The same, opening web pages with `open` instead of the system.
void handle_app_menu_event_with(shell::App& app, const shell::menu::MenuEvent& event, const UrlOpener& open);
void handle_tray_menu_event(shell::App& app, const shell::menu::MenuEvent& event);
void handle_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event);
void handle_global_shortcut(shell::App& app, const shell::Shortcut& shortcut, const shell::ShortcutEvent& event);

// What follows "project-" in a tray item id: an optional sign and one or more decimal digits
// within the signed 64-bit range; anything else is none.
std::optional<std::int64_t> parse_project_id(std::string_view text);
// "project-" and the id in plain decimal.
std::string project_item_id(std::int64_t id);

// Opens `address` in the system browser without waiting; a failure is ignored.
void open_url(const std::string& address);

shell::Window* find_main_window(shell::App& app);
// Shows window `main` and then gives it the focus; refusals are ignored.
void show_main_window(shell::App& app);
void quit_app(shell::App& app);

}  // namespace tidvara
