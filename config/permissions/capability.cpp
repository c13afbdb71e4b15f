/*
 * Turns the compiled-in page capability into the shell's command tables. page_capability names
 * what window "main" may do, with the HTTP URL patterns as allow scope on "http:default".
 * resolve_capability expands each reference through the catalogue and passes every allowed and
 * denied command to grant, which keeps one grant per command and gathers scope values under
 * numbered records. The build_ helpers resolve the whole capability afresh on each call.
 */
#include <stdexcept>
#include <utility>

#include "config/app_configuration.hpp"
#include "config/permissions.hpp"
#include "manifest_builder.hpp"
#include "shell/url.hpp"

#ifndef TIDVARA_API_URL
#error "TIDVARA_API_URL must be defined by the build"
#endif
#ifndef TIDVARA_DEV_HOST
#error "TIDVARA_DEV_HOST must be defined by the build"
#endif

namespace config {
namespace {

// Unwraps a result or throws std::logic_error with its message; used only by builders whose
// failure means the compiled-in constants disagree.
template <class T>
T expect(shell::Result<T> result) {
  if (!result) throw std::logic_error(result.error().message);
  return std::move(*result);
}

// Adds `command` to `table` under this capability's one grant, and its scope values to the
// grant's scope entry, opening one when the command has none yet.
void grant(shell::AllowedCommandTable& table, shell::CommandScopeTable& scopes, const Capability& capability,
           const shell::ResolvedPermission& resolved, const CapabilityPermission& granted,
           const std::string& command) {
  // operator[] opens an empty list for a command met first, so an empty list means the grant is
  // still to be made; later permissions naming the same command reuse it.
  std::vector<shell::CommandGrant>& grants = table[shell::command_key(resolved.plugin, command)];
  if (grants.empty()) {
    shell::CommandGrant fresh;
    for (const auto& window : capability.windows) fresh.windows.push_back(shell::GlobPattern{window});
    for (const auto& webview : capability.webviews) fresh.webviews.push_back(shell::GlobPattern{webview});
    fresh.origin = capability.origin;
    grants.push_back(std::move(fresh));
  }
  const shell::PermissionScope& own = resolved.permission->scope;
  // Only a command whose permission or grant carries scope values gets a scope record; the rest
  // keep no scope id.
  bool scoped = (own.allow && !own.allow->empty()) || (own.deny && !own.deny->empty()) ||
                !granted.scope_allow.empty() || !granted.scope_deny.empty();
  if (!scoped) return;
  shell::CommandGrant& the_grant = grants.front();
  // The id is one past the last key in the table, or 1 when it is empty. Example: after records 1
  // and 2, the next scoped command gets 3, and a command reached again keeps its id and adds to
  // that record.
  if (!the_grant.scope_id) the_grant.scope_id = scopes.empty() ? 1 : scopes.rbegin()->first + 1;
  shell::ScopeRecord& record = scopes[*the_grant.scope_id];
  auto append = [](std::vector<shell::ScopeValue>& to, const std::vector<shell::ScopeValue>& from) {
    to.insert(to.end(), from.begin(), from.end());
  };
  // The permission's own values come first, then the grant's, appended after whatever earlier
  // references left in the same record.
  if (own.allow) append(record.allow, *own.allow);
  if (own.deny) append(record.deny, *own.deny);
  append(record.allow, granted.scope_allow);
  append(record.deny, granted.scope_deny);
}

}  // namespace

std::string host_of(std::string_view address) {
  auto url = shell::parse_url(address);
  return url ? url->host : std::string();
}

std::string service_host() {
  auto host = host_of(TIDVARA_API_URL);
  // Throws rather than returning an error; build_runtime_authority checks the same host first so
  // that it can fail with a result instead.
  if (host.empty()) throw std::logic_error("the built-in API address has no host: " TIDVARA_API_URL);
  return host;
}

std::string dev_host() { return TIDVARA_DEV_HOST; }

std::vector<std::string> http_url_allowlist(std::string_view service, std::string_view dev) {
  std::string host(service), development(dev);
  return {"https://" + host + "/**",         "https://*." + host + "/**",       "http://localhost:*/**",
          "http://127.0.0.1:*/**",           "http://" + development + "/**",   "https://" + development + "/**"};
}

std::vector<std::string> http_url_allowlist() { return http_url_allowlist(service_host(), dev_host()); }

shell::PermissionCatalogue build_permission_catalogue() {
  shell::PermissionCatalogue catalogue;
  detail::add_core_manifests(catalogue);
  detail::add_plugin_manifests(catalogue);
  return catalogue;
}

Capability page_capability() {
  CapabilityPermission http{"http:default", {}, {}};
  // Each URL pattern becomes one allow scope value keyed "url" on the "http:default" grant.
  for (const auto& pattern : http_url_allowlist()) http.scope_allow.push_back({{"url", pattern}});
  Capability capability;
  capability.windows = {MAIN_WINDOW};
  capability.origin = shell::CommandOrigin{shell::CommandOrigin::Kind::Local, ""};
  for (std::string reference :
       {"core:default", "core:window:allow-show", "core:window:allow-set-focus", "dialog:allow-open",
        "dialog:allow-confirm", "fs:read-all", "global-shortcut:allow-is-registered",
        "global-shortcut:allow-register", "global-shortcut:allow-unregister"})
    capability.permissions.push_back({reference, {}, {}});
  // Order matters: scope ids follow the order in which the capability reaches scoped commands, so
  // moving a reference can renumber them.
  capability.permissions.push_back(std::move(http));
  capability.permissions.push_back({"shell:allow-open", {}, {}});
  return capability;
}

shell::Result<ResolvedCapability> resolve_capability(const shell::PermissionCatalogue& catalogue,
                                                     const Capability& capability) {
  ResolvedCapability out;
  for (const CapabilityPermission& granted : capability.permissions) {
    // One reference can yield several resolved permissions; an unknown reference ends the whole
    // resolution with its error.
    auto resolved = catalogue.resolve(granted.reference);
    if (!resolved) return resolved.error();
    for (const shell::ResolvedPermission& permission : *resolved) {
      for (const auto& command : permission.permission->commands.allow)
        grant(out.allowed, out.command_scopes, capability, permission, granted, command);
      for (const auto& command : permission.permission->commands.deny)
        grant(out.denied, out.command_scopes, capability, permission, granted, command);
    }
  }
  return out;
}

shell::AllowedCommandTable build_allowed_command_table(const shell::PermissionCatalogue& catalogue) {
  return expect(resolve_capability(catalogue, page_capability())).allowed;
}

shell::CommandScopeTable build_command_scope_table(const shell::PermissionCatalogue& catalogue) {
  return expect(resolve_capability(catalogue, page_capability())).command_scopes;
}

shell::CommandScopeTable build_command_scope_table() { return build_command_scope_table(build_permission_catalogue()); }

shell::Result<shell::RuntimeAuthority> build_runtime_authority() {
  // Checked here because page_capability reaches service_host, which would throw on a hostless
  // address; this way the caller gets an error result instead.
  if (host_of(TIDVARA_API_URL).empty()) return shell::make_error("the built-in API address has no host: " TIDVARA_API_URL);
  shell::PermissionCatalogue catalogue = build_permission_catalogue();
  auto tables = resolve_capability(catalogue, page_capability());
  if (!tables) return tables.error();
  return shell::RuntimeAuthority(std::move(catalogue), std::move(tables->allowed), std::move(tables->denied),
                                 std::move(tables->command_scopes), shell::GlobalScopeTable{}, false);
}

}  // namespace config
