#pragma once
// The permission authority: which built-in commands a page may call, from where, with which scope.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.hpp"
#include "shell/permission_catalogue.hpp"
#include "shell/result.hpp"

namespace shell {

class UrlScope;

// A window-label pattern in fnmatch(3) syntax: "*" any run, "?" one character, brackets a class.
struct GlobPattern {
  std::string pattern;
  bool matches(std::string_view label) const;
  friend bool operator==(const GlobPattern&, const GlobPattern&) = default;
};

struct CommandOrigin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::string remote_pattern;  // a URL pattern, for Remote only
  friend bool operator==(const CommandOrigin&, const CommandOrigin&) = default;
};

struct CommandGrant {
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  CommandOrigin origin;
  std::optional<std::uint64_t> scope_id;
  friend bool operator==(const CommandGrant&, const CommandGrant&) = default;
};

using AllowedCommandTable = std::map<std::string, std::vector<CommandGrant>>;
using DeniedCommandTable = std::map<std::string, std::vector<CommandGrant>>;

struct ScopeRecord {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
  friend bool operator==(const ScopeRecord&, const ScopeRecord&) = default;
};

using CommandScopeTable = std::map<std::uint64_t, ScopeRecord>;
using GlobalScopeTable = std::map<std::string, ScopeRecord>;

// Who sent a command: the web view's and window's labels, and whether its page is one of the
// program's own (then `url` is that page's address).
struct Caller {
  std::string window_label;
  std::string webview_label;
  bool local = false;
  std::string url;
};

// The scope values a granted command runs with: its grants' entries and its plugin's global entry.
struct CommandScopes {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
  // The same values as address patterns, decoded when the authority was built (read them with
  // url_scope() of url_pattern.hpp); null for scopes gathered by hand.
  std::shared_ptr<const UrlScope> urls;
  // Set instead when one of the values is no address pattern.
  std::optional<Error> urls_error;
};

class RuntimeAuthority {
 public:
  RuntimeAuthority() = default;
  RuntimeAuthority(PermissionCatalogue catalogue, AllowedCommandTable allowed, DeniedCommandTable denied,
                   CommandScopeTable command_scopes, GlobalScopeTable global_scopes, bool has_app_acl);
  // Each authority has its own lock; copying or moving takes the tables only.
  RuntimeAuthority(const RuntimeAuthority& other);
  RuntimeAuthority& operator=(const RuntimeAuthority& other);
  RuntimeAuthority(RuntimeAuthority&& other) noexcept;
  RuntimeAuthority& operator=(RuntimeAuthority&& other) noexcept;

  // The grants kept for `caller`, or "Command <name> not allowed by ACL". A name without the
  // "plugin:" prefix is the program's own and passes unchecked unless has_app_acl. Thread-safe.
  Result<std::vector<CommandGrant>> check(std::string_view command, const Caller& caller) const;
  // The scope values for a command that passed the check, for plugin `plugin` ("http"): those of
  // the grants' scope ids, then the plugin's global entry. Thread-safe.
  CommandScopes scopes(const std::vector<CommandGrant>& grants, std::string_view plugin) const;

  const PermissionCatalogue& catalogue() const { return m_catalogue; }
  const AllowedCommandTable& allowed() const { return m_allowed; }
  const DeniedCommandTable& denied() const { return m_denied; }
  const CommandScopeTable& command_scopes() const { return m_command_scopes; }
  const GlobalScopeTable& global_scopes() const { return m_global_scopes; }
  bool has_app_acl() const { return m_has_app_acl; }
  // The scope entries decoded when the authority was built: one per scope id and per global entry.
  std::size_t scope_cache_count() const;

  friend bool operator==(const RuntimeAuthority& a, const RuntimeAuthority& b) {
    return a.m_catalogue == b.m_catalogue && a.m_allowed == b.m_allowed && a.m_denied == b.m_denied &&
           a.m_command_scopes == b.m_command_scopes && a.m_global_scopes == b.m_global_scopes &&
           a.m_has_app_acl == b.m_has_app_acl;
  }

 private:
  struct DecodedScopes;

  PermissionCatalogue m_catalogue;
  AllowedCommandTable m_allowed;
  DeniedCommandTable m_denied;
  CommandScopeTable m_command_scopes;
  GlobalScopeTable m_global_scopes;
  bool m_has_app_acl = false;
  // Built once from the two scope tables and never changed, so copies share it.
  std::shared_ptr<const DecodedScopes> m_decoded;
  mutable std::unique_ptr<std::mutex> m_lock = std::make_unique<std::mutex>();
};

}  // namespace shell
