#pragma once
// Text rules of the URL standard shared by the address reader and the pattern compiler.
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell::detail {

bool is_special_scheme(std::string_view scheme);
// "80" for http, "443" for https...; empty for a scheme without one.
std::string_view default_port(std::string_view scheme);

std::string ascii_lower(std::string_view text);
bool is_ascii(std::string_view text);

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };
// Encodes the bytes of the set; an existing "%" is left alone, as the standard does.
std::string percent_encode(std::string_view text, EncodeSet set);
// The byte that the escape "%XY" at `at` stands for; none when `at` holds no such escape.
std::optional<unsigned char> escaped_byte(std::string_view text, std::size_t at);
// Every escape decoded; a "%" without two hex digits after it stays as written. Written here
// because g_uri_unescape_* refuse such a "%" and a decoded NUL, which page paths may hold.
std::string percent_decode(std::string_view text);
// Decodes escapes of unreserved characters and writes the hex digits of the rest in capitals;
// never one whose decoding would make a new escape, so a second pass changes nothing.
std::string normalise_percent(std::string_view text);
// Resolves "." and ".." segments of a path that begins with "/".
std::string remove_dot_segments(std::string_view path);

// A port of decimal digits, at most 65535, written without leading zeros; none when invalid.
std::optional<std::string> canonical_port(std::string_view port);

// The checks and forms of a special URL's host that come after percent-decoding and IDNA:
// forbidden code points refused, numeric IPv4 forms written dotted, IPv6 written compressed.
Result<std::string> finish_domain(std::string_view ascii_host);
Result<std::string> canonical_ipv6(std::string_view bracketed);

}  // namespace shell::detail
