#include <stdlib.h>

#include <memory>
#include <optional>

#include "app_impl.hpp"

namespace shell::detail {
namespace {

std::optional<std::string> resolved(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

}  // namespace

void PickedFiles::add(const std::string& path) {
  auto real = resolved(path);
  std::lock_guard guard(m_lock);
  m_paths.insert(real ? *real : path);
}

bool PickedFiles::allows(const std::string& path) const {
  // A path that does not resolve names no file that was picked.
  auto real = resolved(path);
  if (!real) return false;
  std::lock_guard guard(m_lock);
  return m_paths.count(*real) > 0;
}

}  // namespace shell::detail
