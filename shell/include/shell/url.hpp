#pragma once
// A WHATWG-style reading of an absolute address: scheme and host lower-cased, the scheme's
// default port dropped, percent-encoding normalised.
#include <memory>
#include <string>
#include <string_view>

#include "shell/result.hpp"

struct Curl_URL;  // libcurl's CURLU

namespace shell {

struct Url {
  std::string href;
  std::string scheme;    // without ":"
  std::string username;
  std::string password;
  std::string host;      // IPv6 in brackets
  std::string port;      // empty when none or the scheme's default
  std::string path;      // begins with "/" for hierarchical addresses
  std::string query;     // without "?"
  std::string fragment;  // without "#"
  // For http, https and the other special schemes but file: libcurl's reading of `href`, the
  // very object a request is sent to, so that the address checked and the one sent are one.
  std::shared_ptr<Curl_URL> curl;
};

// Refused: no scheme, a control character in the authority, a host that is not valid.
Result<Url> parse_url(std::string_view text);

// A reference (as in a redirect's Location) read against the address it came from. Only
// http and https bases are resolved; any other base takes absolute references alone.
Result<Url> resolve_url(std::string_view reference, const Url& base);

}  // namespace shell
