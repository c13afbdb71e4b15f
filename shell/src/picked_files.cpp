/*
 * Keeps a table of files picked so far, keyed by their resolved absolute path, with each file's
 * device and inode at the time it was added. A mutex guards the table. Lookups resolve the queried
 * path the same way before comparing it.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <optional>

#include "shell/picked_files.hpp"

namespace shell {
namespace {

std::optional<std::string> resolved(const std::string& path) {
  // realpath allocates its result with malloc, so it is released with free.
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

}  // namespace

void PickedFiles::add(const std::string& path) {
  auto real = resolved(path);
  struct stat info {};
  // A path that cannot be resolved or stat'ed is dropped without error. Adding the same file again
  // refreshes its device and inode.
  if (!real || ::stat(real->c_str(), &info) != 0) return;
  std::lock_guard guard(m_lock);
  m_files[*real] = PickedFile{*real, info.st_dev, info.st_ino};
}

std::optional<PickedFile> PickedFiles::find(const std::string& path) const {
  // A path that does not resolve names no file that was picked.
  auto real = resolved(path);
  if (!real) return std::nullopt;
  std::lock_guard guard(m_lock);
  auto found = m_files.find(*real);
  if (found == m_files.end()) return std::nullopt;
  return found->second;
}

}  // namespace shell
