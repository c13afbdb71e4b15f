/*
 * Compiles URL patterns from constructor strings and tests addresses against them to decide
 * permission scopes. UrlPattern::parse tokenises leniently, splits the string into eight parts
 * with ConstructorStringParser, fills in the parts left out through widen, and compiles each part
 * into a PartMatcher. The options for the path and query depend on whether the protocol pattern
 * can match a special scheme. The texts and matchers sit behind a shared pointer to const, so
 * copies of a pattern share one compiled form. UrlScope holds allow and deny lists: a matching
 * deny pattern always refuses, and an address no allow pattern matches is refused too.
 */
#include "shell/url_pattern.hpp"

#include <array>
#include <optional>
#include <utility>

#include "url/pattern_parts.hpp"
#include "url/url_text.hpp"

namespace shell {
namespace detail {

struct CompiledUrlPattern {
  // Kept in the order of the Component enumeration, which indexes both arrays.
  std::array<std::string, 8> texts;  // protocol, username, password, hostname, port, pathname, search, hash
  std::array<PartMatcher, 8> matchers;
};

namespace {

using Kind = PatternToken::Kind;

enum Component : std::size_t { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash, Count };
using Components = std::array<std::optional<std::string>, Count>;

// Splits a constructor string into its parts the way the standard's constructor-string parser
// does: separators count only outside "{...}" groups, and ":" inside "[...]" is no port.
class ConstructorStringParser {
 public:
  // The input view must outlive the parser, since token indexes are offsets into it.
  ConstructorStringParser(std::string_view input, std::vector<PatternToken> tokens)
      : m_input(input), m_tokens(std::move(tokens)) {}

  Result<Components> parse() {
    while (m_index < m_tokens.size()) {
      m_increment = 1;
      const PatternToken& token = m_tokens[m_index];
      if (token.kind == Kind::End) {
        // Reaching the end without any ":" means the string named no scheme.
        if (m_state == State::Init) return make_error("a URL pattern needs a scheme: " + std::string(m_input));
        if (m_state == State::Authority) {
          rewind_to(State::Hostname);
          m_index += m_increment;
          continue;
        }
        change_state(State::Done, 0);
        break;
      }
      if (token.kind == Kind::Open) {
        ++m_group_depth;
        ++m_index;
        continue;
      }
      if (m_group_depth > 0) {
        if (token.kind != Kind::Close) {
          m_index += m_increment;
          continue;
        }
        --m_group_depth;
      }
      step();
      m_index += m_increment;
    }
    return m_result;
  }

 private:
  enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

  // Only literal-like tokens with a single character count, escaped ones included; a position past
  // the end is false, so look-ahead is bounded.
  bool is_char(std::size_t at, char c) const {
    if (at >= m_tokens.size()) return false;
    const PatternToken& token = m_tokens[at];
    bool plain = token.kind == Kind::Char || token.kind == Kind::EscapedChar || token.kind == Kind::InvalidChar;
    return plain && token.value.size() == 1 && token.value[0] == c;
  }
  bool here(char c) const { return is_char(m_index, c); }

  // "?" after a group, name or wildcard is its modifier, not the start of the query.
  bool is_search_prefix() const {
    const PatternToken& token = m_tokens[m_index];
    if (token.value != "?") return false;
    if (token.kind == Kind::Char) return true;
    if (token.kind != Kind::OtherModifier) return false;
    if (m_index == 0) return true;
    Kind previous = m_tokens[m_index - 1].kind;
    return previous != Kind::Name && previous != Kind::Regexp && previous != Kind::Close &&
           previous != Kind::Asterisk;
  }

  void step() {
    switch (m_state) {
      case State::Init:
        if (here(':')) rewind_to(State::Protocol);
        break;
      case State::Protocol:
        if (here(':')) {
          // "://" enters Authority skipping three tokens; a lone ":" after a protocol that can
          // match a special scheme enters Authority too, as in "http:h"; otherwise the rest is a
          // path, as in "mailto:x".
          if (is_char(m_index + 1, '/') && is_char(m_index + 2, '/'))
            change_state(State::Authority, 3);
          else if (protocol_is_special())
            change_state(State::Authority, 1);
          else
            change_state(State::Pathname, 1);
        }
        break;
      case State::Authority:
        // Once an "@" shows user-info exists, the authority is re-read from its start as a
        // username.
        if (here('@'))
          rewind_to(State::Username);
        else if (here('/') || is_search_prefix() || here('#'))
          rewind_to(State::Hostname);
        break;
      case State::Username:
        if (here(':'))
          change_state(State::Password, 1);
        else if (here('@'))
          change_state(State::Hostname, 1);
        break;
      case State::Password:
        if (here('@')) change_state(State::Hostname, 1);
        break;
      case State::Hostname:
        // Bracket depth keeps "[::1]:8080" from splitting at the colons inside the brackets.
        if (here('['))
          ++m_ipv6_depth;
        else if (here(']') && m_ipv6_depth > 0)
          --m_ipv6_depth;
        else if (here(':') && m_ipv6_depth == 0)
          change_state(State::Port, 1);
        else
          end_of_port_or_host();
        break;
      case State::Port:
        end_of_port_or_host();
        break;
      case State::Pathname:
        if (is_search_prefix())
          change_state(State::Search, 1);
        else if (here('#'))
          change_state(State::Hash, 1);
        break;
      case State::Search:
        if (here('#')) change_state(State::Hash, 1);
        break;
      case State::Hash:
      case State::Done:
        break;
    }
  }

