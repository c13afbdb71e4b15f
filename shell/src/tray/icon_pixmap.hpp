#pragma once
#include <cstdint>
#include <vector>

#include "shell/image.hpp"
#include "shell/result.hpp"

namespace shell::detail {

// A StatusNotifierItem pixmap: ARGB32 in network byte order, i.e. the bytes A, R, G, B per pixel.
// Refused when the image's bytes do not match its width and height.
Result<std::vector<std::uint8_t>> to_argb32_network(const Image& image);

}  // namespace shell::detail
