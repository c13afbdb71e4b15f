// The compiled-in permission set: the catalogue as written, the tables derived from it, and the
// authority that the shell checks every built-in command against.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/permissions.hpp"

namespace {

using shell::Json;
using Strings = std::vector<std::string>;

// The catalogue is built once on first use and shared by every test in this file.
const shell::PermissionCatalogue& catalogue() {
  static const shell::PermissionCatalogue built = config::build_permission_catalogue();
  return built;
}

// A missing name throws, so the test fails with the name instead of dereferencing null.
const shell::PluginManifest& manifest(const std::string& name) {
  const shell::PluginManifest* found = catalogue().find(name);
  if (!found) throw std::runtime_error("no manifest " + name);
  return *found;
}

const shell::NamedPermission& permission(const std::string& plugin, const std::string& id) {
  const shell::NamedPermission* found = manifest(plugin).find_permission(id);
  if (!found) throw std::runtime_error("no permission " + plugin + ":" + id);
  return *found;
}

// Each allow entry of the scope is a JSON object whose "path" is taken as a string; a permission
// with no allow list gives none.
Strings paths(const shell::NamedPermission& p) {
  Strings out;
  for (const Json& value : p.scope.allow.value_or(std::vector<Json>{})) out.push_back(value.at("path"));
  return out;
}

// Manifests iterate in key order, so "core" comes before "core:app"; core groups are found only by
// their "core:" names, never by the bare group name.
TEST(Catalogue, HoldsTheSixteenManifestsInOrder) {
  Strings names;
  for (const auto& [name, _] : catalogue().manifests) names.push_back(name);
  EXPECT_EQ(names, (Strings{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                            "core:resources", "core:tray", "core:webview", "core:window", "dialog", "fs",
                            "global-shortcut", "http", "log", "shell"}));
  // Each manifest has no scope schema and a default set named "default".
  EXPECT_EQ(catalogue().find("core:clipboard"), nullptr);
  EXPECT_EQ(catalogue().find("window"), nullptr);
  for (const auto& [name, m] : catalogue().manifests) {
    EXPECT_FALSE(m.scope_schema.has_value()) << name;
    ASSERT_TRUE(m.default_set.has_value()) << name;
    EXPECT_EQ(m.default_set->identifier, "default") << name;
  }
}

// The core manifest has no permissions of its own; its default set only refers to the nine groups'
// default sets.
TEST(Catalogue, CoreOnlyBundlesTheNineDefaultSets) {
  const auto& core = manifest("core");
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_TRUE(core.sets.empty());
  EXPECT_EQ(core.default_set->members,
            (Strings{"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                     "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                     "core:tray:default"}));
}

// Each group has one allow- and one deny- permission per command, so permissions are twice the
// commands: 159 commands give 318, and the default sets add up to 7+4+5+22+8+1+11+4+26 = 88.
TEST(Catalogue, CoreGroupsHaveARulePairPerCommand) {
  struct Group {
    std::string name;
    std::size_t commands, default_entries;
  };
  const std::vector<Group> groups = {{"core:app", 14, 7},   {"core:event", 4, 4},     {"core:image", 5, 5},
                                     {"core:menu", 22, 22}, {"core:path", 8, 8},      {"core:resources", 1, 1},
                                     {"core:tray", 11, 11}, {"core:webview", 18, 4}, {"core:window", 76, 26}};
  std::size_t permissions = 0, defaults = 0;
  for (const Group& g : groups) {
    const auto& m = manifest(g.name);
    EXPECT_EQ(m.permissions.size(), 2 * g.commands) << g.name;
    EXPECT_TRUE(m.sets.empty()) << g.name;
    EXPECT_EQ(m.default_set->members.size(), g.default_entries) << g.name;
    std::set<std::string> allowed;
    for (const auto& [key, p] : m.permissions) {
      EXPECT_EQ(key, p.identifier);
      bool allow = key.starts_with("allow-");
      const Strings& own = allow ? p.commands.allow : p.commands.deny;
      ASSERT_EQ(own.size(), 1u) << key;
      EXPECT_TRUE((allow ? p.commands.deny : p.commands.allow).empty()) << key;
      std::string id = own[0];
      // The key is the command with underscores turned into hyphens, e.g. emit_to gives
      // allow-emit-to.
      std::replace(id.begin(), id.end(), '_', '-');
      EXPECT_EQ(key, (allow ? "allow-" : "deny-") + id);
      EXPECT_FALSE(p.scope.allow || p.scope.deny || p.description || p.platforms || p.version) << key;
      if (allow) allowed.insert(own[0]);
    }
    // As many distinct allowed commands as commands means no command has two allow entries.
    EXPECT_EQ(allowed.size(), g.commands) << g.name;
    for (const auto& member : m.default_set->members)
      EXPECT_TRUE(member.starts_with("allow-") && m.permissions.contains(member)) << g.name << " " << member;
    permissions += m.permissions.size();
    defaults += m.default_set->members.size();
  }
  EXPECT_EQ(permissions, 318u);
  EXPECT_EQ(defaults, 88u);
}

TEST(Catalogue, IdentifiersComeFromCommandNames) {
  struct Case {
    std::string plugin, id, command;
  };
  // Identifiers are built the same way outside the core groups, as the fs and global-shortcut rows
  // show.
  for (const Case& c : std::vector<Case>{{"core:tray", "allow-set-show-menu-on-left-click", "set_show_menu_on_left_click"},
                                         {"core:tray", "deny-set-show-menu-on-left-click", "set_show_menu_on_left_click"},
                                         {"core:event", "allow-emit-to", "emit_to"},
                                         {"core:event", "deny-emit-to", "emit_to"},
                                         {"core:menu", "allow-set-as-windows-menu-for-nsapp", "set_as_windows_menu_for_nsapp"},
                                         {"core:app", "allow-shell-version", "shell_version"},
                                         {"fs", "deny-read-text-file-lines-next", "read_text_file_lines_next"},
                                         {"global-shortcut", "allow-unregister-all", "unregister_all"}}) {
    const auto& p = permission(c.plugin, c.id);
    EXPECT_EQ(c.id.starts_with("allow-") ? p.commands.allow : p.commands.deny, Strings{c.command}) << c.id;
  }
}

// Default sets keep the order they are stored in; fs lists sets by name, and global-shortcut's
// default set is empty.
TEST(Catalogue, DefaultSetsKeepTheirStoredOrder) {
  std::map<std::string, Strings> expected = {
      {"core:app",
       {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
        "allow-register-listener", "allow-remove-listener"}},
      {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:webview",
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
      {"core:path",
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
        "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"dialog", {"allow-ask", "allow-confirm", "allow-message", "allow-save", "allow-open"}},
      {"fs", {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}},
      {"global-shortcut", {}},
      {"http",
       {"allow-fetch", "allow-fetch-cancel", "allow-fetch-send", "allow-fetch-read-body", "allow-fetch-cancel-body"}},
      {"log", {"allow-log"}},
      {"shell", {"allow-open"}},
  };
  for (const auto& [name, members] : expected) EXPECT_EQ(manifest(name).default_set->members, members) << name;
  const Strings& window = manifest("core:window").default_set->members;
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
}

// The split is at the last colon: "core:path:default" gives plugin "core:path" and id "default";
// no colon, or nothing after it, gives no reference.
TEST(Catalogue, ReferencesSplitAtTheirLastColon) {
  EXPECT_EQ(shell::split_reference("core:path:default"), (shell::PermissionReference{"core:path", "default"}));
  EXPECT_EQ(shell::split_reference("fs:read-all"), (shell::PermissionReference{"fs", "read-all"}));
  EXPECT_FALSE(shell::split_reference("read-all"));
  EXPECT_FALSE(shell::split_reference("fs:"));
  // The plugin part must be the manifest's full name, so "path:default" is not a set of core.
  EXPECT_EQ(manifest("core").find_set("path:default"), nullptr);

  // Resolving a set expands it to plugin and permission pairs, here the eight allow entries of
  // core:path.
  auto path = catalogue().resolve("core:path:default");
  ASSERT_TRUE(path.ok());
  ASSERT_EQ(path->size(), 8u);
  for (const auto& r : *path) EXPECT_EQ(r.plugin, "core:path");
  EXPECT_EQ(path->front().permission->identifier, "allow-resolve-directory");

  // An unknown set, an unknown plugin, an unknown id and a reference with no colon each fail.
  for (std::string bad : {"core:path:nothing", "nowhere:default", "fs:allow-app-read-x", "no-colon"})
    EXPECT_FALSE(catalogue().resolve(bad).ok()) << bad;
}

// core:default expands through its nine sets to 88 single-command allow entries with 88 distinct
// keys; window show and set_focus are not among them and raise the count to the 90 core commands
// of the page's table.
TEST(Catalogue, CoreDefaultExpandsToEightyEightCommands) {
  auto expanded = catalogue().resolve("core:default");
  ASSERT_TRUE(expanded.ok());
  std::set<std::string> keys;
  for (const auto& r : *expanded) {
    EXPECT_TRUE(r.permission->identifier.starts_with("allow-"));
    EXPECT_TRUE(r.permission->commands.deny.empty());
    for (const auto& c : r.permission->commands.allow) keys.insert(shell::command_key(r.plugin, c));
  }
  EXPECT_EQ(expanded->size(), 88u);
  EXPECT_EQ(keys.size(), 88u);
  keys.insert("plugin:window|show");
  keys.insert("plugin:window|set_focus");
  EXPECT_EQ(keys.size(), 90u);
}

// x refers to y, y to b:z and z back to a:x, so resolution must stop with an error and not loop.
TEST(Catalogue, ResolvingACyclicSetFails) {
  shell::PermissionCatalogue looped;
  looped.manifests["a"].sets["x"] = {"x", "", {"y"}};
  looped.manifests["a"].sets["y"] = {"y", "", {"b:z"}};
  looped.manifests["b"].sets["z"] = {"z", "", {"a:x"}};
  auto resolved = looped.resolve("a:x");
  ASSERT_FALSE(resolved.ok());
  EXPECT_NE(resolved.error().message.find("itself"), std::string::npos);
}

// fs holds 136 permissions and 151 sets; the other plugins hold no sets.
TEST(PluginManifests, HaveTheirEntryCounts) {
  struct Count {
    std::string name;
    std::size_t permissions, sets;
  };
  for (const Count& c : std::vector<Count>{{"dialog", 10, 0}, {"fs", 136, 151}, {"global-shortcut", 10, 0},
                                           {"http", 10, 0},   {"log", 2, 0},    {"shell", 10, 0}}) {
    EXPECT_EQ(manifest(c.name).permissions.size(), c.permissions) << c.name;
    EXPECT_EQ(manifest(c.name).sets.size(), c.sets) << c.name;
  }
  EXPECT_TRUE(manifest("log").find_permission("allow-log"));
  EXPECT_TRUE(manifest("log").find_permission("deny-log"));
}

// dialog, http and shell permissions carry no scopes; the HTTP scope comes from the command scope
// table instead.
TEST(PluginManifests, ConfirmAllowsConfirmAlone) {
  const auto& confirm = permission("dialog", "allow-confirm");
  EXPECT_EQ(confirm.commands.allow, Strings{"confirm"});
  EXPECT_TRUE(confirm.commands.deny.empty());
  EXPECT_FALSE(confirm.scope.allow || confirm.scope.deny);
  for (const auto& [_, p] : manifest("http").permissions) EXPECT_FALSE(p.scope.allow || p.scope.deny);
  for (const auto& [_, p] : manifest("shell").permissions) EXPECT_FALSE(p.scope.allow || p.scope.deny);
}

// Some allow entries grant extra commands (allow-write-file also grants open and write), while
// each deny entry names only its own command.
TEST(FsManifest, SomeAllowEntriesAllowMoreThanTheirCommand) {
  struct Case {
    std::string id;
    Strings allow, deny;
  };
  for (const Case& c : std::vector<Case>{
           {"allow-write-file", {"write_file", "open", "write"}, {}},
           {"deny-write-file", {}, {"write_file"}},
           {"allow-read-text-file-lines", {"read_text_file_lines", "read_text_file_lines_next"}, {}},
           {"deny-read-text-file-lines", {}, {"read_text_file_lines"}},
           {"allow-read-file", {"read_file"}, {}},
           {"read-all",
            {"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
             "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch", "unwatch"},
            {}},
           {"read-files",
            {"read_file", "read", "open", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "seek",
             "stat", "lstat", "fstat", "exists"},
            {}},
           {"read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}, {}},
           {"read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}, {}},
           {"write-all",
            {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file",
             "write_text_file"},
            {}},
           {"write-files",
            {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file",
             "write_text_file"},
            {}},
           {"create-app-specific-dirs", {"mkdir"}, {}},
           {"read-app-specific-dirs-recursive",
            {"read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "exists"},
            {}},
           {"scope", {}, {}},
           {"deny-webview-data-linux", {}, {}},
           {"deny-webview-data-windows", {}, {}}}) {
    const auto& p = permission("fs", c.id);
    EXPECT_EQ(p.commands.allow, c.allow) << c.id;
    EXPECT_EQ(p.commands.deny, c.deny) << c.id;
    EXPECT_FALSE(p.scope.allow || p.scope.deny) << c.id;
  }
}

TEST(FsManifest, ScopePermissionsListTheirPaths) {
  struct Case {
    std::string id;
    Strings paths;
  };
  for (const Case& c : std::vector<Case>{
           {"scope-app-index", {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}},
           {"scope-app",
            {"$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*", "$APPLOCALDATA", "$APPLOCALDATA/*", "$APPCACHE",
             "$APPCACHE/*", "$APPLOG", "$APPLOG/*"}},
           {"scope-appdata-recursive", {"$APPDATA", "$APPDATA/**"}},
           {"scope-home-index", {"$HOME"}},
           {"scope-download", {"$DOWNLOAD", "$DOWNLOAD/*"}},
           {"scope-localdata-recursive", {"$LOCALDATA", "$LOCALDATA/**"}}}) {
    const auto& p = permission("fs", c.id);
    EXPECT_EQ(paths(p), c.paths) << c.id;
    EXPECT_TRUE(p.commands.allow.empty() && p.commands.deny.empty()) << c.id;
    EXPECT_FALSE(p.scope.deny) << c.id;
  }
  // Exactly the scope- permissions carry an allow scope, 75 of them.
  std::size_t scoped = 0;
  for (const auto& [id, p] : manifest("fs").permissions) {
    EXPECT_EQ(p.scope.allow.has_value(), id.starts_with("scope-")) << id;
    scoped += p.scope.allow.has_value();
  }
  EXPECT_EQ(scoped, 75u);
}

// 25 bases times 6 kinds give 150 sets plus deny-default, 151 in all, matching the count above;
// sorted because the sets iterate in key order.
TEST(FsManifest, SetsJoinAGroupWithAScope) {
  const Strings bases = {"app",     "appcache", "appconfig", "appdata", "applocaldata", "applog",  "audio",
                         "cache",   "config",   "data",      "desktop", "document",     "download", "exe",
                         "font",    "home",     "localdata", "log",     "picture",      "public",   "resource",
                         "runtime", "temp",     "template",  "video"};
  Strings expected = {"deny-default"};
  for (const auto& base : bases)
    for (std::string kind : {"-read", "-read-recursive", "-write", "-write-recursive", "-meta", "-meta-recursive"})
      expected.push_back("allow-" + base + kind);
  std::sort(expected.begin(), expected.end());
  Strings ids;
  for (const auto& [id, set] : manifest("fs").sets) {
    ids.push_back(id);
    EXPECT_EQ(set.identifier, id);
    EXPECT_EQ(set.description, "");
  }
  EXPECT_EQ(ids, expected);

  // Each set pairs one command group with one scope; the meta set takes the index scope, and the
  // recursive meta set the recursive scope.
  const std::map<std::string, Strings> download = {
      {"allow-download-read", {"read-all", "scope-download"}},
      {"allow-download-read-recursive", {"read-all", "scope-download-recursive"}},
      {"allow-download-write", {"write-all", "scope-download"}},
      {"allow-download-write-recursive", {"write-all", "scope-download-recursive"}},
      {"allow-download-meta", {"read-meta", "scope-download-index"}},
      {"allow-download-meta-recursive", {"read-meta", "scope-download-recursive"}},
      {"allow-app-read", {"read-all", "scope-app"}},
      {"deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"}}};
  for (const auto& [id, members] : download) EXPECT_EQ(manifest("fs").find_set(id)->members, members) << id;
  // deny-default resolves to its two deny permissions, in stored order.
  auto deny_default = catalogue().resolve("fs:deny-default");
  ASSERT_TRUE(deny_default.ok());
  ASSERT_EQ(deny_default->size(), 2u);
  EXPECT_EQ(deny_default->front().permission->identifier, "deny-webview-data-linux");
}

TEST(Catalogue, CarriesNoDescriptionsAndFindsNothingUnknown) {
  for (const auto& [name, m] : catalogue().manifests) {
    EXPECT_EQ(m.default_set->description, "") << name;
    for (const auto& [id, set] : m.sets) EXPECT_EQ(set.description, "") << name << ":" << id;
    for (const auto& [id, p] : m.permissions) {
      EXPECT_FALSE(p.description || p.platforms || p.version) << name << ":" << id;
      EXPECT_FALSE(p.scope.deny) << name << ":" << id;
    }
    // Only fs has named sets besides its default set.
    EXPECT_EQ(m.sets.empty(), name != "fs") << name;
  }
  EXPECT_EQ(manifest("shell").find_permission("allow-ask"), nullptr);
  EXPECT_EQ(manifest("fs").find_permission("allow-app-read"), nullptr);
  EXPECT_NE(manifest("fs").find_set("allow-app-read"), nullptr);
  EXPECT_EQ(manifest("fs").find_set("read-all"), nullptr);
}

// The page's table, written out once: every command the page may call.
const std::map<std::string, std::optional<std::uint64_t>> kExpectedTable = {
    {"plugin:app|bundle_type", {}}, {"plugin:app|identifier", {}}, {"plugin:app|name", {}},
    {"plugin:app|register_listener", {}}, {"plugin:app|remove_listener", {}}, {"plugin:app|shell_version", {}},
    {"plugin:app|version", {}},
    {"plugin:dialog|confirm", {}}, {"plugin:dialog|open", {}},
    {"plugin:event|emit", {}}, {"plugin:event|emit_to", {}}, {"plugin:event|listen", {}},
    {"plugin:event|unlisten", {}},
    {"plugin:fs|exists", {}}, {"plugin:fs|fstat", {}}, {"plugin:fs|lstat", {}}, {"plugin:fs|open", {}},
    {"plugin:fs|read", {}}, {"plugin:fs|read_dir", {}}, {"plugin:fs|read_file", {}},
    {"plugin:fs|read_text_file", {}}, {"plugin:fs|read_text_file_lines", {}},
    {"plugin:fs|read_text_file_lines_next", {}}, {"plugin:fs|seek", {}}, {"plugin:fs|stat", {}},
    {"plugin:fs|unwatch", {}}, {"plugin:fs|watch", {}},
    {"plugin:global-shortcut|is_registered", {}}, {"plugin:global-shortcut|register", {}},
    {"plugin:global-shortcut|unregister", {}},
    {"plugin:http|fetch", 1}, {"plugin:http|fetch_cancel", 2}, {"plugin:http|fetch_send", 3},
    {"plugin:http|fetch_read_body", 4}, {"plugin:http|fetch_cancel_body", 5},
    {"plugin:image|from_bytes", {}}, {"plugin:image|from_path", {}}, {"plugin:image|new", {}},
    {"plugin:image|rgba", {}}, {"plugin:image|size", {}},
    {"plugin:menu|append", {}}, {"plugin:menu|create_default", {}}, {"plugin:menu|get", {}},
    {"plugin:menu|insert", {}}, {"plugin:menu|is_checked", {}}, {"plugin:menu|is_enabled", {}},
    {"plugin:menu|items", {}}, {"plugin:menu|new", {}}, {"plugin:menu|popup", {}}, {"plugin:menu|prepend", {}},
    {"plugin:menu|remove", {}}, {"plugin:menu|remove_at", {}}, {"plugin:menu|set_accelerator", {}},
    {"plugin:menu|set_as_app_menu", {}}, {"plugin:menu|set_as_help_menu_for_nsapp", {}},
    {"plugin:menu|set_as_window_menu", {}}, {"plugin:menu|set_as_windows_menu_for_nsapp", {}},
    {"plugin:menu|set_checked", {}}, {"plugin:menu|set_enabled", {}}, {"plugin:menu|set_icon", {}},
    {"plugin:menu|set_text", {}}, {"plugin:menu|text", {}},
    {"plugin:path|basename", {}}, {"plugin:path|dirname", {}}, {"plugin:path|extname", {}},
    {"plugin:path|is_absolute", {}}, {"plugin:path|join", {}}, {"plugin:path|normalize", {}},
    {"plugin:path|resolve", {}}, {"plugin:path|resolve_directory", {}},
    {"plugin:resources|close", {}},
    {"plugin:shell|open", {}},
    {"plugin:tray|get_by_id", {}}, {"plugin:tray|new", {}}, {"plugin:tray|remove_by_id", {}},
    {"plugin:tray|set_icon", {}}, {"plugin:tray|set_icon_as_template", {}}, {"plugin:tray|set_menu", {}},
    {"plugin:tray|set_show_menu_on_left_click", {}}, {"plugin:tray|set_temp_dir_path", {}},
    {"plugin:tray|set_title", {}}, {"plugin:tray|set_tooltip", {}}, {"plugin:tray|set_visible", {}},
    {"plugin:webview|get_all_webviews", {}}, {"plugin:webview|internal_toggle_devtools", {}},
    {"plugin:webview|webview_position", {}}, {"plugin:webview|webview_size", {}},
    {"plugin:window|available_monitors", {}}, {"plugin:window|current_monitor", {}},
    {"plugin:window|cursor_position", {}}, {"plugin:window|get_all_windows", {}},
    {"plugin:window|inner_position", {}}, {"plugin:window|inner_size", {}},
    {"plugin:window|internal_toggle_maximize", {}}, {"plugin:window|is_always_on_top", {}},
    {"plugin:window|is_closable", {}}, {"plugin:window|is_decorated", {}}, {"plugin:window|is_enabled", {}},
    {"plugin:window|is_focused", {}}, {"plugin:window|is_fullscreen", {}}, {"plugin:window|is_maximizable", {}},
    {"plugin:window|is_maximized", {}}, {"plugin:window|is_minimizable", {}}, {"plugin:window|is_minimized", {}},
    {"plugin:window|is_resizable", {}}, {"plugin:window|is_visible", {}}, {"plugin:window|monitor_from_point", {}},
    {"plugin:window|outer_position", {}}, {"plugin:window|outer_size", {}}, {"plugin:window|primary_monitor", {}},
    {"plugin:window|scale_factor", {}}, {"plugin:window|set_focus", {}}, {"plugin:window|show", {}},
    {"plugin:window|theme", {}}, {"plugin:window|title", {}},
};

// 115 keys are 90 core, 2 dialog, 14 fs, 3 global-shortcut, 5 http and 1 shell; each holds one
// grant for the window "main", no webviews, a local origin, and a scope id only for the http
// commands.
TEST(AllowedCommandTable, IsThePagesResolvedCapability) {
  ASSERT_EQ(kExpectedTable.size(), 115u);
  auto table = config::build_allowed_command_table(catalogue());
  std::map<std::string, std::optional<std::uint64_t>> derived;
  for (const auto& [key, grants] : table) {
    ASSERT_EQ(grants.size(), 1u) << key;
    const shell::CommandGrant& grant = grants.front();
    EXPECT_EQ(grant.windows, std::vector<shell::GlobPattern>{shell::GlobPattern{"main"}}) << key;
    EXPECT_TRUE(grant.webviews.empty()) << key;
    EXPECT_EQ(grant.origin.kind, shell::CommandOrigin::Kind::Local) << key;
    derived[key] = grant.scope_id;
  }
  EXPECT_EQ(derived, kExpectedTable);
  std::size_t core = 0;
  for (const auto& [key, _] : table)
    for (std::string group : {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"})
      core += key.starts_with("plugin:" + group + "|");
  EXPECT_EQ(core, 90u);
}

// The service host is allowed over https with its subdomains, any local port over http, and the
// development host over both; the arguments default to the configured hosts.
TEST(AllowList, IsBuiltFromTheServiceAndDevelopmentHosts) {
  EXPECT_EQ(config::http_url_allowlist("tidvara.se", "tidvara.test"),
            (Strings{"https://tidvara.se/**", "https://*.tidvara.se/**", "http://localhost:*/**",
                     "http://127.0.0.1:*/**", "http://tidvara.test/**", "https://tidvara.test/**"}));
  EXPECT_FALSE(config::service_host().empty());
  EXPECT_EQ(config::http_url_allowlist(), config::http_url_allowlist(config::service_host(), config::dev_host()));
}

// Scope ids run from 1 to 5 in order, matching the http ids of the table, and each wraps every
// allow-list pattern as {"url": pattern} with no deny entries.
TEST(CommandScopeTable, GivesEachHttpCommandTheAllowList) {
  auto scopes = config::build_command_scope_table();
  std::vector<Json> allow;
  for (const auto& pattern : config::http_url_allowlist()) allow.push_back({{"url", pattern}});
  ASSERT_EQ(scopes.size(), 5u);
  std::uint64_t id = 1;
  for (const auto& [scope_id, record] : scopes) {
    EXPECT_EQ(scope_id, id++);
    EXPECT_EQ(record.allow, allow);
    EXPECT_TRUE(record.deny.empty());
  }
}

// One unknown reference makes the whole capability fail, and the error names it.
TEST(ResolveCapability, RefusesAReferenceToNothing) {
  config::Capability capability = config::page_capability();
  capability.permissions.push_back({"dialog:allow-everything", {}, {}});
  auto resolved = config::resolve_capability(catalogue(), capability);
  ASSERT_FALSE(resolved.ok());
  EXPECT_NE(resolved.error().message.find("dialog:allow-everything"), std::string::npos);
}

// A deny permission puts its command in the denied table rather than allowed, and with no http
// command there are no scopes.
TEST(ResolveCapability, PutsDeniedCommandsInTheDeniedTable) {
  config::Capability capability;
  capability.windows = {"main"};
  capability.permissions = {{"shell:deny-execute", {}, {}}, {"shell:allow-open", {}, {}}};
  auto resolved = config::resolve_capability(catalogue(), capability);
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(resolved->denied.size(), 1u);
  EXPECT_TRUE(resolved->denied.contains("plugin:shell|execute"));
  EXPECT_EQ(resolved->allowed.size(), 1u);
  EXPECT_TRUE(resolved->command_scopes.empty());
}

const shell::RuntimeAuthority& authority() {
  // Built once with .value(), which expects the authority to build, and shared by the tests below.
  static const shell::RuntimeAuthority built = config::build_runtime_authority().value();
  return built;
}

TEST(RuntimeAuthority, HoldsTheFreshContextsTables) {
  const auto& a = authority();
  EXPECT_FALSE(a.has_app_acl());
  EXPECT_TRUE(a.denied().empty());
  EXPECT_TRUE(a.global_scopes().empty());
  EXPECT_EQ(a.command_scopes().size(), 5u);
  EXPECT_EQ(a.scope_cache_count(), 5u);
  EXPECT_EQ(a.allowed().size(), 115u);
  // The authority holds the same catalogue, and a fresh build compares equal to the cached one.
  EXPECT_EQ(a.catalogue(), catalogue());
  EXPECT_EQ(config::build_runtime_authority().value(), a);
}

struct CheckCase {
  std::string command;
  std::string window;
  // Chooses the origin: the app's local address when true, a web address when false.
  bool local;
  bool granted;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.command << " from " << c.window; }

class PageCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(PageCheck, RunsOnlyGrantedCommands) {
  const CheckCase& c = GetParam();
  // The window label fills both of the first two fields.
  shell::Caller caller{c.window, c.window, c.local, c.local ? "tidvara://localhost/" : "https://tidvara.se/"};
  auto result = authority().check(c.command, caller);
  EXPECT_EQ(result.ok(), c.granted);
  // The error text is checked only for expected refusals; an unexpected success already fails
  // above.
  if (!c.granted && !result.ok()) {
    EXPECT_EQ(result.error().message, "Command " + c.command + " not allowed by ACL");
  }
}

// Keys match case-sensitively, a "core:" prefix in the command is refused, another window or a web
// origin is refused even for granted commands, and the last two commands without a plugin prefix
// are granted from any window and origin.
INSTANTIATE_TEST_SUITE_P(
    PartCases, PageCheck,
    testing::Values(CheckCase{"plugin:window|show", "main", true, true},
                    CheckCase{"plugin:window|set_focus", "main", true, true},
                    CheckCase{"plugin:window|hide", "main", true, false},
                    CheckCase{"plugin:window|close", "main", true, false},
                    CheckCase{"plugin:window|start_dragging", "main", true, false},
                    CheckCase{"plugin:dialog|confirm", "main", true, true},
                    CheckCase{"plugin:dialog|open", "main", true, true},
                    CheckCase{"plugin:dialog|ask", "main", true, false},
                    CheckCase{"plugin:dialog|message", "main", true, false},
                    CheckCase{"plugin:dialog|save", "main", true, false},
                    CheckCase{"plugin:fs|read_file", "main", true, true},
                    CheckCase{"plugin:fs|write_file", "main", true, false},
                    CheckCase{"plugin:fs|remove", "main", true, false},
                    CheckCase{"plugin:shell|execute", "main", true, false},
                    CheckCase{"plugin:shell|spawn", "main", true, false},
                    CheckCase{"plugin:shell|open", "main", true, true},
                    CheckCase{"plugin:global-shortcut|register", "main", true, true},
                    CheckCase{"plugin:global-shortcut|unregister_all", "main", true, false},
                    CheckCase{"plugin:http|fetch", "main", true, true},
                    CheckCase{"plugin:log|log", "main", true, false},
                    CheckCase{"plugin:core:window|show", "main", true, false},
                    CheckCase{"plugin:window|show", "settings", true, false},
                    CheckCase{"plugin:window|show", "main", false, false},
                    CheckCase{"plugin:http|fetch", "main", false, false},
                    CheckCase{"plugin:window|Show", "main", true, false},
                    CheckCase{"plugin:Dialog|confirm", "main", true, false},
                    CheckCase{"update_tray_menu", "main", true, true},
                    CheckCase{"get_app_version", "other", false, true}));

TEST(RuntimeAuthority, HandsTheFetchCommandsTheAllowList) {
  // check returns the grants, and scopes collects the http allow list through each grant's scope
  // id: six url entries, first pattern first.
  for (std::string command : {"plugin:http|fetch", "plugin:http|fetch_send", "plugin:http|fetch_cancel_body"}) {
    auto grants = authority().check(command, shell::Caller{"main", "main", true, "tidvara://localhost/"});
    ASSERT_TRUE(grants.ok()) << command;
    auto scopes = authority().scopes(*grants, "http");
    ASSERT_EQ(scopes.allow.size(), 6u) << command;
    EXPECT_EQ(scopes.allow.front(), (Json{{"url", config::http_url_allowlist().front()}}));
    EXPECT_TRUE(scopes.deny.empty());
  }
  auto read = authority().check("plugin:fs|read_file", shell::Caller{"main", "main", true, "tidvara://localhost/"});
  ASSERT_TRUE(read.ok());
  // fs read_file was granted without a scope, so no fs scopes come back.
  auto none = authority().scopes(*read, "fs");
  EXPECT_TRUE(none.allow.empty() && none.deny.empty());
}

}  // namespace
