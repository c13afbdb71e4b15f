/*
 * Turns shell events into actions. Menu items, tray entries, tray clicks and global shortcuts
 * either emit a named event to the page through app.emit or show the main window, open an address
 * or quit. Tray project entries carry PROJECT_ITEM_PREFIX plus a number, written by
 * project_item_id and read back by parse_project_id.
 */
#include "tidvara/app_handlers.hpp"

#include <charconv>
#include <limits>

#include "config/app_configuration.hpp"
#include "shell/system_open.hpp"
#include "tidvara/app_menu.hpp"
#include "tidvara/item_ids.hpp"
#include "tidvara/service_address.hpp"

namespace tidvara {
namespace {

// The payload for events that carry no data.
const shell::Json kNull = nullptr;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void handle_app_menu_event(shell::App& app, const shell::menu::MenuEvent& event) {
  handle_app_menu_event_with(app, event, open_url);
}

// The opener is a parameter, so the caller decides how addresses are opened; handle_app_menu_event
// passes open_url. Ids it does not know are ignored.
void handle_app_menu_event_with(shell::App& app, const shell::menu::MenuEvent& event, const UrlOpener& open) {
  const std::string& id = event.id;
  if (id == menu_item::ABOUT) {
    app.emit("show-about", kNull);
  } else if (id == menu_item::HELP_GETTING_STARTED) {
    app.emit("show-help", shell::Json("getting-started"));
  } else if (id == menu_item::HELP_SHORTCUTS) {
    app.emit("show-help", shell::Json("shortcuts"));
  } else if (id == menu_item::HELP_WEB_FEATURES || id == menu_item::HELP_WEBSITE) {
    open(service_home_page());
  } else if (id == menu_item::HELP_SUPPORT) {
    open(service_contact_page());
  }
}

void handle_tray_menu_event(shell::App& app, const shell::menu::MenuEvent& event) {
  const std::string_view id = event.id;
  // A project entry whose number does not parse emits nothing, and the fixed ids below are not
  // tried for it.
  if (id.starts_with(PROJECT_ITEM_PREFIX)) {
    if (auto project = parse_project_id(id.substr(PROJECT_ITEM_PREFIX.size())))
      app.emit("tray-project-select", shell::Json(*project));
    return;
  }
  if (id == tray_item::TIMER_START) {
    app.emit("tray-timer-start", kNull);
  } else if (id == tray_item::TIMER_PAUSE) {
    app.emit("tray-timer-pause", kNull);
  } else if (id == tray_item::TIMER_STOP) {
    app.emit("tray-timer-stop", kNull);
  } else if (id == tray_item::SHOW) {
    show_main_window(app);
  } else if (id == tray_item::QUIT) {
    quit_app(app);
  }
}

void handle_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event) {
  if (event.kind != shell::TrayIconEvent::Kind::Click) return;
  // Only the release of a left click counts, so one click toggles the timer once and brings the
  // main window forward.
  if (event.button != shell::MouseButton::Left || event.state != shell::ButtonState::Up) return;
  app.emit("tray-timer-toggle", kNull);
  show_main_window(app);
}

void handle_global_shortcut(shell::App& app, const shell::Shortcut& shortcut, const shell::ShortcutEvent& event) {
  // Releases are ignored, so each press sends exactly one event.
  if (event.state != shell::ShortcutEvent::State::Pressed) return;
  if (shortcut == START_SHORTCUT) {
    app.emit("tray-timer-start", kNull);
  } else if (shortcut == PAUSE_SHORTCUT) {
    app.emit("tray-timer-pause", kNull);
  } else if (shortcut == STOP_SHORTCUT) {
    app.emit("tray-timer-stop", kNull);
  }
}

std::optional<std::int64_t> parse_project_id(std::string_view text) {
  // from_chars takes a "-" but no "+", so the sign is checked here and the digits after it.
  std::string_view digits = text;
  // Example: "+12" gives 12 and "-5" gives -5, while "+", "--1" and "1a" give none.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (!is_digit(c)) return std::nullopt;
  // text is non-empty here because digits was. A "-" stays for from_chars, which reports numbers
  // past the int64 range as an error, so those also give none.
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string project_item_id(std::int64_t id) { return std::string(PROJECT_ITEM_PREFIX) + std::to_string(id); }

// The result of the open is discarded.
void open_url(const std::string& address) { (void)shell::open_with_system(address); }

shell::Window* find_main_window(shell::App& app) { return app.find_window(config::MAIN_WINDOW); }

void show_main_window(shell::App& app) {
  shell::Window* window = find_main_window(app);
  // Without a main window nothing happens; the results of show and set_focus are discarded.
  if (!window) return;
  (void)window->show();
  (void)window->set_focus();
}

void quit_app(shell::App& app) { app.exit(0); }

}  // namespace tidvara
