/*
 * Text rules for URLs that need no parser state: which schemes are special and their default
 * ports, percent-encoding by set, decoding and normalising of escapes, dot-segment removal, port
 * canonicalisation and the final forms of a host. The anonymous helpers serve finish_domain.
 * split_dots feeds ends_in_a_number, which decides whether parse_ipv4 rewrites the host, and
 * ipv4_number reads each dotted part for both. Every function takes its input by view and returns
 * a new value, and none keeps state, so they can be called in any order.
 */
#include "url/url_text.hpp"

#include <arpa/inet.h>
#include <glib.h>

#include <array>
#include <cstdint>
#include <vector>

namespace shell::detail {
namespace {

// ASCII letters, digits and "-._~"; normalise_percent decodes escapes only of these.
bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool in_set(unsigned char c, EncodeSet set) {
  // Controls, DEL and every byte from 0x80 up are encoded whatever the set, so C0Control encodes
  // just these. "%" is in no set, so existing escapes pass through percent_encode unchanged.
  if (c < 0x20 || c > 0x7e) return true;
  auto any_of = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return any_of(" \"<>`");
    case EncodeSet::Query:
      return any_of(" \"#<>");
    case EncodeSet::SpecialQuery:
      return any_of(" \"#<>'");
    case EncodeSet::Path:
      return any_of(" \"#<>?^`{}");
    case EncodeSet::Userinfo:
      return any_of(" \"#<>?^`{}/:;=@[\\]|");
  }
  return false;
}

bool is_forbidden_domain_code_point(unsigned char c) {
  // NUL, the other controls, space and DEL are refused; bytes from 0x80 up are not refused here.
  if (c <= 0x20 || c == 0x7f) return true;
  return std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

// One part of a numeric IPv4 host: decimal, "0x" hex or "0" octal. None when it is no number;
// values too large for an address are capped so that the caller still sees them too large.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  // "0x" alone leaves nothing to read, so the loop does not run and the part is 0. A lone "0"
  // stays decimal, and "08" is read as octal and fails on the 8.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = -1;
    if (radix == 16 && g_ascii_isxdigit(c)) digit = g_ascii_xdigit_value(c);
    if (radix != 16 && c >= '0' && c < '0' + radix) digit = c - '0';
    if (digit < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Clamping after each digit keeps value*16+15 far inside 64 bits, and 2^40 still exceeds every
    // limit parse_ipv4 checks. So "99999999999999999999" is rejected rather than wrapping to a
    // small number.
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    // At least one part is always returned, even for an empty host, so back() is valid in the
    // callers; "a.b." gives "a", "b" and "".
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  // One trailing dot is ignored, as in "1.2.3.4."; an empty host counts as no number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // "a.." still ends in an empty part after the pop, so it counts as no number.
  if (last.empty()) return false;
  bool digits = last.find_first_not_of("0123456789") == std::string_view::npos;
  // A decimal string or any form ipv4_number accepts, "0x1f" included, counts. Once this is true,
  // finish_domain hands the host to parse_ipv4, so "foo.0x1f" becomes an error rather than a
  // domain.
  return digits || ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return make_error("invalid IPv4 address: " + std::string(host));
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = ipv4_number(part);
    if (!number) return make_error("invalid IPv4 address: " + std::string(host));
    numbers.push_back(*number);
  }
  // Every part but the last names one byte; the last part fills the remaining low bytes.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return make_error("invalid IPv4 address: " + std::string(host));
  // n parts leave 5 - n bytes for the last: one part may reach 2^32 - 1, but with four parts the
  // last may only reach 255. numbers.size() is 1 to 4 here, so the shift is 8 to 32.
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return make_error("invalid IPv4 address: " + std::string(host));
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 0xff) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  // "file" is special but has no default port, so it gets the empty view.
  return {};
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Only A-Z change; bytes from 0x80 up are copied as they are.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += '%';
      // Hex is written in capitals: a space in any set becomes "%20", and the byte 0xE9 becomes
      // "%E9".
      out += digits[c >> 4];
      out += digits[c & 0xf];
    } else {
      out += ch;
    }
  }
  return out;
}

