// The six plugin manifests. All but the file plugin hold nothing but rule pairs; the file plugin
// adds grouped permissions, path scopes per base directory and sets joining the two.
#include <utility>

#include "manifest_builder.hpp"

namespace config::detail {
namespace {

// Fills a permission catalogue with one manifest per plugin name: five come from rule_manifest,
// and the file plugin's comes from fs_manifest. fs_manifest fills one manifest in a fixed order.
// First come the rule pairs and two command bundles, then command groups and three placeholder
// permissions. After those come three path scopes and six sets per base directory, and last the
// default set. The sets refer to earlier permissions only by identifier, so the groups, scopes and
// placeholders they name are added to the same manifest before them.
struct BaseDirectory {
  std::string name;
  std::vector<std::string> variables;
};

// The "app" entry covers five variables at once. Every other name gets the single variable "$"
// plus the name in capitals, so "download" gets {"$DOWNLOAD"}.
std::vector<BaseDirectory> base_directories() {
  std::vector<BaseDirectory> out;
  out.push_back({"app", {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}});
  for (std::string name : {"appcache", "appconfig", "appdata", "applocaldata", "applog", "audio", "cache",
                           "config", "data", "desktop", "document", "download", "exe", "font", "home",
                           "localdata", "log", "picture", "public", "resource", "runtime", "temp", "template",
                           "video"}) {
    std::string variable = "$";
    // Subtracting 'a' and adding 'A' turns a lowercase letter into its capital, and every listed
    // name uses lowercase letters only: "temp" becomes "$TEMP".
    for (char c : name) variable += static_cast<char>(c - 'a' + 'A');
    out.push_back({name, {variable}});
  }
  return out;
}

shell::NamedPermission path_scope(std::string identifier, const std::vector<std::string>& variables,
                                  const char* suffix) {
  shell::NamedPermission permission;
  permission.identifier = std::move(identifier);
  std::vector<shell::ScopeValue> paths;
  for (const auto& variable : variables) {
    paths.push_back({{"path", variable}});
    if (suffix) paths.push_back({{"path", variable + suffix}});
  }
  permission.scope.allow = std::move(paths);
  return permission;
}

// The result has an identifier but no commands and no scope, so a set can name it.
shell::NamedPermission empty_permission(std::string identifier) {
  shell::NamedPermission permission;
  permission.identifier = std::move(identifier);
  return permission;
}

void add_fs_commands(shell::PluginManifest& fs) {
  for (std::string command :
       {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read", "read_dir",
        "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "remove", "rename",
        "seek", "size", "stat", "truncate", "unwatch", "watch", "write", "write_file", "write_text_file"})
    add_rule_pair(fs, command);
  // Reading lines needs the follow-up call, and writing a file opens and writes it.
  add(fs, allow_commands("allow-read-text-file-lines", {"read_text_file_lines", "read_text_file_lines_next"}));
  // Two permissions sit beside the per-command pairs: "allow-write-file" bundles write_file with
  // open and write.
  add(fs, allow_commands("allow-write-file", {"write_file", "open", "write"}));
}

void add_fs_groups(shell::PluginManifest& fs) {
  add(fs, allow_commands("read-all", {"read_dir", "read_file", "read", "open", "read_text_file",
                                      "read_text_file_lines", "read_text_file_lines_next", "seek", "stat", "lstat",
                                      "fstat", "exists", "watch", "unwatch"}));
  add(fs, allow_commands("read-files", {"read_file", "read", "open", "read_text_file", "read_text_file_lines",
                                        "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists"}));
  add(fs, allow_commands("read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}));
  add(fs, allow_commands("read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}));
  add(fs, allow_commands("write-all", {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate",
                                       "write", "write_file", "write_text_file"}));
  add(fs, allow_commands("write-files", {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write",
                                         "write_file", "write_text_file"}));
  add(fs, allow_commands("create-app-specific-dirs", {"mkdir"}));
  add(fs, allow_commands("read-app-specific-dirs-recursive", {"read_dir", "read_file", "read_text_file",
                                                               "read_text_file_lines", "read_text_file_lines_next",
                                                               "exists"}));
  // "deny-default" below is made only of the two deny placeholders.
  for (std::string id : {"scope", "deny-webview-data-linux", "deny-webview-data-windows"})
    add(fs, empty_permission(id));
}

// Each directory yields three scopes and six sets. The sets pair a command group from
// add_fs_groups with one of this directory's scopes.
void add_fs_directories(shell::PluginManifest& fs) {
  for (const BaseDirectory& dir : base_directories()) {
    std::string scope = "scope-" + dir.name;
    add(fs, path_scope(scope, dir.variables, "/*"));
    add(fs, path_scope(scope + "-index", dir.variables, nullptr));
    add(fs, path_scope(scope + "-recursive", dir.variables, "/**"));
    std::string allow = "allow-" + dir.name;
    add(fs, permission_set(allow + "-read", {"read-all", scope}));
    add(fs, permission_set(allow + "-read-recursive", {"read-all", scope + "-recursive"}));
    add(fs, permission_set(allow + "-write", {"write-all", scope}));
    add(fs, permission_set(allow + "-write-recursive", {"write-all", scope + "-recursive"}));
    // The meta sets use "read-meta", which also holds "size". The non-recursive one pairs it with
    // the index scope, so it reaches only the directory's own path.
    add(fs, permission_set(allow + "-meta", {"read-meta", scope + "-index"}));
    add(fs, permission_set(allow + "-meta-recursive", {"read-meta", scope + "-recursive"}));
  }
  add(fs, permission_set("deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"}));
}

shell::PluginManifest fs_manifest() {
  shell::PluginManifest fs;
  add_fs_commands(fs);
  add_fs_groups(fs);
  add_fs_directories(fs);
  // The default set is stored in its own field, apart from the permissions added through add.
  fs.default_set =
      permission_set("default", {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"});
  return fs;
}

}  // namespace

void add_plugin_manifests(shell::PermissionCatalogue& catalogue) {
  // Assigning through the name replaces any manifest already stored under it, so calling this
  // again leaves one manifest per plugin name.
  catalogue.manifests["dialog"] =
      rule_manifest({"ask", "confirm", "message", "open", "save"}, {"ask", "confirm", "message", "save", "open"});
  catalogue.manifests["fs"] = fs_manifest();
  catalogue.manifests["global-shortcut"] =
      rule_manifest({"is_registered", "register", "register_all", "unregister", "unregister_all"}, {});
  catalogue.manifests["http"] =
      rule_manifest({"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"},
                    {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body", "fetch_cancel_body"});
  catalogue.manifests["log"] = rule_manifest({"log"}, {"log"});
  catalogue.manifests["shell"] = rule_manifest({"execute", "kill", "open", "spawn", "stdin_write"}, {"open"});
}

}  // namespace config::detail
