/*
 * Makes portal text fit one bounded line: portal_text walks the input one UTF-8 character at a
 * time, copies valid printable characters, puts U+FFFD in place of bad bytes, NUL and line
 * breakers, and ends with an ellipsis once the limit is reached.
 */
#include "hotkeys/portal_text.hpp"

#include <glib.h>

namespace shell::detail {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // U+2026

bool breaks_the_line(gunichar c) {
  const auto type = g_unichar_type(c);
  return type == G_UNICODE_CONTROL || type == G_UNICODE_LINE_SEPARATOR || type == G_UNICODE_PARAGRAPH_SEPARATOR;
}

}  // namespace

std::string portal_text(std::string_view text, std::size_t limit) {
  std::string kept;
  std::size_t characters = 0;
  std::size_t at = 0;
  // Up to the character that would be cut: then the last kept one gives way to the ellipsis.
  std::size_t before_last = 0;
  while (at < text.size()) {
    // Reached only while text remains: with "abcd" and a limit of 3, "abc" is kept, then "c" (from
    // before_last 2) gives way and "ab…" is returned.
    if (characters == limit) {
      kept.resize(before_last);
      kept += kEllipsis;
      return kept;
    }
    before_last = kept.size();
    const auto rest = static_cast<gssize>(text.size() - at);
    const gunichar c = g_utf8_get_char_validated(text.data() + at, rest);
    // -1 and -2 mark invalid or incomplete sequences; stepping one byte gives one U+FFFD per bad
    // byte and lets the next byte start afresh.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || c == 0) {
      kept += kReplacement;
      ++at;
    } else {
      const auto length = static_cast<std::size_t>(g_utf8_next_char(text.data() + at) - (text.data() + at));
      if (breaks_the_line(c))
        kept += kReplacement;
      else
        kept.append(text.substr(at, length));
      at += length;
    }
    ++characters;
  }
  return kept;
}

}  // namespace shell::detail
