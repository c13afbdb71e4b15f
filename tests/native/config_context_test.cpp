// The compiled-in configuration and the context the shell runs from.
#include <gtest/gtest.h>

#include "config/app_configuration.hpp"
#include "config/app_context.hpp"
#include "config/window_icon.hpp"

namespace {

// Each .value() expects the builder to succeed; the checks below pin the identity, security, build
// and bundle settings that are compiled in.
TEST(AppConfigurationTest, IdentityWindowsSecurityBuildAndBundle) {
  auto config = config::build_app_configuration().value();
  EXPECT_EQ(config.kept.product_name, "Tidvara");
  EXPECT_EQ(config.kept.version, "0.1.0");
  EXPECT_EQ(config.identifier, "com.tidvara.desktop");
  // The expected token is the identifier with each dot replaced by an underscore.
  EXPECT_EQ(config.portal_handle_token, "com_tidvara_desktop");
  EXPECT_FALSE(config.kept.schema);
  EXPECT_FALSE(config.kept.main_binary_name);
  // Exactly one window is defined, and TheOneWindow below checks its settings.
  ASSERT_EQ(config.windows.size(), 1u);
  EXPECT_EQ(config.preferred_languages, (std::vector<std::string>{"sv-SE"}));

  // Every optional security setting is expected to be unset and every list empty: no policy text,
  // no asset protocol, no headers and no capabilities in the configuration itself.
  EXPECT_FALSE(config.kept.security.csp);
  EXPECT_FALSE(config.kept.security.dev_csp);
  EXPECT_FALSE(config.kept.security.asset_protocol.enabled);
  EXPECT_TRUE(config.kept.security.asset_protocol.scope.empty());
  EXPECT_TRUE(config.kept.security.headers.empty());
  EXPECT_TRUE(config.kept.security.capabilities.empty());
  EXPECT_FALSE(config.kept.security.freeze_prototype);
  EXPECT_FALSE(config.kept.security.dangerous_disable_asset_csp_modification);
  EXPECT_FALSE(config.kept.tray_icon);

  // frontend_dist is a relative path, and the development address is kept as a full address with a
  // trailing slash.
  EXPECT_EQ(config.kept.build.dev_url, "http://localhost:5173/");
  EXPECT_EQ(config.kept.build.frontend_dist, "../dist");
  EXPECT_FALSE(config.kept.build.before_dev_command);
  EXPECT_FALSE(config.kept.build.before_build_command);
  EXPECT_FALSE(config.kept.build.before_bundle_command);
  EXPECT_TRUE(config.kept.build.additional_watch_folders.empty());
  // Vectors compare element by element, so the icon order is part of what is checked.
  EXPECT_EQ(config.kept.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                           "icons/128x128@2x.png", "icons/icon.icns",
                                                           "icons/icon.ico"}));
  EXPECT_TRUE(config.kept.plugins.empty());
}

TEST(AppConfigurationTest, TheOneWindow) {
  // The window is copied rather than bound by reference, because at(0) points into a configuration
  // that is a temporary and ends with this statement.
  const auto window = config::build_app_configuration().value().windows.at(0);
  // Every setting the window is created from; the rest keep the shell's defaults.
  shell::WindowDefinition expected;
  expected.label = "main";
  expected.url = {shell::WindowUrl::Kind::App, "index.html"};
  expected.center = true;
  expected.width = 400.0;
  expected.height = 600.0;
  expected.min_width = 320.0;
  expected.min_height = 480.0;
  expected.title = "Tidvara";
  expected.autoplay = shell::AutoplayPolicy::Allow;
  // Whole-struct equality fails on any field that differs from expected, including the shell's
  // defaults; the checks below spell out the defaults that matter one by one.
  EXPECT_EQ(window, expected);

  EXPECT_TRUE(window.create);
  EXPECT_FALSE(window.max_width);
  EXPECT_FALSE(window.max_height);
  EXPECT_FALSE(window.x);
  EXPECT_FALSE(window.y);
  EXPECT_FALSE(window.user_agent);
  EXPECT_TRUE(window.kept.drag_drop_enabled);
  // Several flags are joined into one expectation, so a failure here does not say which flag
  // changed.
  EXPECT_TRUE(window.resizable && window.kept.maximizable && window.kept.minimizable && window.closable);
  EXPECT_TRUE(window.focus && window.focusable && window.visible && window.decorations && window.kept.shadow);
  EXPECT_FALSE(window.fullscreen || window.kept.transparent || window.maximized || window.always_on_bottom ||
               window.always_on_top || window.visible_on_all_workspaces || window.kept.content_protected ||
               window.skip_taskbar || window.kept.hidden_title || window.kept.accept_first_mouse);
  EXPECT_FALSE(window.incognito);
  EXPECT_FALSE(window.kept.zoom_hotkeys_enabled || window.kept.browser_extensions_enabled || window.kept.use_https_scheme ||
               window.javascript_disabled || window.kept.disable_input_accessory_view);
  EXPECT_TRUE(window.kept.allow_link_preview);
  EXPECT_EQ(window.kept.title_bar_style, shell::TitleBarStyle::Visible);
  EXPECT_EQ(window.kept.scroll_bar_style, shell::ScrollBarStyle::Default);
  EXPECT_FALSE(window.devtools);
  EXPECT_FALSE(window.kept.data_directory);
}

