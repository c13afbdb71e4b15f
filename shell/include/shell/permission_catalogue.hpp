#pragma once
// The catalogue of named permissions, one manifest per plugin, and how a reference into it
// resolves. Constant data: built once, handed to the authority, never changed.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.hpp"
#include "shell/result.hpp"

namespace shell {

// null, boolean, number, text, list or map: exactly what a JSON value can hold.
using ScopeValue = Json;

struct PermissionCommands {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  friend bool operator==(const PermissionCommands&, const PermissionCommands&) = default;
};

// Absent lists and empty lists are different things in a manifest, so both are optional.
struct PermissionScope {
  std::optional<std::vector<ScopeValue>> allow;
  std::optional<std::vector<ScopeValue>> deny;
  friend bool operator==(const PermissionScope&, const PermissionScope&) = default;
};

struct NamedPermission {
  std::string identifier;
  std::optional<std::string> description;
  PermissionCommands commands;
  PermissionScope scope;
  std::optional<std::vector<std::string>> platforms;  // absent: every platform
  std::optional<std::int64_t> version;
  friend bool operator==(const NamedPermission&, const NamedPermission&) = default;
};

struct NamedPermissionSet {
  std::string identifier;
  std::string description;
  // References: "allow-x" names an item of the set's own manifest, "plugin:item" one of another.
  std::vector<std::string> members;
  friend bool operator==(const NamedPermissionSet&, const NamedPermissionSet&) = default;
};

struct PluginManifest {
  std::optional<NamedPermissionSet> default_set;  // identifier "default"
  std::map<std::string, NamedPermission> permissions;
  std::map<std::string, NamedPermissionSet> sets;  // other than the default set
  std::optional<Json> scope_schema;
  friend bool operator==(const PluginManifest&, const PluginManifest&) = default;

  // "default" names the default set; a permission and a set never share an identifier.
  const NamedPermission* find_permission(std::string_view identifier) const;
  const NamedPermissionSet* find_set(std::string_view identifier) const;
};

// A reference split at its last colon: identifiers never hold one, plugin names may.
struct PermissionReference {
  std::string plugin;
  std::string identifier;
  friend bool operator==(const PermissionReference&, const PermissionReference&) = default;
};
std::optional<PermissionReference> split_reference(std::string_view reference);

// One permission that a reference stands for, with the plugin whose manifest holds it.
struct ResolvedPermission {
  std::string plugin;
  const NamedPermission* permission = nullptr;
};

struct PermissionCatalogue {
  std::map<std::string, PluginManifest> manifests;  // by plugin name
  friend bool operator==(const PermissionCatalogue&, const PermissionCatalogue&) = default;

  const PluginManifest* find(std::string_view plugin) const;
  // The permissions a full reference ("core:window:allow-show", "http:default") stands for, a
  // set expanded member by member in its stored order. Fails on an unknown or cyclic reference.
  Result<std::vector<ResolvedPermission>> resolve(std::string_view reference) const;
};

// The key under which a plugin's command is granted: "plugin:window|show" for `show` of
// "core:window", "plugin:http|fetch" for `fetch` of "http".
std::string command_key(std::string_view plugin, std::string_view command);

}  // namespace shell
