/*
 * Resolves an XDG base directory from its environment variable, or else from the home directory.
 */
#include "xdg_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace shell::detail {
namespace {

std::string home_directory() {
  // An empty HOME counts as unset, and the password database is asked next.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return {};
}

}  // namespace

std::string xdg_base_directory(const char* variable, const char* fallback_under_home) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
  std::string home = home_directory();
  return home.empty() ? home : home + "/" + fallback_under_home;
}

}  // namespace shell::detail
