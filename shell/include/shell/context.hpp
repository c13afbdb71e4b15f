#pragma once
#include <memory>
#include <optional>
#include <string>

#include "shell/acl.hpp"
#include "shell/config.hpp"
#include "shell/image.hpp"
#include "shell/page_files.hpp"

namespace shell {

// Everything the shell runs from, built once before it starts.
struct AppContext {
  AppConfiguration config;
  PackageDescriptor package;
  std::optional<Image> app_icon;
  Image default_window_icon;
  std::optional<Image> tray_icon;
  RuntimeAuthority authority;
  std::shared_ptr<const PageFiles> page_files;
  std::optional<std::string> plugin_page_scripts;
};

// Equal when every field is equal; page files compare by their stored keys and bytes.
bool operator==(const AppContext& a, const AppContext& b);

}  // namespace shell
