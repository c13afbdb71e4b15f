#include "tray/bus_text.hpp"

#include <glib.h>

#include <algorithm>

namespace shell::detail {

std::optional<std::string> bus_text(std::string_view text, std::size_t max_bytes) {
  std::string out(text);
  std::erase(out, '\0');
  const char* end = nullptr;
  if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), &end)) return std::nullopt;
  if (out.size() > max_bytes) {
    std::size_t cut = max_bytes;
    // Back to the first byte of a character.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

std::size_t menu_bus_bytes(const std::vector<menu::Entry>& entries) {
  std::size_t bytes = 0;
  for (const auto& entry : entries) {
    // Twice the label: the menu protocol writes each underscore twice.
    bytes += kTrayEntryOverheadBytes + 2 * std::min(entry.text.size(), kMaxTrayTextBytes) + menu_bus_bytes(entry.children);
  }
  return bytes;
}

}  // namespace shell::detail
