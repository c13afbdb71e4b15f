#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace shell {
using Json = nlohmann::json;

// A page's integer literal beyond the 64-bit ranges keeps its text, so that a reader can tell
// it from a floating-point number: the bridge hands it on as binary data with this subtype.
inline constexpr std::uint8_t kBigIntegerSubtype = 'I';

inline Json big_integer(const std::string& text) {
  return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), kBigIntegerSubtype);
}

// The literal's text when `value` is such an integer.
inline std::optional<std::string> big_integer_text(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& binary = value.get_binary();
  if (!binary.has_subtype() || binary.subtype() != kBigIntegerSubtype) return std::nullopt;
  return std::string(binary.begin(), binary.end());
}

}  // namespace shell
