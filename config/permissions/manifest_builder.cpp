/*
 * Writes permission manifests from command lists: each command name becomes a hyphenated
 * identifier, and rule_manifest calls add_rule_pair per command to store an "allow-" and a "deny-"
 * permission, then builds a default set from the allow- identifiers of the chosen commands. The
 * add overloads key each entry by its own identifier and replace any earlier entry of that name,
 * so a duplicate command leaves one pair.
 */
#include "manifest_builder.hpp"

#include <algorithm>
#include <utility>

namespace config::detail {

std::string identifier_of(std::string_view command) {
  std::string id(command);
  std::replace(id.begin(), id.end(), '_', '-');
  return id;
}

shell::NamedPermission allow_commands(std::string identifier, std::vector<std::string> commands) {
  shell::NamedPermission permission;
  permission.identifier = std::move(identifier);
  permission.commands.allow = std::move(commands);
  return permission;
}

shell::NamedPermissionSet permission_set(std::string identifier, std::vector<std::string> members) {
  return shell::NamedPermissionSet{std::move(identifier), "", std::move(members)};
}

void add(shell::PluginManifest& manifest, shell::NamedPermission permission) {
  std::string key = permission.identifier;
  manifest.permissions.insert_or_assign(std::move(key), std::move(permission));
}

void add(shell::PluginManifest& manifest, shell::NamedPermissionSet set) {
  std::string key = set.identifier;
  manifest.sets.insert_or_assign(std::move(key), std::move(set));
}

void add_rule_pair(shell::PluginManifest& manifest, std::string_view command) {
  std::string id = identifier_of(command);
  add(manifest, allow_commands("allow-" + id, {std::string(command)}));
  shell::NamedPermission deny;
  deny.identifier = "deny-" + id;
  deny.commands.deny = {std::string(command)};
  add(manifest, std::move(deny));
}

shell::PluginManifest rule_manifest(const std::vector<std::string>& commands,
                                    const std::vector<std::string>& default_commands) {
  shell::PluginManifest manifest;
  for (const auto& command : commands) add_rule_pair(manifest, command);
  std::vector<std::string> members;
  // The default set names permissions by identifier only, as "set_title" gives "allow-set-title";
  // nothing checks that a default command also appears in the full list.
  for (const auto& command : default_commands) members.push_back("allow-" + identifier_of(command));
  manifest.default_set = permission_set("default", std::move(members));
  return manifest;
}

}  // namespace config::detail
