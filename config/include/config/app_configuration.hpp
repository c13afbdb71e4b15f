#pragma once
#include "shell/config.hpp"

namespace config {

inline constexpr const char* PRODUCT_NAME = "Tidvara";
inline constexpr const char* APP_VERSION = "0.1.0";
inline constexpr const char* BUNDLE_IDENTIFIER = "com.tidvara.desktop";
// The program's pages are "tidvara://localhost/..."; the page finds the bridge at this global.
inline constexpr const char* PAGE_SCHEME = "tidvara";
inline constexpr const char* BRIDGE_GLOBAL = "__TIDVARA_BRIDGE__";
// The label of the one window: the page's, and the one dialogs are modal to.
inline constexpr const char* MAIN_WINDOW = "main";

// Fail when one of their constants does not parse.
shell::Result<shell::AppConfiguration> build_app_configuration();
shell::Result<shell::PackageDescriptor> build_package_descriptor();

}  // namespace config
