#pragma once
// URL patterns in the constructor-string syntax of the URL Pattern standard, e.g.
// "https://*.example.com/**" or "http://localhost:*/**", matched against a parsed address.
//
// Supported in each part: literal text, "\" escapes, "*" (any run, including an empty one and
// dots and slashes), named groups ":name", "{...}" groups and the modifiers "?", "+", "*".
// Regular-expression groups "(...)" are refused. Widening: a host given without a port admits
// only the scheme's default port; a missing or empty query or fragment, and a missing, empty
// or "/" path, become "*"; a user name or password not given matches anything.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.hpp"
#include "shell/result.hpp"
#include "shell/url.hpp"

namespace shell {

namespace detail {
struct CompiledUrlPattern;
}

class UrlPattern {
 public:
  static Result<UrlPattern> parse(std::string_view constructor_string);

  bool matches(const Url& url) const;
  // False for a text that does not parse as an address.
  bool matches(std::string_view address) const;

  // Each part's pattern after widening, as written for matching ("*", "" for no port...).
  const std::string& protocol() const;
  const std::string& username() const;
  const std::string& password() const;
  const std::string& hostname() const;
  const std::string& port() const;
  const std::string& pathname() const;
  const std::string& search() const;
  const std::string& hash() const;

 private:
  explicit UrlPattern(std::shared_ptr<const detail::CompiledUrlPattern> compiled);
  std::shared_ptr<const detail::CompiledUrlPattern> m_compiled;
};

// The address scope of a granted command: each scope value a map whose "url" is a URL pattern.
class UrlScope {
 public:
  // Fails when a value is not such a map or its pattern does not parse.
  static Result<UrlScope> from(const CommandScopes& scopes);
  static Result<UrlScope> from(const std::vector<ScopeValue>& allow, const std::vector<ScopeValue>& deny);
  // Takes in the other scope's patterns, as if its values had been gathered with these.
  void add(const UrlScope& other);
  // No deny pattern matches and at least one allow pattern does.
  bool allows(const Url& url) const;

 private:
  std::vector<UrlPattern> m_allow;
  std::vector<UrlPattern> m_deny;
};

// The scopes' values as address patterns: those the authority decoded when it was built, or,
// for scopes gathered by hand, read now.
Result<std::shared_ptr<const UrlScope>> url_scope(const CommandScopes& scopes);

}  // namespace shell
