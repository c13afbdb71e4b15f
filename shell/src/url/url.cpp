// Addresses read the way a browser reads them, so that a permission check and the request it
// admits agree on which host is meant. libcurl splits and validates; the rules where libcurl
// and the URL standard differ (backslashes, extra slashes, the last "@", IPv4 and IPv6 forms)
// are applied around it.
#include <curl/curl.h>
#include <idn2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shell/url.hpp"
#include "url/url_text.hpp"

namespace shell {
namespace {

using detail::EncodeSet;
using detail::percent_encode;

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Every libcurl parse here uses these flags: schemes libcurl has no handler for are still
// accepted, and libcurl leaves the path as given, so finish_path is the only dot-segment removal
// applied.
constexpr unsigned kCurlFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;

// Copies one part out of a libcurl handle and frees libcurl's copy; any non-OK code, including a
// part that is absent, comes back as nullopt, which is why callers supply defaults with value_or.
std::optional<std::string> get_part(CURLU* handle, CURLUPart part, unsigned flags) {
  char* value = nullptr;
  if (curl_url_get(handle, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

// An international host name in its ASCII form, mapped the way browsers map it (so full-width
// letters become the plain ones). Done here rather than by libcurl, whose conversion reads the
// locale's character set and leaks the host when it fails.
std::optional<std::string> ascii_host(const std::string& host) {
  auto* input = reinterpret_cast<const std::uint8_t*>(host.c_str());
  std::uint8_t* output = nullptr;
  // Nontransitional mapping is tried first; only a name it rejects as disallowed gets a second try
  // with transitional mapping, and any other failure ends in nullopt.
  int rc = idn2_lookup_u8(input, &output, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc == IDN2_DISALLOWED) rc = idn2_lookup_u8(input, &output, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
  if (rc != IDN2_OK || output == nullptr) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(output));
  idn2_free(output);
  return out;
}

Error invalid(std::string_view text, std::string_view why) {
  return make_error("invalid URL (" + std::string(why) + "): " + std::string(text));
}

// Leading and trailing controls and spaces go, tabs and newlines anywhere go.
std::string clean_input(std::string_view text) {
  // The cast keeps UTF-8 bytes above 0x7f from reading as negative, so only C0 controls and the
  // space are trimmed.
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

std::optional<std::string> read_scheme(std::string_view& rest) {
  std::size_t colon = rest.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  std::string_view scheme = rest.substr(0, colon);
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(scheme[0])) return std::nullopt;
  for (char c : scheme)
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  rest.remove_prefix(colon + 1);
  return detail::ascii_lower(scheme);
}

// The optional user-info fields tell "no user-info" from an empty one, and the two flags tell an
// empty "?" or "#" from an absent one; hostport is kept raw for the scheme-specific parsers.
struct Pieces {
  bool has_authority = false;
  std::optional<std::string> username, password;  // encoded
  std::string hostport;
  std::string path, query, fragment;  // encoded
  bool has_query = false, has_fragment = false;
};

// The text is taken by value because backslashes are rewritten in place.
Pieces split(std::string rest, std::string_view scheme) {
  Pieces pieces;
  bool special = detail::is_special_scheme(scheme);
  if (special) {
    // A special address treats "\" as "/"; any run of slashes is the "//" before the host,
    // except in a file address, where the host may be empty.
    std::size_t stop = rest.find_first_of("?#");
    for (std::size_t i = 0; i < rest.size() && i < stop; ++i)
      if (rest[i] == '\\') rest[i] = '/';
  }
  if (special && scheme != "file") {
    std::size_t slashes = rest.find_first_not_of('/');
    rest.erase(0, slashes == std::string::npos ? rest.size() : slashes);
    pieces.has_authority = true;
  } else if (rest.starts_with("//")) {
    rest.erase(0, 2);
    pieces.has_authority = true;
  }
  std::string_view tail = rest;
  if (pieces.has_authority) {
    std::size_t end = tail.find_first_of("/?#");
    std::string_view authority = tail.substr(0, end);
    // With no "/", "?" or "#" the whole rest is the authority and the tail is empty.
    tail.remove_prefix(end == std::string_view::npos ? tail.size() : end);
    // The last "@" ends the user-info; earlier ones belong to it.
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      // The first ":" divides user from password, so the password may itself hold colons.
      std::size_t colon = userinfo.find(':');
      pieces.username = percent_encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
      if (colon != std::string_view::npos)
        pieces.password = percent_encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
      authority.remove_prefix(at + 1);
    }
    pieces.hostport = authority;
  }
  // The fragment is cut off first, so a "?" after the "#" stays in it: "/p#a?b" has fragment "a?b"
  // and no query.
  std::size_t hash = tail.find('#');
  if (hash != std::string_view::npos) {
    pieces.has_fragment = true;
    pieces.fragment = percent_encode(tail.substr(hash + 1), EncodeSet::Fragment);
    tail = tail.substr(0, hash);
  }
  std::size_t question = tail.find('?');
  if (question != std::string_view::npos) {
    pieces.has_query = true;
    pieces.query = percent_encode(tail.substr(question + 1), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    tail = tail.substr(0, question);
  }
  // A path with neither a special scheme nor an authority is opaque and only gets its C0 controls
  // encoded.
  pieces.path = percent_encode(tail, special || pieces.has_authority ? EncodeSet::Path : EncodeSet::C0Control);
  return pieces;
}

std::string serialise(Url& url, bool has_authority, bool has_query, bool has_fragment) {
  std::string href = url.scheme + ":";
  if (has_authority) {
    href += "//";
    if (!url.username.empty() || !url.password.empty()) {
      href += url.username;
      if (!url.password.empty()) href += ":" + url.password;
      href += "@";
    }
    href += url.host;
    if (!url.port.empty()) href += ":" + url.port;
  }
  href += url.path;
  if (has_query) href += "?" + url.query;
  if (has_fragment) href += "#" + url.fragment;
  return href;
}

std::string finish_path(std::string_view path) { return detail::remove_dot_segments(detail::normalise_percent(path)); }

Result<Url> parse_special(std::string_view text, std::string scheme, const Pieces& pieces) {
  if (pieces.hostport.empty()) return invalid(text, "no host");
  std::string rebuilt = scheme + "://";
  if (pieces.username) rebuilt += *pieces.username + (pieces.password ? ":" + *pieces.password : "") + "@";
  rebuilt += pieces.hostport + (pieces.path.empty() ? "/" : pieces.path);
  if (pieces.has_query) rebuilt += "?" + pieces.query;
  if (pieces.has_fragment) rebuilt += "#" + pieces.fragment;

  // The handle is owned from the start, so every early return below frees it.
  CurlUrl handle(curl_url(), &curl_url_cleanup);
  if (!handle) return invalid(text, "out of memory");
  if (curl_url_set(handle.get(), CURLUPART_URL, rebuilt.c_str(), kCurlFlags) != CURLUE_OK)
    return invalid(text, "malformed");
  // An address carrying an IPv6 zone id is refused outright.
  if (get_part(handle.get(), CURLUPART_ZONEID, 0)) return invalid(text, "IPv6 zone");

  Url url;
  url.scheme = std::move(scheme);
  auto host = get_part(handle.get(), CURLUPART_HOST, 0);
  if (!host) return invalid(text, "no host");
  if (host->starts_with("[")) {
    auto v6 = detail::canonical_ipv6(*host);
    if (!v6) return invalid(text, v6.error().message);
    url.host = std::move(*v6);
  } else {
    // A host that is still not ASCII after conversion, or whose conversion failed, is refused.
    if (!detail::is_ascii(*host)) host = ascii_host(*host);
    if (!host || !detail::is_ascii(*host)) return invalid(text, "international host name");
    auto domain = detail::finish_domain(*host);
    if (!domain) return invalid(text, domain.error().message);
    url.host = std::move(*domain);
  }
  if (auto port = get_part(handle.get(), CURLUPART_PORT, 0)) {
    auto canonical = detail::canonical_port(*port);
    if (!canonical) return invalid(text, "port");
    // A port equal to the scheme's default is dropped, so the same address with and without it
    // yields one href.
    if (*canonical != detail::default_port(url.scheme)) url.port = std::move(*canonical);
  }
  url.username = get_part(handle.get(), CURLUPART_USER, 0).value_or("");
  url.password = get_part(handle.get(), CURLUPART_PASSWORD, 0).value_or("");
  url.path = finish_path(get_part(handle.get(), CURLUPART_PATH, 0).value_or("/"));
  url.query = get_part(handle.get(), CURLUPART_QUERY, 0).value_or("");
  url.fragment = get_part(handle.get(), CURLUPART_FRAGMENT, 0).value_or("");
  // The second set reloads the handle with the serialised href, so later libcurl use works on
  // exactly the text the checks saw; if libcurl refuses that text, the address is refused.
  url.href = serialise(url, true, pieces.has_query, pieces.has_fragment);
  // From here the handle holds the address as written out: what is checked is what is sent.
  if (curl_url_set(handle.get(), CURLUPART_URL, url.href.c_str(), kCurlFlags) != CURLUE_OK)
    return invalid(text, "malformed");
  // Released from the unique pointer before the shared pointer takes it with the same deleter, so
  // the handle is freed once and Url copies share it.
  url.curl = std::shared_ptr<CURLU>(handle.release(), &curl_url_cleanup);
  return url;
}

// A file address names a path on this machine; "localhost" is the same as no host.
Result<Url> parse_file(std::string_view text, const Pieces& pieces) {
  // User-info, or a ":" that would start a port, has no place in a file address.
  if (pieces.username || pieces.hostport.find(':') != std::string::npos) return invalid(text, "file host");
  Url url;
  url.scheme = "file";
  if (!pieces.hostport.empty()) {
    // The host alone is run through parse_special as an http host, reusing its IDNA, IPv6 and
    // domain rules; only the resulting host is kept.
    Pieces host_only;
    host_only.has_authority = true;
    host_only.hostport = pieces.hostport;
    auto host = parse_special(text, "http", host_only);
    if (!host) return host.error();
    if (host->host != "localhost") url.host = host->host;
  }
  url.path = finish_path(pieces.path.starts_with("/") ? pieces.path : "/" + pieces.path);
  url.query = pieces.query;
  url.fragment = pieces.fragment;
  url.href = serialise(url, true, pieces.has_query, pieces.has_fragment);
  return url;
}

Result<Url> parse_other(std::string_view text, std::string scheme, const Pieces& pieces) {
  Url url;
  url.scheme = std::move(scheme);
  if (pieces.has_authority) {
    std::string_view hostport = pieces.hostport;
    // A bracketed host ends at "]", a plain one at the first ":".
    std::size_t host_end = hostport.starts_with("[") ? hostport.find(']') : hostport.find(':');
    if (hostport.starts_with("[")) {
      if (host_end == std::string_view::npos) return invalid(text, "IPv6");
      ++host_end;
    }
    std::string_view host = hostport.substr(0, host_end);
    std::string_view port = host_end < hostport.size() ? hostport.substr(host_end) : std::string_view{};
    // After a bracketed host only a port may follow: "[::1]x" is refused.
    if (!port.empty() && port[0] != ':') return invalid(text, "host");
    if (host.starts_with("[")) {
      auto v6 = detail::canonical_ipv6(host);
      if (!v6) return invalid(text, v6.error().message);
      url.host = std::move(*v6);
    } else {
      // The length is given because the list begins with a NUL, which would end a plain C string
      // literal.
      if (host.find_first_of(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) != std::string_view::npos)
        return invalid(text, "host");
      // A host of another scheme is otherwise kept as written, with only C0 controls encoded: no
      // lower-casing or IDNA.
      url.host = percent_encode(host, EncodeSet::C0Control);
    }
    // "h:" leaves the port empty, since the view then holds only the colon.
    if (port.size() > 1) {
      auto canonical = detail::canonical_port(port.substr(1));
      if (!canonical) return invalid(text, "port");
      url.port = std::move(*canonical);
    }
    if (pieces.username) url.username = *pieces.username;
    if (pieces.password) url.password = *pieces.password;
    url.path = finish_path(pieces.path);
  } else {
    // Without an authority no dot segments are removed: "urn:a/../b" keeps its path.
    url.path = pieces.path;  // an opaque path is kept as written
  }
  url.query = pieces.query;
  url.fragment = pieces.fragment;
  url.href = serialise(url, pieces.has_authority, pieces.has_query, pieces.has_fragment);
  return url;
}

// Given to libcurl as C text, a NUL would end the host early; no control belongs there anyway.
// (The user-info is percent-encoded before it goes anywhere.)
bool has_control(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

// The base's scheme, user-info, host and port: the prefix an absolute-path or query reference is
// joined to.
std::string origin_of(const Url& base) {
  std::string out = base.scheme + "://";
  if (!base.username.empty() || !base.password.empty())
    out += base.username + (base.password.empty() ? "" : ":" + base.password) + "@";
  out += base.host;
  if (!base.port.empty()) out += ":" + base.port;
  return out;
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
  std::string cleaned = clean_input(text);
  std::string_view rest = cleaned;
  auto scheme = read_scheme(rest);
  if (!scheme) return invalid(text, "no scheme");
  Pieces pieces = split(std::string(rest), *scheme);
  // Controls are looked for in the raw host before any parser sees it.
  if (pieces.has_authority && has_control(pieces.hostport)) return invalid(text, "control character in the host");
  // File is tested first because it is also a special scheme.
  if (*scheme == "file") return parse_file(text, pieces);
  if (detail::is_special_scheme(*scheme)) return parse_special(text, std::move(*scheme), pieces);
  return parse_other(text, std::move(*scheme), pieces);
}

Result<Url> resolve_url(std::string_view reference, const Url& base) {
  std::string ref = clean_input(reference);
  {
    std::string_view rest = ref;
    // A reference with a scheme of its own is parsed alone and the base is ignored.
    if (read_scheme(rest)) return parse_url(ref);
  }
  // Only http and https bases are resolved against; other bases refuse relative references.
  if (base.scheme != "http" && base.scheme != "https") return invalid(reference, "relative to " + base.scheme);
  // A special base reads a backslash as "/" up to the query.
  std::size_t stop = ref.find_first_of("?#");
  for (std::size_t i = 0; i < ref.size() && i < stop; ++i)
    if (ref[i] == '\\') ref[i] = '/';
  std::string absolute;
  if (ref.starts_with("//")) {
    absolute = base.scheme + ":" + ref;
  } else if (ref.starts_with("/")) {
    absolute = origin_of(base) + ref;
  } else if (ref.starts_with("?")) {
    absolute = origin_of(base) + base.path + ref;
  } else if (ref.starts_with("#") || ref.empty()) {
    absolute = origin_of(base) + base.path + (base.query.empty() ? "" : "?" + base.query) + ref;
  } else {
    absolute = origin_of(base) + base.path.substr(0, base.path.rfind('/') + 1) + ref;
  }
  return parse_url(absolute);
}

}  // namespace shell
