#pragma once
// A WHATWG-style reading of an absolute address: scheme and host lower-cased, the scheme's
// default port dropped, percent-encoding normalised.
#include <string>
#include <string_view>

#include "shell/result.hpp"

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
};

Result<Url> parse_url(std::string_view text);

}  // namespace shell
