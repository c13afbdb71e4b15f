/*
 * Converts an RGBA image into A, R, G, B byte order after checking that the buffer holds exactly
 * four bytes per pixel.
 */
#include "tray/icon_pixmap.hpp"

#include <cstddef>
#include <string>

namespace shell::detail {

Result<std::vector<std::uint8_t>> to_argb32_network(const Image& image) {
  const std::size_t pixels = std::size_t{image.width} * image.height;
  if (image.rgba.size() != pixels * 4) {
    return make_error("tray icon image has " + std::to_string(image.rgba.size()) + " bytes, expected " +
                      std::to_string(pixels * 4) + " for " + std::to_string(image.width) + "x" +
                      std::to_string(image.height) + " RGBA");
  }
  std::vector<std::uint8_t> argb(image.rgba.size());
  // Each pixel's bytes rotate by one place: RGBA bytes 10, 20, 30, 40 become 40, 10, 20, 30.
  for (std::size_t at = 0; at < argb.size(); at += 4) {
    argb[at] = image.rgba[at + 3];
    argb[at + 1] = image.rgba[at];
    argb[at + 2] = image.rgba[at + 1];
    argb[at + 3] = image.rgba[at + 2];
  }
  return argb;
}

}  // namespace shell::detail
