#include "config/app_configuration.hpp"

#include <stdexcept>

#include "shell/url.hpp"

namespace config {
namespace {

shell::WindowDefinition main_window() {
  shell::WindowDefinition window;
  window.label = MAIN_WINDOW;
  window.create = true;
  window.url = {shell::WindowUrl::Kind::App, "index.html"};
  window.drag_drop_enabled = true;
  window.center = true;
  window.width = 400.0;
  window.height = 600.0;
  window.min_width = 320.0;
  window.min_height = 480.0;
  window.resizable = true;
  window.maximizable = true;
  window.minimizable = true;
  window.closable = true;
  window.title = PRODUCT_NAME;
  window.fullscreen = false;
  window.focus = true;
  window.focusable = true;
  window.transparent = false;
  window.maximized = false;
  window.visible = true;
  window.decorations = true;
  window.title_bar_style = shell::TitleBarStyle::Visible;
  window.shadow = true;
  window.incognito = false;
  window.zoom_hotkeys_enabled = false;
  window.browser_extensions_enabled = false;
  window.use_https_scheme = false;
  window.javascript_disabled = false;
  window.allow_link_preview = true;
  window.disable_input_accessory_view = false;
  window.scroll_bar_style = shell::ScrollBarStyle::Default;
  return window;
}

std::string checked_address(const char* text) {
  auto url = shell::parse_url(text);
  if (!url) throw std::runtime_error("invalid development address " + std::string(text) + ": " + url.error().message);
  return text;
}

}  // namespace

shell::AppConfiguration build_app_configuration() {
  shell::AppConfiguration config;
  config.page_scheme = PAGE_SCHEME;
  config.bridge_global = BRIDGE_GLOBAL;
  config.product_name = PRODUCT_NAME;
  config.version = APP_VERSION;
  config.identifier = BUNDLE_IDENTIFIER;
  config.windows = {main_window()};
  config.security.asset_protocol = {false, {}};
  config.build.dev_url = checked_address("http://localhost:5173/");
  config.build.frontend_dist = "../dist";
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  return config;
}

shell::PackageDescriptor build_package_descriptor() {
  auto version = shell::parse_semver(APP_VERSION);
  if (!version) throw std::runtime_error(version.error().message);
  // Authors and description are the project template's placeholders; nothing shows them.
  return {PRODUCT_NAME, *version, "you", "A desktop application", "app"};
}

}  // namespace config
