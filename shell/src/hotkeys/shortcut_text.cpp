/*
 * Turns shortcuts into text and back: to_string writes the set modifier bits in a fixed order,
 * each followed by '+', then "Key" and the letter. parse_shortcut splits on '+', matches each part
 * before the last against the aliases ignoring case, ORs their bits, and reads the last part as
 * the key. check_system_wide refuses shortcuts with no modifier besides Shift.
 */
#include "hotkeys/shortcut_text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace shell {
namespace {

// Written in this order; read in any.
constexpr std::array<std::pair<unsigned, std::string_view>, 4> kModifierNames{{
    {kSuper, "super"},
    {kControl, "control"},
    {kAlt, "alt"},
    {kShift, "shift"},
}};

// Only parsing uses these; repeating an alias, as in "ctrl+control+a", sets the same bit twice and
// is accepted.
constexpr std::array<std::pair<unsigned, std::string_view>, 8> kModifierAliases{{
    {kSuper, "super"},
    {kSuper, "command"},
    {kSuper, "cmd"},
    {kControl, "control"},
    {kControl, "ctrl"},
    {kAlt, "alt"},
    {kAlt, "option"},
    {kShift, "shift"},
}};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Takes "KeyQ" or "q"; the "Key" prefix must match case exactly, and a bare "Key" is refused
// because it is not one letter.
std::optional<char> parse_key(std::string_view text) {
  if (text.size() == 4 && text.substr(0, 3) == "Key") text.remove_prefix(3);
  if (text.size() != 1 || !std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
}

}  // namespace

std::string to_string(const Shortcut& shortcut) {
  std::string text;
  for (const auto& [bit, name] : kModifierNames) {
    if (shortcut.modifiers & bit) {
      text += name;
      text += '+';
    }
  }
  // "control+shift+KeyA" comes out, which parse_shortcut reads back to the same shortcut.
  text += "Key";
  text += shortcut.key;
  return text;
}

namespace detail {

// "Ctrl+Shift+a" gives kControl|kShift and 'A'; an empty part, as in "ctrl++a", matches no alias
// and fails.
std::optional<Shortcut> parse_shortcut(std::string_view text) {
  Shortcut shortcut;
  while (true) {
    const auto plus = text.find('+');
    if (plus == std::string_view::npos) break;
    const auto part = text.substr(0, plus);
    const auto alias = std::find_if(kModifierAliases.begin(), kModifierAliases.end(),
                                    [&](const auto& entry) { return equals_ignoring_case(entry.second, part); });
    if (alias == kModifierAliases.end()) return std::nullopt;
    shortcut.modifiers |= alias->first;
    text.remove_prefix(plus + 1);
  }
  const auto key = parse_key(text);
  if (!key) return std::nullopt;
  shortcut.key = *key;
  return shortcut;
}

Result<void> check_system_wide(const Shortcut& shortcut) {
  // Shift alone, or no modifier, falls through to the error.
  if (shortcut.modifiers & (kControl | kAlt | kSuper)) return {};
  return make_error("shortcut " + to_string(shortcut) +
                    " has no modifier other than Shift: as a global shortcut it would take the key from every other application");
}

}  // namespace detail
}  // namespace shell
