#include "opener_rule.hpp"

#include <cctype>

namespace shell::detail {
namespace {

bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool is_line_terminator(char c) { return c == '\n' || c == '\r'; }

}  // namespace

// The rule "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+" read by hand: after the prefix, one word
// character and then at least one character that is not a line break (a longer run of word
// characters can only match where this shortest one does).
bool opener_allows(std::string_view address) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (!address.starts_with(prefix)) continue;
    auto rest = address.substr(prefix.size());
    if (rest.size() >= 2 && is_word(rest[0]) && !is_line_terminator(rest[1])) return true;
  }
  return false;
}

bool is_external_link(std::string_view address) {
  for (std::string_view prefix : {"http://", "https://", "mailto:", "tel:"})
    if (address.starts_with(prefix)) return true;
  return false;
}

}  // namespace shell::detail
