/*
 * Builds the tray icon's menu from a TrayMenuState, installs it on the program's main tray, and
 * sets that tray's title and tooltip. make_tray_menu lays out a fixed order: the project submenu,
 * a separator, the start, pause and stop items, a separator, then show and quit. start_item and
 * project_submenu pick the texts and enabled states from the timer flags and the selected project.
 * update_tray_menu finds the tray by MAIN_TRAY_ID, builds the whole menu and hands it over in one
 * call, turning any shell error into its message text. When that tray is absent, each update
 * function returns without doing anything.
 */
#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "tidvara/app_handlers.hpp"
#include "tidvara/app_menu.hpp"
#include "tidvara/item_ids.hpp"
#include "tidvara/tray_menu.hpp"

namespace tidvara {
namespace {

using shell::Result;
using shell::menu::Entry;

// "⌘⌥S": the glyphs of the shortcut's modifiers, then its key.
std::string shortcut_glyphs(const shell::Shortcut& shortcut) {
  // Modifiers are tested in this fixed order, so the glyphs always come as super, alt, control,
  // shift, whatever the order the bits were set in.
  constexpr std::pair<unsigned, const char*> kGlyphs[] = {
      {shell::kSuper, "⌘"}, {shell::kAlt, "⌥"}, {shell::kControl, "⌃"}, {shell::kShift, "⇧"}};
  std::string glyphs;
  for (const auto& [modifier, glyph] : kGlyphs)
    if (shortcut.modifiers & modifier) glyphs += glyph;
  return glyphs + shortcut.key;
}

// The key glyphs stand after a fixed run of spaces; the texts are not brought to one width.
std::string with_keys(const char* text, std::size_t spaces, const shell::Shortcut& shortcut) {
  return std::string(text) + std::string(spaces, ' ') + shortcut_glyphs(shortcut);
}

// Running wins over paused, so a state with both flags set still shows the disabled "running"
// item; paused wins over a selection; and with none of these the item stays disabled.
Result<Entry> start_item(const TrayMenuState& state) {
  if (state.timer_running) return shell::menu::make_item(tray_item::TIMER_START, "▶ Timer körs...", false);
  if (state.timer_paused) return shell::menu::make_item(tray_item::TIMER_START, with_keys("▶ Fortsätt timer", 10, START_SHORTCUT));
  // Any selected id enables starting, even one that names no listed project.
  if (state.selected_project_id)
    return shell::menu::make_item(tray_item::TIMER_START, with_keys("▶ Starta timer", 14, START_SHORTCUT));
  return shell::menu::make_item(tray_item::TIMER_START, "▶ Välj projekt först", false);
}

Result<Entry> project_submenu(const TrayMenuState& state) {
  std::vector<Entry> items;
  // Only the first MAX_TRAY_PROJECTS projects are shown, in list order; the rest are dropped.
  const std::size_t shown = std::min(state.projects.size(), MAX_TRAY_PROJECTS);
  for (const auto& project : std::span(state.projects).first(shown)) {
    const bool selected = state.selected_project_id == project.id;
    // Both markers are three characters wide, so names line up. Duplicate ids are kept, and each
    // one matching the selection gets the check mark.
    auto item = shell::menu::make_item(project_item_id(project.id), (selected ? "✓ " : "   ") + project.name);
    // An item the shell refuses to build is skipped rather than failing the whole menu.
    if (item) items.push_back(std::move(item).value());
  }
  return shell::menu::make_submenu("Välj projekt", true, std::move(items));
}

}  // namespace

Result<shell::menu::Menu> make_tray_menu(const TrayMenuState& state) {
  // Every part is built before any is checked, so an error from any part can be reported in menu
  // order.
  std::vector<Result<Entry>> parts;
  parts.push_back(project_submenu(state));
  parts.push_back(shell::menu::make_separator());
  parts.push_back(start_item(state));
  // Pause is enabled only while the timer runs.
  parts.push_back(shell::menu::make_item(tray_item::TIMER_PAUSE, with_keys("⏸ Pausa timer", 14, PAUSE_SHORTCUT), state.timer_running));
  // Stop is enabled while the timer runs or is paused.
  parts.push_back(shell::menu::make_item(tray_item::TIMER_STOP, with_keys("⏹ Stoppa timer", 12, STOP_SHORTCUT),
                                         state.timer_running || state.timer_paused));
  parts.push_back(shell::menu::make_separator());
  parts.push_back(shell::menu::make_item(tray_item::SHOW, "Visa Tidvara"));
  parts.push_back(shell::menu::make_item(tray_item::QUIT, "Avsluta"));
  std::vector<Entry> entries;
  for (auto& part : parts) {
    // The first failing part ends the build with its error, and no menu is made.
    if (!part) return part.error();
    entries.push_back(std::move(part).value());
  }
  return shell::menu::make_menu(std::move(entries));
}

Result<void> update_tray_menu(shell::App& app, const TrayMenuState& state) {
  shell::TrayIcon* tray = app.tray_by_id(MAIN_TRAY_ID);
  // A missing main tray counts as success and changes nothing.
  if (!tray) return {};
  auto menu = make_tray_menu(state);
  if (!menu) return shell::make_error(tray_error_to_text(menu.error()));
  if (auto set = tray->set_menu(std::move(menu).value()); !set) return shell::make_error(tray_error_to_text(set.error()));
  return {};
}

void update_tray_title(shell::App& app, const std::string& title) {
  // A refused title is ignored; the caller gets no result to check.
  if (shell::TrayIcon* tray = app.tray_by_id(MAIN_TRAY_ID)) (void)tray->set_title(title);
}

void update_tray_tooltip(shell::App& app, const std::string& tooltip) {
  if (shell::TrayIcon* tray = app.tray_by_id(MAIN_TRAY_ID)) (void)tray->set_tooltip(tooltip);
}

std::string tray_error_to_text(const shell::Error& error) { return error.message; }

}  // namespace tidvara
