// The URL opener's rule: what it admits starts with one of its schemes and a word character.
#include <cstdlib>
#include <string_view>

#include "helpers/opener_rule.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view address(reinterpret_cast<const char*>(data), size);
  if (!shell::detail::opener_allows(address)) return 0;
  if (!shell::detail::is_external_link(address)) std::abort();
  std::size_t prefix = address.starts_with("mailto:") ? 7 : address.starts_with("tel:") ? 4
                       : address.starts_with("https://") ? 8 : 7;
  if (address.size() < prefix + 2 || address[prefix] == '\n' || address[prefix] == '-') std::abort();
  return 0;
}
