#pragma once
// The compiled-in configuration the shell starts from. The shell reads it; the program fills it.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/json.hpp"
#include "shell/result.hpp"

namespace shell {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // empty: no pre-release part
  std::string build;  // empty: no build metadata
  friend bool operator==(const SemVer&, const SemVer&) = default;
};
Result<SemVer> parse_semver(std::string_view text);

// Where a window's page comes from: one of the program's own pages, or an outside address.
struct WindowUrl {
  enum class Kind { App, External };
  Kind kind = Kind::App;
  std::string value = "index.html";
  friend bool operator==(const WindowUrl&, const WindowUrl&) = default;
};

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };
enum class ScrollBarStyle { Default, FluentOverlay };

struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

// ---- Kept for fidelity ----
// Settings of the program's configuration that mean nothing on this platform, or that nothing
// here reads: kept as data in this one place, so that the configuration holds all it was
// written with. Neither the shell nor the program reads them.
struct KeptWindowSettings {
  bool drag_drop_enabled = true;
  std::optional<double> prevent_overflow_margin;
  bool maximizable = true;
  bool minimizable = true;
  bool transparent = false;
  bool content_protected = false;
  std::optional<std::string> window_classname;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<LogicalPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<std::vector<std::string>> window_effects;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<std::array<std::uint8_t, 4>> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
  friend bool operator==(const KeptWindowSettings&, const KeptWindowSettings&) = default;
};

struct AssetProtocolConfig {
  bool enabled = false;
  std::vector<std::string> scope;
  friend bool operator==(const AssetProtocolConfig&, const AssetProtocolConfig&) = default;
};

struct SecurityConfig {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool dangerous_disable_asset_csp_modification = false;
  AssetProtocolConfig asset_protocol;
  std::map<std::string, std::string> headers;
  std::vector<std::string> capabilities;
  friend bool operator==(const SecurityConfig&, const SecurityConfig&) = default;
};

struct TrayIconConfig {
  std::string icon_path;
  friend bool operator==(const TrayIconConfig&, const TrayIconConfig&) = default;
};

struct BuildConfig {
  std::string dev_url;  // an absolute address, checked when the configuration is built
  std::string frontend_dist;
  std::optional<std::string> before_dev_command;
  std::optional<std::string> before_build_command;
  std::optional<std::string> before_bundle_command;
  std::vector<std::string> additional_watch_folders;
  friend bool operator==(const BuildConfig&, const BuildConfig&) = default;
};

struct BundleConfig {
  std::vector<std::string> icons;
  friend bool operator==(const BundleConfig&, const BundleConfig&) = default;
};

struct KeptAppSettings {
  std::string product_name;
  std::string version;
  std::optional<std::string> schema;
  std::optional<std::string> main_binary_name;
  SecurityConfig security;
  std::optional<TrayIconConfig> tray_icon;
  BuildConfig build;
  BundleConfig bundle;
  std::map<std::string, Json> plugins;
  friend bool operator==(const KeptAppSettings&, const KeptAppSettings&) = default;
};
// ---- end of what is kept for fidelity ----

// Whether the view's pages may start media without a user gesture; the engine's default lets
// only soundless media start on its own.
enum class AutoplayPolicy { Allow, AllowWithoutSound, Deny };

struct WindowDefinition {
  std::string label = "main";
  bool create = true;
  WindowUrl url;
  std::optional<std::string> user_agent;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool resizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool incognito = false;
  std::optional<bool> devtools;
  bool javascript_disabled = false;
  AutoplayPolicy autoplay = AutoplayPolicy::AllowWithoutSound;
  KeptWindowSettings kept;
  friend bool operator==(const WindowDefinition&, const WindowDefinition&) = default;
};

struct AppConfiguration {
  // How the program's own pages reach the shell: they live at "<page_scheme>://localhost/", and
  // the bridge is the page global `bridge_global`.
  std::string page_scheme = "app";
  std::string bridge_global = "__SHELL_BRIDGE__";
  std::string identifier;
  // The token the desktop portal's global-shortcut session is made under (letters, digits and
  // "_"): a desktop that knows no application id for the program lists its shortcuts by it.
  std::string portal_handle_token;
  // The languages the web views prefer, most wanted first ("sv-SE"): they set the form of the
  // engine's own date fields and what the pages are told. Empty: the system's.
  std::vector<std::string> preferred_languages;
  std::vector<WindowDefinition> windows;
  KeptAppSettings kept;
  friend bool operator==(const AppConfiguration&, const AppConfiguration&) = default;
};

struct PackageDescriptor {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
  friend bool operator==(const PackageDescriptor&, const PackageDescriptor&) = default;
};

}  // namespace shell