  void end_of_port_or_host() {
    // Skipping nothing keeps the "/" as the first character of the path.
    if (here('/'))
      change_state(State::Pathname, 0);
    else if (is_search_prefix())
      change_state(State::Search, 1);
    else if (here('#'))
      change_state(State::Hash, 1);
  }

  // The protocol text read so far is compiled and tested against the special schemes, so
  // "http{s}?" counts as special; text that does not compile counts as not special.
  bool protocol_is_special() const {
    std::string text = component_text();
    auto matcher = PartMatcher::compile(text, PatternOptions{});
    if (!matcher) return false;
    for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"})
      if (matcher->matches(scheme)) return true;
    return false;
  }

  // Cut from the input by token offsets, so group and name syntax stay in the part text.
  std::string component_text() const {
    std::size_t start = m_tokens[m_component_start].index;
    std::size_t end = m_tokens[m_index].index;
    return std::string(m_input.substr(start, end - start));
  }

  static std::optional<Component> component_of(State state) {
    switch (state) {
      case State::Protocol: return Protocol;
      case State::Username: return Username;
      case State::Password: return Password;
      case State::Hostname: return Hostname;
      case State::Port: return Port;
      case State::Pathname: return Pathname;
      case State::Search: return Search;
      case State::Hash: return Hash;
      default: return std::nullopt;
    }
  }

  // Records the text of the part being left (Init, Authority and Done record nothing) and starts
  // the next part after the skipped tokens.
  void change_state(State next, std::size_t skip) {
    if (auto component = component_of(m_state)) m_result[*component] = component_text();
    m_state = next;
    m_index += skip;
    m_component_start = m_index;
    m_increment = 0;
  }

  // Nothing is recorded; the current part's text is re-read under the new state.
  void rewind_to(State state) {
    m_index = m_component_start;
    m_increment = 0;
    m_state = state;
  }

  std::string_view m_input;
  std::vector<PatternToken> m_tokens;
  Components m_result;
  State m_state = State::Init;
  std::size_t m_index = 0;
  std::size_t m_increment = 1;
  std::size_t m_component_start = 0;
  std::size_t m_group_depth = 0;
  std::size_t m_ipv6_depth = 0;
};

// The set and flag are captured by value; the percent normalisation step is applied only where
// asked for, which is the special path.
std::function<Result<std::string>(std::string_view)> encoder(EncodeSet set, bool normalise) {
  return [set, normalise](std::string_view text) -> Result<std::string> {
    std::string encoded = percent_encode(text, set);
    return normalise ? normalise_percent(encoded) : encoded;
  };
}

Result<std::string> lower_text(std::string_view text) { return ascii_lower(text); }

// Literal port text may hold digits only; empty text passes.
Result<std::string> port_text(std::string_view text) {
  if (text.find_first_not_of("0123456789") != std::string_view::npos)
    return make_error("invalid port in URL pattern: " + std::string(text));
  return std::string(text);
}

// Fills in the parts the text leaves out, widened as the permission rules want them.
std::array<std::string, Count> widen(Components given) {
  std::array<std::string, Count> out;
  out[Protocol] = given[Protocol].value_or("*");
  out[Username] = given[Username].value_or("*");
  out[Password] = given[Password].value_or("*");
  out[Hostname] = given[Hostname].value_or("*");
  out[Port] = given[Port].value_or(given[Hostname] ? "" : "*");
  std::string path = given[Pathname].value_or("");
  out[Pathname] = path.empty() || path == "/" ? "*" : path;
  out[Search] = given[Search].value_or("").empty() ? "*" : *given[Search];
  out[Hash] = given[Hash].value_or("").empty() ? "*" : *given[Hash];
  // Naming the scheme's default port is naming none, in a pattern as in an address.
  std::string scheme = ascii_lower(out[Protocol]);
  if (auto port = canonical_port(out[Port]); port && *port == default_port(scheme)) out[Port].clear();
  return out;
}

}  // namespace
}  // namespace detail

UrlPattern::UrlPattern(std::shared_ptr<const detail::CompiledUrlPattern> compiled) : m_compiled(std::move(compiled)) {}

Result<UrlPattern> UrlPattern::parse(std::string_view constructor_string) {
  using namespace detail;
  // Lenient tokenising turns stray characters into tokens here; any refusal comes later when the
  // parts compile.
  auto tokens = tokenize_pattern(constructor_string, false);
  if (!tokens) return tokens.error();
  auto components = ConstructorStringParser(constructor_string, std::move(*tokens)).parse();
  if (!components) return components.error();

  auto compiled = std::make_shared<CompiledUrlPattern>();
  compiled->texts = widen(std::move(*components));
  // The protocol is compiled once here to decide whether it is special, and again with the other
  // parts below.
  auto protocol = PartMatcher::compile(compiled->texts[Protocol], PatternOptions{.encode = lower_text});
  if (!protocol) return protocol.error();
  bool special = false;
  // A protocol that can match any special scheme, "*" included, gets the special path and query
  // rules.
  for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) special |= protocol->matches(scheme);