std::optional<unsigned char> escaped_byte(std::string_view text, std::size_t at) {
  // The escape needs indices at, at+1 and at+2 inside the text, so a "%" in either of the last two
  // places is no escape.
  if (at + 2 >= text.size() || text[at] != '%') return std::nullopt;
  int high = g_ascii_xdigit_value(text[at + 1]);
  int low = g_ascii_xdigit_value(text[at + 2]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<unsigned char>(high * 16 + low);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (auto byte = escaped_byte(text, i)) {
      out += static_cast<char>(*byte);
      // Skips the two hex digits. "%41%zz%" decodes to "A%zz%", and "%00" puts a NUL byte into the
      // result.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string normalise_percent(std::string_view text) {
  // A hex digit decoded after a "%", or after a "%" and one hex digit, would make an escape
  // that the next reading decodes again.
  auto would_form_escape = [](const std::string& out, unsigned char decoded) {
    const std::size_t n = out.size();
    return g_ascii_isxdigit(decoded) &&
           ((n >= 1 && out[n - 1] == '%') || (n >= 2 && out[n - 2] == '%' && g_ascii_isxdigit(out[n - 1])));
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = escaped_byte(text, i);
    if (!byte) {
      out += text[i];
      continue;
    }
    // Example "%%34%31": the "%34" follows a "%", so it stays escaped, and the "1" is then
    // decoded, giving "%%341". A second pass leaves that alone, whereas decoding both would give
    // "%41" and the next pass "A".
    if (is_unreserved(*byte) && !would_form_escape(out, *byte)) {
      out += static_cast<char>(*byte);
    } else {
      out += '%';
      // Reserved and non-ASCII escapes keep their digits, written in capitals, so "%2f" becomes
      // "%2F".
      out += g_ascii_toupper(text[i + 1]);
      out += g_ascii_toupper(text[i + 2]);
    }
    i += 2;
  }
  return out;
}

std::string remove_dot_segments(std::string_view path) {
  // A relative or empty path is returned unchanged.
  if (path.empty() || path[0] != '/') return std::string(path);
  std::vector<std::string_view> kept;
  std::string_view rest = path.substr(1);
  while (true) {
    std::size_t slash = rest.find('/');
    bool last = slash == std::string_view::npos;
    std::string_view segment = rest.substr(0, slash);
    // ".." removes the segment before it but never climbs above the root. A final "." or ".."
    // leaves an empty segment, so the result ends in "/".
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      if (last) kept.emplace_back();
    } else if (segment == ".") {
      if (last) kept.emplace_back();
    } else {
      // Empty segments are kept, so "/a//b" stays as it is.
      kept.push_back(segment);
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  // Example "/a/b/../c/.": kept ends as a, c and "", and the result is "/a/c/".
  for (auto segment : kept) {
    out += '/';
    out += segment;
  }
  return out.empty() ? "/" : out;
}

std::optional<std::string> canonical_port(std::string_view port) {
  if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : port) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps value below 655360, so a long digit string cannot overflow
    // the 32-bit counter. "0080" comes back as "80".
    if (value > 65535) return std::nullopt;
  }
  return std::to_string(value);
}

Result<std::string> finish_domain(std::string_view ascii_host) {
  // The host is lower-cased before the checks, so "EXAMPLE.com" and "example.com" give the same
  // host.
  std::string host = ascii_lower(ascii_host);
  if (host.empty()) return make_error("empty host");
  for (char c : host)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return make_error("invalid host: " + host);
  if (ends_in_a_number(host)) return parse_ipv4(host);
  return host;
}

Result<std::string> canonical_ipv6(std::string_view bracketed) {
  if (bracketed.size() < 2 || bracketed.front() != '[' || bracketed.back() != ']')
    return make_error("invalid IPv6 address: " + std::string(bracketed));
  // The text is copied into a string so inet_pton gets a NUL-terminated text.
  std::string inner(bracketed.substr(1, bracketed.size() - 2));
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET6, inner.c_str(), bytes.data()) != 1)
    return make_error("invalid IPv6 address: " + std::string(bracketed));
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
  // The first longest run of two or more zero pieces is written as "::".
  std::size_t best_start = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    // best_length starts at 1, so a single zero piece is never compressed, and the strict ">"
    // keeps the first of two equal runs.
    if (j - i > best_length) best_start = i, best_length = j - i;
    i = j == i ? i + 1 : j;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // The piece before the run has already written its ":", so only one more is added here; at
      // the start both colons come from here. A run reaching the end leaves "1::", because no
      // piece follows it.
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    std::string piece;
    // Pieces are written in lower-case hex without leading zeros. The loop runs once for 0, so a
    // zero piece is written "0".
    for (unsigned v = pieces[i]; v != 0 || piece.empty(); v >>= 4) piece.insert(piece.begin(), digits[v & 0xf]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

}  // namespace shell::detail
