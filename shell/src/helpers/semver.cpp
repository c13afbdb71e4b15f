/*
 * Parses text of the form MAJOR.MINOR.PATCH, with optional -pre and +build parts, into a SemVer,
 * or returns an error that names the text.
 */
#include <cctype>
#include <charconv>

#include "shell/config.hpp"

namespace shell {
namespace {

bool read_number(std::string_view part, std::uint64_t& out) {
  // Rejects empty parts and leading zeros ("0" passes, "01" fails); from_chars rejects a sign,
  // values beyond 64 bits and trailing characters.
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
  return ec == std::errc() && end == part.data() + part.size();
}

bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    auto dot = text.find('.', start);
    // Each dot-separated identifier must be non-empty and hold only ASCII letters, digits and '-',
    // so "a..b" and a trailing dot both fail.
    auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  auto fail = [&] { return make_error("invalid semantic version: " + std::string(text)); };
  SemVer version;
  // Build metadata is split off first because it may contain '-': "1.2.3-rc.1+exp-7" gives build
  // "exp-7", pre "rc.1" and core "1.2.3".
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build)) return fail();
    text = text.substr(0, plus);
  }
  std::string_view core = text;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(version.pre)) return fail();
    core = text.substr(0, dash);
  }
  auto first = core.find('.');
  auto second = first == std::string_view::npos ? first : core.find('.', first + 1);
  if (second == std::string_view::npos || core.find('.', second + 1) != std::string_view::npos) return fail();
  if (!read_number(core.substr(0, first), version.major) ||
      !read_number(core.substr(first + 1, second - first - 1), version.minor) ||
      !read_number(core.substr(second + 1), version.patch))
    return fail();
  return version;
}

}  // namespace shell
