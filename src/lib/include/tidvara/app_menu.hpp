#pragma once
// The native parts the user sees besides the window: menu bar, tray icon, timer shortcuts.
#include <array>

#include "shell/app.hpp"
#include "shell/menu.hpp"
#include "shell/result.hpp"
#include "shell/shortcut.hpp"

namespace tidvara {

inline constexpr const char* MAIN_TRAY_ID = "main-tray";
inline constexpr const char* TRAY_TOOLTIP = "Tidvara";

// Command+Option and a physical key, in registration order.
inline constexpr shell::Shortcut START_SHORTCUT{shell::kSuper | shell::kAlt, 'S'};
inline constexpr shell::Shortcut PAUSE_SHORTCUT{shell::kSuper | shell::kAlt, 'P'};
inline constexpr shell::Shortcut STOP_SHORTCUT{shell::kSuper | shell::kAlt, 'X'};
inline constexpr std::array<shell::Shortcut, 3> TIMER_SHORTCUTS{START_SHORTCUT, PAUSE_SHORTCUT, STOP_SHORTCUT};

// The timer shortcuts as a desktop portal shows them: stable ids and the settings view's texts.
shell::ShortcutLabels timer_shortcut_labels();

// The setup step: menu bar, its handler, the first tray menu, the shortcuts and the tray icon,
// in that order; the first refusal ends it with that error.
shell::Result<void> setup_shell(shell::App& app);

// The menu bar "Tidvara", "Redigera", "Hjälp".
shell::Result<shell::menu::Menu> make_app_menu();
// Builds the menu bar and makes it the application's menu.
shell::Result<void> build_app_menu(shell::App& app);
// The six entries the tray shows until the page sends its first menu.
shell::Result<shell::menu::Menu> make_first_tray_menu();
// Registers the three timer shortcuts; the first refusal stops before the later ones.
shell::Result<void> register_timer_shortcuts(shell::App& app);
// The tray icon `main-tray` with `menu`, kept by the shell for the life of the process.
shell::Result<void> build_tray_icon(shell::App& app, shell::menu::Menu menu);

}  // namespace tidvara
