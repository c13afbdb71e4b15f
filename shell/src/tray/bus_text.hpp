#pragma once
// The texts the tray hands to the session bus. The bus closes a connection that sends or answers
// a message over its limit (32 MiB on a stock daemon, 64 MiB for one array), and a tray host
// reads the menu whole in one answer: every text is bounded far below that.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/menu.hpp"

namespace shell::detail {

// A title, a tooltip or one menu label: more than a tray can show in any case.
inline constexpr std::size_t kMaxTrayTextBytes = 4096;
// The whole menu as a host reads it: each entry's label and what the menu protocol adds for it.
inline constexpr std::size_t kMaxTrayMenuBytes = 4u << 20;
inline constexpr std::size_t kTrayEntryOverheadBytes = 256;

// The text without its NUL characters (the bus cannot carry one), cut to `max_bytes` at a
// character boundary; none when it is not UTF-8.
std::optional<std::string> bus_text(std::string_view text, std::size_t max_bytes = kMaxTrayTextBytes);

// What `menu` costs a host that reads it, by the measure of kMaxTrayMenuBytes.
std::size_t menu_bus_bytes(const std::vector<menu::Entry>& entries);

}  // namespace shell::detail
