#pragma once
// The built-in facilities a program can add to the shell.
#include <cstddef>
#include <memory>

#include "shell/plugin.hpp"
#include "shell/result.hpp"
#include "shell/shortcut.hpp"

namespace shell {

// The most bytes one answer hands to a page: an HTTP body, a file.
inline constexpr std::size_t kMaxAnswerBytes = 64u << 20;

// What one HTTP request may take: a page can neither hang itself nor fill the memory.
struct HttpLimits {
  std::size_t max_body_bytes = kMaxAnswerBytes;  // decoded
  std::size_t max_header_bytes = 1u << 20;
  long connect_timeout_seconds = 30;
  // A transfer slower than this for this long is ended.
  long low_speed_bytes_per_second = 16;
  long low_speed_seconds = 30;
  int max_redirects = 20;
};

}  // namespace shell

namespace shell::plugins {

// "http": requests with a cookie store kept in "<cache dir>/<identifier>/.cookies".
Result<std::unique_ptr<Plugin>> http();
Result<std::unique_ptr<Plugin>> http(const HttpLimits& limits);
// "shell": `open`, for addresses that match the opener's rule.
Result<std::unique_ptr<Plugin>> opener();
// "dialog": `open` (one file) and `confirm` (yes/no), modal to window `main`.
Result<std::unique_ptr<Plugin>> dialog();
// "fs": `read_file`, for files picked in the open dialog during this run, up to `max_bytes`.
Result<std::unique_ptr<Plugin>> fs(std::size_t max_bytes = kMaxAnswerBytes);
// "global-shortcut": system-wide shortcuts; every press and release goes to `handler`.
Result<std::unique_ptr<Plugin>> global_shortcut(ShortcutHandler handler);

}  // namespace shell::plugins
