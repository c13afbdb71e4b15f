#pragma once
#include <optional>
#include <string_view>

#include "shell/shortcut.hpp"

namespace shell::detail {

// The inverse of to_string: "super+alt+KeyS"; modifiers in any order and case ("command",
// "option", "ctrl" also), the key as "KeyS" or a lone letter. None for anything else.
std::optional<Shortcut> parse_shortcut(std::string_view text);

}  // namespace shell::detail
