#pragma once
// Bytes as they cross the bridge: Base64 (RFC 4648, with padding) in a JSON text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::detail {

std::string base64_encode(const std::uint8_t* bytes, std::size_t size);
inline std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  return base64_encode(bytes.data(), bytes.size());
}
// None for a text that is not canonical padded Base64.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace shell::detail