// The version text 0.1.0 is expected as a parsed SemVer with empty pre-release and build parts.
TEST(PackageDescriptorTest, VersionIsParsedAsSemanticVersion) {
  auto package = config::build_package_descriptor().value();
  EXPECT_EQ(package.name, "Tidvara");
  EXPECT_EQ(package.version, (shell::SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(package.package_name, "app");
}

TEST(SemVerTest, ParsesAndRefuses) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Refused forms: only two parts, a leading zero, four parts, a non-numeric part, empty text, and
  // a hyphen with no pre-release after it.
  for (auto [text, ok] : std::vector<Case>{{"0.1.0", true}, {"1.2.3-rc.1+build.5", true}, {"1.2", false},
                                           {"01.2.3", false}, {"1.2.3.4", false}, {"1.2.x", false}, {"", false},
                                           {"1.2.3-", false}})
    EXPECT_EQ(shell::parse_semver(text).ok(), ok) << text;
  // The full form splits at '-' and '+': 1.2.3-rc.1+build.5 gives pre-release rc.1 and build
  // build.5.
  auto full = shell::parse_semver("1.2.3-rc.1+build.5");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (shell::SemVer{1, 2, 3, "rc.1", "build.5"}));
}

TEST(AppContextTest, FieldsOfAFreshContext) {
  auto context = config::build_app_context().value();
  // The context holds the same configuration and package descriptor that the standalone builders
  // produce.
  EXPECT_EQ(context.config, config::build_app_configuration().value());
  EXPECT_EQ(context.package, config::build_package_descriptor().value());
  EXPECT_FALSE(context.app_icon);
  EXPECT_FALSE(context.tray_icon);
  EXPECT_FALSE(context.plugin_page_scripts);
  EXPECT_EQ(context.default_window_icon.width, 32u);
  EXPECT_EQ(context.default_window_icon.height, 32u);
  // Refers to the program's constant pixels rather than a copy.
  EXPECT_EQ(context.default_window_icon.rgba.data(), config::DEFAULT_WINDOW_ICON.rgba.data());
  // page_files is a pointer, so its presence is asserted before get is called through it.
  ASSERT_TRUE(context.page_files);
  EXPECT_TRUE(context.page_files->get("/index.html"));

  const auto& authority = context.authority;
  // These figures match the RuntimeAuthority test: 115 allowed commands, five command scopes (one
  // per HTTP fetch command) and sixteen manifests.
  EXPECT_FALSE(authority.has_app_acl());
  EXPECT_TRUE(authority.denied().empty());
  EXPECT_TRUE(authority.global_scopes().empty());
  EXPECT_EQ(authority.command_scopes().size(), 5u);
  EXPECT_EQ(authority.scope_cache_count(), 5u);
  EXPECT_EQ(authority.allowed().size(), 115u);
  EXPECT_EQ(authority.catalogue().manifests.size(), 16u);
}

// Two independent builds compare equal, so nothing that differs between runs enters the context's
// equality.
TEST(AppContextTest, TwoBuildsAreEqual) { EXPECT_TRUE(config::build_app_context().value() == config::build_app_context().value()); }

}  // namespace
