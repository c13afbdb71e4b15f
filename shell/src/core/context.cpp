/*
 * Compares two AppContexts field by field. Images compare by width, height and pixel bytes, and
 * page files compare by the key and byte pairs that their iterate yields, in that order.
 */
#include "shell/context.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace shell {
namespace {

using StoredFiles = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

// A null store gives an empty list, so a null store equals an empty one. The same files iterated
// in a different order compare unequal.
StoredFiles stored_files(const std::shared_ptr<const PageFiles>& files) {
  StoredFiles out;
  if (!files) return out;
  files->iterate([&](std::string_view key, std::span<const std::uint8_t> bytes) {
    out.emplace_back(std::string(key), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  });
  return out;
}

bool same_pixels(const Image& a, const Image& b) {
  return a.width == b.width && a.height == b.height && std::equal(a.rgba.begin(), a.rgba.end(), b.rgba.begin(), b.rgba.end());
}

// Two absent icons are equal, while one present and one absent are not.
bool same_icon(const std::optional<Image>& a, const std::optional<Image>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || same_pixels(*a, *b);
}

}  // namespace

bool operator==(const AppContext& a, const AppContext& b) {
  return a.config == b.config && a.package == b.package && same_icon(a.app_icon, b.app_icon) &&
         same_pixels(a.default_window_icon, b.default_window_icon) && same_icon(a.tray_icon, b.tray_icon) &&
         a.authority == b.authority && stored_files(a.page_files) == stored_files(b.page_files) &&
         a.plugin_page_scripts == b.plugin_page_scripts;
}

}  // namespace shell
