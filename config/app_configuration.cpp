#include "config/app_configuration.hpp"

#include <cctype>
#include <string>

#include "shell/url.hpp"

namespace config {
namespace {

shell::WindowDefinition main_window() {
  shell::WindowDefinition window;
  window.label = MAIN_WINDOW;
  window.create = true;
  window.url = {shell::WindowUrl::Kind::App, "index.html"};
  window.center = true;
  window.width = 400.0;
  window.height = 600.0;
  window.min_width = 320.0;
  window.min_height = 480.0;
  window.resizable = true;
  window.closable = true;
  window.title = PRODUCT_NAME;
  window.fullscreen = false;
  window.focus = true;
  window.focusable = true;
  window.maximized = false;
  window.visible = true;
  window.decorations = true;
  window.incognito = false;
  window.javascript_disabled = false;
  // The half-hour tone is played from the timer's tick, never from a user's gesture.
  window.autoplay = shell::AutoplayPolicy::Allow;
  return window;
}

shell::Result<std::string> checked_address(const char* text) {
  auto url = shell::parse_url(text);
  if (!url) return shell::make_error("invalid development address " + std::string(text) + ": " + url.error().message);
  return std::string(text);
}

// The configuration's values of the settings kept for fidelity (shell/config.hpp): nothing
// reads them.
shell::Result<void> keep_unread_settings(shell::AppConfiguration& config) {
  auto dev_url = checked_address("http://localhost:5173/");
  if (!dev_url) return dev_url.error();
  config.kept.product_name = PRODUCT_NAME;
  config.kept.version = APP_VERSION;
  config.kept.security.asset_protocol = {false, {}};
  config.kept.build.dev_url = std::move(*dev_url);
  config.kept.build.frontend_dist = "../dist";
  config.kept.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  for (auto& window : config.windows) {
    window.kept.drag_drop_enabled = true;
    window.kept.maximizable = true;
    window.kept.minimizable = true;
    window.kept.transparent = false;
    window.kept.title_bar_style = shell::TitleBarStyle::Visible;
    window.kept.shadow = true;
    window.kept.zoom_hotkeys_enabled = false;
    window.kept.browser_extensions_enabled = false;
    window.kept.use_https_scheme = false;
    window.kept.allow_link_preview = true;
    window.kept.disable_input_accessory_view = false;
    window.kept.scroll_bar_style = shell::ScrollBarStyle::Default;
  }
  return {};
}

// The identifier as a D-Bus object path element: "com.tidvara.desktop" is "com_tidvara_desktop",
// which is what the desktop's shortcut settings may show the user.
std::string portal_handle_token(std::string identifier) {
  for (char& c : identifier)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return identifier;
}

}  // namespace

shell::Result<shell::AppConfiguration> build_app_configuration() {
  shell::AppConfiguration config;
  config.page_scheme = PAGE_SCHEME;
  config.bridge_global = BRIDGE_GLOBAL;
  config.identifier = BUNDLE_IDENTIFIER;
  config.portal_handle_token = portal_handle_token(BUNDLE_IDENTIFIER);
  // Dates are shown in the sv-SE form whatever the interface language, the engine's date fields
  // included, which follow these languages rather than the page's.
  config.preferred_languages = {"sv-SE"};
  config.windows = {main_window()};
  if (auto kept = keep_unread_settings(config); !kept) return kept.error();
  return config;
}

shell::Result<shell::PackageDescriptor> build_package_descriptor() {
  auto version = shell::parse_semver(APP_VERSION);
  if (!version) return version.error();
  // Authors and description are the project template's placeholders; nothing shows them.
  return shell::PackageDescriptor{PRODUCT_NAME, *version, "you", "A desktop application", "app"};
}

}  // namespace config
