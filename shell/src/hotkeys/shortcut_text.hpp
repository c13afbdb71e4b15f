#pragma once
#include <optional>
#include <string_view>

#include "shell/result.hpp"
#include "shell/shortcut.hpp"

namespace shell::detail {

// The inverse of to_string: "super+alt+KeyS"; modifiers in any order and case ("command",
// "option", "ctrl" also), the key as "KeyS" or a lone letter. None for anything else.
std::optional<Shortcut> parse_shortcut(std::string_view text);

// A system-wide combination takes its key from every other program: one with no modifier but
// Shift would take plain letters from all of them, so it is refused, whatever the backend.
Result<void> check_system_wide(const Shortcut& shortcut);

}  // namespace shell::detail
