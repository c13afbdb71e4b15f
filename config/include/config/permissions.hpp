#pragma once
// The permission set compiled into the program: the catalogue of every plugin's permissions,
// the page's capability drawn from it, and the tables the shell checks each command against.
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.hpp"
#include "shell/permission_catalogue.hpp"
#include "shell/result.hpp"

namespace config {

// The bare host of an absolute address (no scheme, port or path); empty when it is not one.
std::string host_of(std::string_view address);
// The service's host (that of the built-in API address) and its development host.
std::string service_host();
std::string dev_host();

// The six URL patterns that the HTTP commands may reach, in order.
std::vector<std::string> http_url_allowlist(std::string_view service_host, std::string_view dev_host);
std::vector<std::string> http_url_allowlist();

// The sixteen manifests, each complete.
shell::PermissionCatalogue build_permission_catalogue();

// A named permission or set granted by the capability, with the scope the grant attaches.
struct CapabilityPermission {
  std::string reference;  // "plugin:identifier", e.g. "core:window:allow-show"
  std::vector<shell::ScopeValue> scope_allow;
  std::vector<shell::ScopeValue> scope_deny;
};

struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  shell::CommandOrigin origin;
  std::vector<CapabilityPermission> permissions;
};

// What the page in window "main" may do: the permissions granted to the program's own pages.
Capability page_capability();

struct ResolvedCapability {
  shell::AllowedCommandTable allowed;
  shell::DeniedCommandTable denied;
  shell::CommandScopeTable command_scopes;
};

// One grant per command; a command with scope values gets the next scope id, in the order the
// capability reaches it. Fails when a reference names nothing in the catalogue.
shell::Result<ResolvedCapability> resolve_capability(const shell::PermissionCatalogue& catalogue,
                                                     const Capability& capability);

// The tables of the page's capability. These throw std::logic_error only if the compiled-in
// constants do not fit together, which the tests rule out.
shell::AllowedCommandTable build_allowed_command_table(const shell::PermissionCatalogue& catalogue);
shell::CommandScopeTable build_command_scope_table(const shell::PermissionCatalogue& catalogue);
shell::CommandScopeTable build_command_scope_table();

// The whole authority: catalogue, allowed and (empty) denied tables, scope tables with an empty
// global table, and no check of the program's own commands. Fails only if the compiled-in
// constants do not fit together.
shell::Result<shell::RuntimeAuthority> build_runtime_authority();

}  // namespace config
