/*
 * Builds the native app menu and the tray icon from the ids in item_ids and connects them to the
 * handlers in app_handlers. Each shell::menu::make_* result passes through an EntryList, so the
 * first refused entry becomes the error of its submenu and then of the whole menu. setup_shell
 * runs the steps in order: the app menu and its handler, the tray menu, the timer shortcuts and
 * then the tray icon.
 */
#include "tidvara/app_menu.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/permissions.hpp"
#include "tidvara/app_handlers.hpp"
#include "tidvara/item_ids.hpp"
#include "tidvara/version.hpp"

namespace tidvara {
namespace {

using shell::Result;
using shell::menu::Entry;
using shell::menu::Menu;
using shell::menu::StandardKind;

// Collects entries until the shell refuses one; the first refusal is kept.
class EntryList {
 public:
  // Once an error is stored, later entries are dropped, whether they succeeded or not.
  EntryList& add(Result<Entry> entry) {
    if (!m_error && !entry) m_error = entry.error();
    // This runs after the error check above, so value() is only taken from a successful entry.
    if (!m_error) m_entries.push_back(std::move(entry).value());
    return *this;
  }
  Result<std::vector<Entry>> take() {
    // The stored error wins over any entries collected before it.
    if (m_error) return *m_error;
    return std::move(m_entries);
  }

 private:
  std::vector<Entry> m_entries;
  std::optional<shell::Error> m_error;
};

Result<Entry> submenu(std::string text, EntryList& children) {
  auto entries = children.take();
  // A failed child list becomes the error of the submenu.
  if (!entries) return entries.error();
  return shell::menu::make_submenu(std::move(text), true, std::move(entries).value());
}

Result<Entry> app_submenu() {
  EntryList items;
  // The About label ends with APP_VERSION.
  items.add(shell::menu::make_item(menu_item::ABOUT, std::string("Om Tidvara v") + APP_VERSION))
      .add(shell::menu::make_separator())
      .add(shell::menu::make_standard(StandardKind::Quit, "Avsluta Tidvara"));
  return submenu("Tidvara", items);
}

Result<Entry> edit_submenu() {
  EntryList items;
  items.add(shell::menu::make_standard(StandardKind::Undo, "Ångra"))
      .add(shell::menu::make_standard(StandardKind::Redo, "Gör om"))
      .add(shell::menu::make_separator())
      .add(shell::menu::make_standard(StandardKind::Cut, "Klipp ut"))
      .add(shell::menu::make_standard(StandardKind::Copy, "Kopiera"))
      .add(shell::menu::make_standard(StandardKind::Paste, "Klistra in"))
      .add(shell::menu::make_standard(StandardKind::SelectAll, "Markera allt"));
  return submenu("Redigera", items);
}

Result<Entry> help_submenu() {
  auto getting_started = shell::menu::make_item(menu_item::HELP_GETTING_STARTED, "Kom igång");
  auto shortcuts = shell::menu::make_item(menu_item::HELP_SHORTCUTS, "Kortkommandon");
  auto web_features = shell::menu::make_item(menu_item::HELP_WEB_FEATURES, "Fler funktioner på webben");
  auto support = shell::menu::make_item(menu_item::HELP_SUPPORT, "Kontakta support");
  auto website = shell::menu::make_item(menu_item::HELP_WEBSITE, "Besök " + config::service_host());
  EntryList items;
  items.add(std::move(getting_started))
      .add(std::move(shortcuts))
      .add(shell::menu::make_separator())
      .add(std::move(web_features))
      .add(shell::menu::make_separator())
      .add(std::move(support))
      .add(std::move(website));
  return submenu("Hjälp", items);
}

}  // namespace

Result<Menu> make_app_menu() {
  EntryList bar;
  // The first submenu to fail gives the error of the whole bar.
  bar.add(app_submenu()).add(edit_submenu()).add(help_submenu());
  auto entries = bar.take();
  if (!entries) return entries.error();
  return shell::menu::make_menu(std::move(entries).value());
}

Result<void> build_app_menu(shell::App& app) {
  auto menu = make_app_menu();
  if (!menu) return menu.error();
  return app.set_app_menu(std::move(menu).value());
}

Result<Menu> make_first_tray_menu() {
  EntryList items;
  // Holds the timer and window entries only; handle_tray_menu_event acts on these ids.
  items.add(shell::menu::make_item(tray_item::TIMER_START, "▶ Starta timer"))
      .add(shell::menu::make_item(tray_item::TIMER_PAUSE, "⏸ Pausa timer"))
      .add(shell::menu::make_item(tray_item::TIMER_STOP, "⏹ Stoppa timer"))
      .add(shell::menu::make_separator())
      .add(shell::menu::make_item(tray_item::SHOW, "Visa Tidvara"))
      .add(shell::menu::make_item(tray_item::QUIT, "Avsluta"));
  auto entries = items.take();
  if (!entries) return entries.error();
  return shell::menu::make_menu(std::move(entries).value());
}

shell::ShortcutLabels timer_shortcut_labels() {
  return {{START_SHORTCUT, "timer-start", "Starta/fortsätt timer"},
          {PAUSE_SHORTCUT, "timer-pause", "Pausa timer"},
          {STOP_SHORTCUT, "timer-stop", "Stoppa timer"}};
}

Result<void> register_timer_shortcuts(shell::App& app) {
  for (const auto& shortcut : TIMER_SHORTCUTS) {
    // Stops at the first refusal and returns it; shortcuts registered before it are not
    // unregistered.
    if (auto registered = app.global_shortcuts().register_shortcut(shortcut); !registered) return registered;
  }
  return {};
}

Result<void> build_tray_icon(shell::App& app, Menu menu) {
  shell::TrayIconDefinition tray;
  tray.id = MAIN_TRAY_ID;
  tray.icon = app.context().default_window_icon;
  tray.icon_as_template = false;
  tray.tooltip = TRAY_TOOLTIP;
  tray.menu = std::move(menu);
  // A left click is left to handle_tray_icon_event, which toggles the timer and shows the window.
  tray.menu_on_left_click = false;
  tray.on_menu_event = handle_tray_menu_event;
  tray.on_icon_event = handle_tray_icon_event;
  return app.build_tray_icon(std::move(tray));
}

Result<void> setup_shell(shell::App& app) {
  // Each step returns at its first failure and the later steps do not run; what earlier steps set
  // up is not undone.
  if (auto built = build_app_menu(app); !built) return built;
  app.on_menu_event(handle_app_menu_event);
  // The tray menu is made before the shortcuts are registered, so a failing menu stops setup
  // before any shortcut is taken.
  auto tray_menu = make_first_tray_menu();
  if (!tray_menu) return tray_menu.error();
  if (auto registered = register_timer_shortcuts(app); !registered) return registered;
  return build_tray_icon(app, std::move(tray_menu).value());
}

}  // namespace tidvara