  std::array<PatternOptions, Count> options{};
  options[Protocol].encode = lower_text;
  options[Username].encode = encoder(EncodeSet::Userinfo, false);
  options[Password].encode = encoder(EncodeSet::Userinfo, false);
  options[Hostname] = PatternOptions{.delimiter = '.', .encode = lower_text};
  options[Port].encode = port_text;
  options[Pathname] = special ? PatternOptions{.delimiter = '/', .prefix = '/', .encode = encoder(EncodeSet::Path, true)}
                              : PatternOptions{.encode = encoder(EncodeSet::C0Control, false)};
  options[Search].encode = encoder(special ? EncodeSet::SpecialQuery : EncodeSet::Query, false);
  options[Hash].encode = encoder(EncodeSet::Fragment, false);
  for (std::size_t i = 0; i < Count; ++i) {
    auto matcher = PartMatcher::compile(compiled->texts[i], options[i]);
    if (!matcher) return make_error(matcher.error().message);
    compiled->matchers[i] = std::move(*matcher);
  }
  return UrlPattern(std::move(compiled));
}

// All eight parts must match, checked in order and stopping at the first failure; an address on
// its default port has an empty port, which "" matches.
bool UrlPattern::matches(const Url& url) const {
  using namespace detail;
  const auto& m = m_compiled->matchers;
  return m[Protocol].matches(url.scheme) && m[Username].matches(url.username) && m[Password].matches(url.password) &&
         m[Hostname].matches(url.host) && m[Port].matches(url.port) && m[Pathname].matches(url.path) &&
         m[Search].matches(url.query) && m[Hash].matches(url.fragment);
}

// An address that does not parse matches no pattern.
bool UrlPattern::matches(std::string_view address) const {
  auto url = parse_url(address);
  return url && matches(*url);
}

const std::string& UrlPattern::protocol() const { return m_compiled->texts[detail::Protocol]; }
const std::string& UrlPattern::username() const { return m_compiled->texts[detail::Username]; }
const std::string& UrlPattern::password() const { return m_compiled->texts[detail::Password]; }
const std::string& UrlPattern::hostname() const { return m_compiled->texts[detail::Hostname]; }
const std::string& UrlPattern::port() const { return m_compiled->texts[detail::Port]; }
const std::string& UrlPattern::pathname() const { return m_compiled->texts[detail::Pathname]; }
const std::string& UrlPattern::search() const { return m_compiled->texts[detail::Search]; }
const std::string& UrlPattern::hash() const { return m_compiled->texts[detail::Hash]; }

namespace {

// The first value that is not an object with a "url" text, or whose pattern fails, fails the whole
// list.
Result<std::vector<UrlPattern>> url_patterns(const std::vector<ScopeValue>& values) {
  std::vector<UrlPattern> patterns;
  for (const ScopeValue& value : values) {
    if (!value.is_object() || !value.contains("url") || !value["url"].is_string())
      return make_error("a URL scope value needs a \"url\" text: " + value.dump());
    auto pattern = UrlPattern::parse(value["url"].get<std::string>());
    if (!pattern) return pattern.error();
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

}  // namespace

Result<UrlScope> UrlScope::from(const CommandScopes& scopes) { return from(scopes.allow, scopes.deny); }

// Allow values are parsed before deny values, and the first error is returned.
Result<UrlScope> UrlScope::from(const std::vector<ScopeValue>& allow_values, const std::vector<ScopeValue>& deny_values) {
  auto allow = url_patterns(allow_values);
  if (!allow) return allow.error();
  auto deny = url_patterns(deny_values);
  if (!deny) return deny.error();
  UrlScope scope;
  scope.m_allow = std::move(*allow);
  scope.m_deny = std::move(*deny);
  return scope;
}

// A pattern is a shared compiled form: taking one in copies no text and parses nothing.
void UrlScope::add(const UrlScope& other) {
  m_allow.insert(m_allow.end(), other.m_allow.begin(), other.m_allow.end());
  m_deny.insert(m_deny.end(), other.m_deny.begin(), other.m_deny.end());
}

// A stored error comes first, then a stored scope; otherwise one is built now and not stored.
Result<std::shared_ptr<const UrlScope>> url_scope(const CommandScopes& scopes) {
  if (scopes.urls_error) return *scopes.urls_error;
  if (scopes.urls) return scopes.urls;
  auto scope = UrlScope::from(scopes);
  if (!scope) return scope.error();
  return std::make_shared<const UrlScope>(std::move(*scope));
}

// Deny is checked first, so a deny match refuses even an allowed address; an empty allow list
// allows nothing.
bool UrlScope::allows(const Url& url) const {
  for (const UrlPattern& pattern : m_deny)
    if (pattern.matches(url)) return false;
  for (const UrlPattern& pattern : m_allow)
    if (pattern.matches(url)) return true;
  return false;
}

}  // namespace shell
