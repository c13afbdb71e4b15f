#include "opener_rule.hpp"

#include <glib.h>

namespace shell::detail {
namespace {

// The rule's "\w" is Unicode's word class: letters, marks, decimal digits, connectors.
bool is_word(gunichar c) {
  return g_unichar_isalnum(c) || g_unichar_ismark(c) || g_unichar_type(c) == G_UNICODE_CONNECT_PUNCTUATION ||
         c == 0x200C || c == 0x200D;
}
bool is_line_terminator(char c) { return c == '\n' || c == '\r'; }

// The length of the word character at the start of `text`, or 0 when there is none.
std::size_t word_length(std::string_view text) {
  if (text.empty()) return 0;
  gunichar c = g_utf8_get_char_validated(text.data(), static_cast<gssize>(text.size()));
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !is_word(c)) return 0;
  return static_cast<std::size_t>(g_utf8_next_char(text.data()) - text.data());
}

}  // namespace

// The rule "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+" read by hand: after the prefix, one word
// character and then at least one character that is not a line break (a longer run of word
// characters can only match where this shortest one does).
bool opener_allows(std::string_view address) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (!address.starts_with(prefix)) continue;
    auto rest = address.substr(prefix.size());
    const std::size_t word = word_length(rest);
    if (word > 0 && rest.size() > word && !is_line_terminator(rest[word])) return true;
  }
  return false;
}

bool is_external_link(std::string_view address) {
  for (std::string_view prefix : {"http://", "https://", "mailto:", "tel:"})
    if (address.starts_with(prefix)) return true;
  return false;
}

}  // namespace shell::detail
