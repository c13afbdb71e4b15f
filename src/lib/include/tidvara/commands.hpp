#pragma once
// The page's own commands: the app version and the tray mirror of the timer.
#include <string>

#include "shell/app.hpp"
#include "shell/invoke.hpp"

namespace tidvara {

// Answers `get_app_version`, `update_tray_menu`, `update_tray_title` and `update_tray_tooltip`
// and returns true; any other name is left to the shell.
bool dispatch_command(shell::App& app, shell::Invoke& call);

std::string get_app_version();

}  // namespace tidvara
