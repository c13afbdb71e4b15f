#pragma once
// The catalogue of named permissions, one manifest per plugin.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/json.hpp"

namespace shell {

struct Permission {
  std::string identifier;
  std::string description;
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  std::vector<Json> scope_allow;
  std::vector<Json> scope_deny;
  friend bool operator==(const Permission&, const Permission&) = default;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
  friend bool operator==(const PermissionSet&, const PermissionSet&) = default;
};

struct PluginManifest {
  std::string name;
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
  friend bool operator==(const PluginManifest&, const PluginManifest&) = default;
};

struct PermissionCatalogue {
  std::vector<PluginManifest> manifests;
  friend bool operator==(const PermissionCatalogue&, const PermissionCatalogue&) = default;
};

}  // namespace shell
