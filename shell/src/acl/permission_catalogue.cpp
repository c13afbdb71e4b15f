/*
 * Resolves permission references against the catalogue. split_reference cuts a reference at its
 * last colon, the plugin part picks a manifest, and expand either emits the named permission or
 * walks a set's members depth first, completing bare members with the set's plugin. The visiting
 * set holds only the sets on the current path, so a set reached along two branches is expanded
 * twice, duplicates included, while one reached from inside itself is an error.
 */
#include "shell/permission_catalogue.hpp"

#include <set>

namespace shell {
namespace {

// Sets nest; `visiting` holds the sets being expanded, so a cycle is reported, not followed.
Result<void> expand(const PermissionCatalogue& catalogue, std::string_view reference,
                    std::set<std::string>& visiting, std::vector<ResolvedPermission>& out) {
  auto parts = split_reference(reference);
  if (!parts) return make_error("not a permission reference: " + std::string(reference));
  const PluginManifest* manifest = catalogue.find(parts->plugin);
  if (!manifest) return make_error("no plugin manifest for " + std::string(reference));
  // Permissions are looked up before sets; the two never share an identifier, so the order picks
  // nothing different.
  if (const NamedPermission* permission = manifest->find_permission(parts->identifier)) {
    out.push_back(ResolvedPermission{parts->plugin, permission});
    return {};
  }
  const NamedPermissionSet* set = manifest->find_set(parts->identifier);
  if (!set) return make_error("unknown permission " + std::string(reference));
  std::string key(reference);
  if (!visiting.insert(key).second) return make_error("permission set includes itself: " + key);
  for (const std::string& member : set->members) {
    // A member without a colon is local: "allow-x" inside a set of "core:window" becomes
    // "core:window:allow-x". A member with any colon is taken as already full.
    std::string full = member.find(':') == std::string::npos ? parts->plugin + ":" + member : member;
    if (auto expanded = expand(catalogue, full, visiting, out); !expanded) return expanded;
  }
  // Erased on the way out so a later sibling may reach the same set again without it counting as a
  // cycle.
  visiting.erase(key);
  return {};
}

}  // namespace

const NamedPermission* PluginManifest::find_permission(std::string_view identifier) const {
  auto it = permissions.find(std::string(identifier));
  return it == permissions.end() ? nullptr : &it->second;
}

const NamedPermissionSet* PluginManifest::find_set(std::string_view identifier) const {
  if (identifier == "default") return default_set ? &*default_set : nullptr;
  auto it = sets.find(std::string(identifier));
  return it == sets.end() ? nullptr : &it->second;
}

std::optional<PermissionReference> split_reference(std::string_view reference) {
  std::size_t colon = reference.rfind(':');
  // No colon, or an empty side, gives none: "http:" and ":x" are refused, while
  // "core:window:allow-show" gives plugin "core:window" and identifier "allow-show".
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == reference.size()) return std::nullopt;
  return PermissionReference{std::string(reference.substr(0, colon)), std::string(reference.substr(colon + 1))};
}

const PluginManifest* PermissionCatalogue::find(std::string_view plugin) const {
  auto it = manifests.find(std::string(plugin));
  return it == manifests.end() ? nullptr : &it->second;
}

Result<std::vector<ResolvedPermission>> PermissionCatalogue::resolve(std::string_view reference) const {
  std::vector<ResolvedPermission> out;
  std::set<std::string> visiting;
  // Permissions gathered before a failure are dropped; only the error is returned.
  if (auto expanded = expand(*this, reference, visiting, out); !expanded) return expanded.error();
  return out;
}

std::string command_key(std::string_view plugin, std::string_view command) {
  // Only a leading "core:" is stripped, so "core:window" becomes "window" and any other plugin
  // name is kept whole.
  if (plugin.starts_with("core:")) plugin.remove_prefix(5);
  return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

}  // namespace shell
