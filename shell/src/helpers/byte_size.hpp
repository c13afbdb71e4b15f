#pragma once
#include <cstddef>
#include <string>

namespace shell::detail {

// "64 MiB", or "1000 bytes" for a bound that is no whole number of MiB.
inline std::string byte_size_text(std::size_t bytes) {
  constexpr std::size_t mib = std::size_t(1) << 20;
  if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace shell::detail
