#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace shell {

// Straight-alpha RGBA, rows top to bottom, no padding. Refers to constant data; never owns it.
struct Image {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height && a.rgba.data() == b.rgba.data() &&
           a.rgba.size() == b.rgba.size();
  }
};

}  // namespace shell
