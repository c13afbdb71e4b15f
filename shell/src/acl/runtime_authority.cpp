/*
 * Answers the runtime authority's two questions. check narrows the grants allowed for a command to
 * those whose origin and window or webview label fit the caller; scopes gathers those grants'
 * scope values and the plugin's global scope, along with their address patterns. Every scope
 * record is decoded to a UrlScope once, at construction, into a DecodedScopes that copies share by
 * pointer, so scopes only looks entries up. check, scopes, scope_cache_count and copy assignment
 * hold m_lock while they read or write the tables.
 */
#include <fnmatch.h>

#include "shell/acl.hpp"
#include "shell/url_pattern.hpp"

namespace shell {
namespace {

// A local origin needs a local caller; a remote one needs a non-local caller whose address matches
// the pattern, parsed afresh on each call. A pattern that fails to parse matches nothing.
bool origin_matches(const CommandOrigin& origin, const Caller& caller) {
  if (origin.kind == CommandOrigin::Kind::Local) return caller.local;
  if (caller.local) return false;
  auto pattern = UrlPattern::parse(origin.remote_pattern);
  return pattern && pattern->matches(std::string_view(caller.url));
}

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  for (const GlobPattern& pattern : patterns)
    if (pattern.matches(label)) return true;
  return false;
}

bool grant_matches(const CommandGrant& grant, const Caller& caller) {
  if (!origin_matches(grant.origin, caller)) return false;
  // The origin must fit, and then either the webview label or the window label must match one of
  // the grant's globs; an empty glob list matches nothing.
  return any_matches(grant.webviews, caller.webview_label) || any_matches(grant.windows, caller.window_label);
}

void append(std::vector<ScopeValue>& to, const std::vector<ScopeValue>& from) { to.insert(to.end(), from.begin(), from.end()); }

using DecodedEntry = Result<std::shared_ptr<const UrlScope>>;

DecodedEntry decode(const ScopeRecord& record) {
  auto scope = UrlScope::from(record.allow, record.deny);
  if (!scope) return scope.error();
  return std::make_shared<const UrlScope>(std::move(*scope));
}

// The address patterns of the entries a command runs with: one entry's own object, or the
// entries' patterns taken together; the first entry's error when one holds no such patterns.
void join(const std::vector<const DecodedEntry*>& entries, CommandScopes& out) {
  for (const DecodedEntry* entry : entries) {
    // The first failing entry's error is kept and urls is left unset, even when the other entries
    // decoded.
    if (!entry->ok()) {
      out.urls_error = entry->error();
      return;
    }
  }
  // A single entry reuses its shared decoded object; several are merged into a new UrlScope. With
  // no entries, urls becomes an empty UrlScope, which allows no address.
  if (entries.size() == 1) {
    out.urls = entries.front()->value();
    return;
  }
  auto joined = std::make_shared<UrlScope>();
  for (const DecodedEntry* entry : entries) joined->add(*entry->value());
  out.urls = std::move(joined);
}

}  // namespace

// Scope values that are no address patterns (file paths, say) are kept as their error, which
// only a command that reads its scope as addresses ever reports.
struct RuntimeAuthority::DecodedScopes {
  std::map<std::uint64_t, DecodedEntry> by_id;
  std::map<std::string, DecodedEntry, std::less<>> by_plugin;

  DecodedScopes(const CommandScopeTable& command_scopes, const GlobalScopeTable& global_scopes) {
    for (const auto& [id, record] : command_scopes) by_id.emplace(id, decode(record));
    for (const auto& [plugin, record] : global_scopes) by_plugin.emplace(plugin, decode(record));
  }
};

bool GlobPattern::matches(std::string_view label) const {
  // fnmatch reads C strings: a label with a NUL in it would be cut short and could pass.
  if (label.find('\0') != std::string_view::npos || pattern.find('\0') != std::string::npos) return false;
  // With flags 0, "*" also matches "/" and a leading ".", since neither FNM_PATHNAME nor
  // FNM_PERIOD is given.
  return fnmatch(pattern.c_str(), std::string(label).c_str(), 0) == 0;
}

RuntimeAuthority::RuntimeAuthority(PermissionCatalogue catalogue, AllowedCommandTable allowed,
                                   DeniedCommandTable denied, CommandScopeTable command_scopes,
                                   GlobalScopeTable global_scopes, bool has_app_acl)
    : m_catalogue(std::move(catalogue)),
      m_allowed(std::move(allowed)),
      m_denied(std::move(denied)),
      m_command_scopes(std::move(command_scopes)),
      m_global_scopes(std::move(global_scopes)),
      m_has_app_acl(has_app_acl),
      m_decoded(std::make_shared<const DecodedScopes>(m_command_scopes, m_global_scopes)) {}

