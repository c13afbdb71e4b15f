#include "opener_rule.hpp"

#include <regex>
#include <string>

namespace shell::detail {

bool opener_allows(std::string_view address) {
  static const std::regex rule(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)", std::regex::ECMAScript);
  // The rule reads only the first few characters; a bounded prefix keeps the recursive matcher's
  // stack small however long the address is.
  constexpr std::size_t kPrefix = 256;
  return std::regex_search(std::string(address.substr(0, kPrefix)), rule);
}

bool is_external_link(std::string_view address) {
  for (std::string_view prefix : {"http://", "https://", "mailto:", "tel:"})
    if (address.starts_with(prefix)) return true;
  return false;
}

}  // namespace shell::detail
