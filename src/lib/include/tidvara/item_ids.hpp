#pragma once
// The ids of the program's own menu items: the menus are built with them and the handlers answer
// to them. A tray project's id is PROJECT_ITEM_PREFIX and the project's id (app_handlers.hpp).

namespace tidvara {

namespace tray_item {
inline constexpr const char* TIMER_START = "timer-start";
inline constexpr const char* TIMER_PAUSE = "timer-pause";
inline constexpr const char* TIMER_STOP = "timer-stop";
inline constexpr const char* SHOW = "show";
inline constexpr const char* QUIT = "quit";
}  // namespace tray_item

namespace menu_item {
inline constexpr const char* ABOUT = "about";
inline constexpr const char* HELP_GETTING_STARTED = "help-getting-started";
inline constexpr const char* HELP_SHORTCUTS = "help-shortcuts";
inline constexpr const char* HELP_WEB_FEATURES = "help-web-features";
inline constexpr const char* HELP_SUPPORT = "help-support";
inline constexpr const char* HELP_WEBSITE = "help-website";
}  // namespace menu_item

}  // namespace tidvara
