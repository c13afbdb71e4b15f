#pragma once
// Helpers that write the manifests down: most permissions follow the one command rule.
#include <string>
#include <string_view>
#include <vector>

#include "shell/permission_catalogue.hpp"

namespace config::detail {

// "read_text_file" gives "read-text-file".
std::string identifier_of(std::string_view command);

shell::NamedPermission allow_commands(std::string identifier, std::vector<std::string> commands);
shell::NamedPermissionSet permission_set(std::string identifier, std::vector<std::string> members);
void add(shell::PluginManifest& manifest, shell::NamedPermission permission);
void add(shell::PluginManifest& manifest, shell::NamedPermissionSet set);

// The pair for one command: "allow-<id>" allowing it, "deny-<id>" denying it.
void add_rule_pair(shell::PluginManifest& manifest, std::string_view command);

// A manifest of nothing but rule pairs, with a default set naming the allow- permissions of
// `default_commands`, in that order.
shell::PluginManifest rule_manifest(const std::vector<std::string>& commands,
                                    const std::vector<std::string>& default_commands);

void add_core_manifests(shell::PermissionCatalogue& catalogue);
void add_plugin_manifests(shell::PermissionCatalogue& catalogue);

}  // namespace config::detail
