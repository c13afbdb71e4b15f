#pragma once
// The built-in facilities a program can add to the shell.
#include <memory>

#include "shell/plugin.hpp"
#include "shell/result.hpp"
#include "shell/shortcut.hpp"

namespace shell::plugins {

// "http": requests with a cookie store kept in "<cache dir>/<identifier>/.cookies".
Result<std::unique_ptr<Plugin>> http();
// "shell": `open`, for addresses that match the opener's rule.
Result<std::unique_ptr<Plugin>> opener();
// "dialog": `open` (one file) and `confirm` (yes/no), modal to window `main`.
Result<std::unique_ptr<Plugin>> dialog();
// "fs": `read_file`, for files picked in the open dialog during this run.
Result<std::unique_ptr<Plugin>> fs();
// "global-shortcut": system-wide shortcuts; every press and release goes to `handler`.
Result<std::unique_ptr<Plugin>> global_shortcut(ShortcutHandler handler);

}  // namespace shell::plugins