// Delegates to copy assignment, which shares the decoded scopes by pointer instead of decoding
// them again.
RuntimeAuthority::RuntimeAuthority(const RuntimeAuthority& other) { *this = other; }

RuntimeAuthority& RuntimeAuthority::operator=(const RuntimeAuthority& other) {
  // Needed before locking: std::scoped_lock on the same mutex twice would lock it twice.
  if (this == &other) return *this;
  // std::scoped_lock takes both locks with deadlock avoidance, so two objects assigned to each
  // other on two threads do not deadlock.
  std::scoped_lock lock(*m_lock, *other.m_lock);
  m_catalogue = other.m_catalogue;
  m_allowed = other.m_allowed;
  m_denied = other.m_denied;
  m_command_scopes = other.m_command_scopes;
  m_global_scopes = other.m_global_scopes;
  m_has_app_acl = other.m_has_app_acl;
  m_decoded = other.m_decoded;
  return *this;
}

// Takes no lock, so nothing else may use either object during a move.
RuntimeAuthority::RuntimeAuthority(RuntimeAuthority&& other) noexcept
    : m_catalogue(std::move(other.m_catalogue)),
      m_allowed(std::move(other.m_allowed)),
      m_denied(std::move(other.m_denied)),
      m_command_scopes(std::move(other.m_command_scopes)),
      m_global_scopes(std::move(other.m_global_scopes)),
      m_has_app_acl(other.m_has_app_acl),
      m_decoded(std::move(other.m_decoded)) {}

RuntimeAuthority& RuntimeAuthority::operator=(RuntimeAuthority&& other) noexcept {
  if (this == &other) return *this;
  m_catalogue = std::move(other.m_catalogue);
  m_allowed = std::move(other.m_allowed);
  m_denied = std::move(other.m_denied);
  m_command_scopes = std::move(other.m_command_scopes);
  m_global_scopes = std::move(other.m_global_scopes);
  m_has_app_acl = other.m_has_app_acl;
  m_decoded = std::move(other.m_decoded);
  return *this;
}

std::size_t RuntimeAuthority::scope_cache_count() const {
  std::lock_guard lock(*m_lock);
  return m_decoded ? m_decoded->by_id.size() + m_decoded->by_plugin.size() : 0;
}

Result<std::vector<CommandGrant>> RuntimeAuthority::check(std::string_view command, const Caller& caller) const {
  std::lock_guard lock(*m_lock);
  // A command outside "plugin:" passes with no grants when the program has no ACL of its own; a
  // plugin command always goes through the tables.
  if (!command.starts_with("plugin:") && !m_has_app_acl) return std::vector<CommandGrant>{};
  Error refused = make_error("Command " + std::string(command) + " not allowed by ACL");
  std::string key(command);
  // Deny wins: a command listed both denied and allowed is refused.
  if (m_denied.contains(key)) return refused;
  auto entry = m_allowed.find(key);
  if (entry == m_allowed.end()) return refused;
  std::vector<CommandGrant> kept;
  for (const CommandGrant& grant : entry->second)
    if (grant_matches(grant, caller)) kept.push_back(grant);
  // Allowed, yet no grant fits this caller (a grant for window "main" called from "settings",
  // say): refused as well.
  if (kept.empty()) return refused;
  return kept;
}

CommandScopes RuntimeAuthority::scopes(const std::vector<CommandGrant>& grants, std::string_view plugin) const {
  std::lock_guard lock(*m_lock);
  CommandScopes out;
  std::vector<const DecodedEntry*> decoded;
  for (const CommandGrant& grant : grants) {
    // A grant with no scope id, or an id missing from the table, adds nothing.
    if (!grant.scope_id) continue;
    auto entry = m_command_scopes.find(*grant.scope_id);
    if (entry == m_command_scopes.end()) continue;
    append(out.allow, entry->second.allow);
    append(out.deny, entry->second.deny);
    // by_id was built from this same command scope table, so at() finds every id found above.
    decoded.push_back(&m_decoded->by_id.at(*grant.scope_id));
  }
  if (auto global = m_global_scopes.find(std::string(plugin)); global != m_global_scopes.end()) {
    append(out.allow, global->second.allow);
    append(out.deny, global->second.deny);
    // by_plugin holds every plugin of the global table, so this find cannot reach the end.
    decoded.push_back(&m_decoded->by_plugin.find(plugin)->second);
  }
  // Raw values and decoded patterns are gathered in the same order: the grants' scopes first, then
  // the global one.
  join(decoded, out);
  return out;
}

}  // namespace shell
