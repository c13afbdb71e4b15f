// The cookie file as it is read at start-up, then written and read back.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/cookie_jar.hpp"

namespace {

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// The cookies that outlive `cutoff` or end with the session: the store drops expired ones
// whenever it takes a cookie in, so those come and go and are not compared.
std::vector<std::string> lasting(const std::vector<std::string>& lines, std::time_t cutoff) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    // A domain read as "#x" or "" from a ".#x" or "." line: the file format cannot hold it, so
    // the store leaves it out of the file.
    const std::string_view domain = std::string_view(line).substr(line.starts_with("#HttpOnly_") ? 10 : 0);
    if (domain.starts_with("#") || domain.starts_with("\t")) continue;
    auto fields = fields_of(line);
    if (fields.size() < 6) continue;
    const long long expires = std::strtoll(fields[4].c_str(), nullptr, 10);
    if (expires == 0 || expires > cutoff) out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

using Identity = std::vector<std::string>;

// Domain, tail match, path and name, which curl compares without regard to case: what makes
// two lines one cookie.
Identity identity_of(const std::string& line) {
  auto fields = fields_of(line);
  fields.resize(std::max<std::size_t>(fields.size(), 6));
  std::string domain = fields[0];
  if (domain.starts_with("#HttpOnly_")) domain.erase(0, 10);
  // Curl drops one leading dot of a domain as it reads it: "..x" is ".x", then "x".
  domain.erase(0, domain.find_first_not_of('.'));
  // A cookie set with an empty "Path=" holds an empty path, which curl reads back as "/"; it
  // matches every path either way.
  std::string path = fields[2].empty() ? "/" : fields[2];
  return {lower(domain), fields[1], lower(path), lower(fields[5])};
}

std::set<Identity> identities(const std::vector<std::string>& lines, const std::set<Identity>& leave_out) {
  std::set<Identity> out;
  for (const auto& line : lines)
    if (auto identity = identity_of(line); !leave_out.contains(identity)) out.insert(identity);
  return out;
}

// Curl may keep two of one cookie from lines written by someone else (one that leaves out the
// path, say); read back, the later line wins, even an expired one: such cookies are not compared.
std::set<Identity> held_twice(const std::vector<std::string>& lines) {
  std::set<Identity> seen, twice;
  for (const auto& line : lines)
    if (auto identity = identity_of(line); !seen.insert(identity).second) twice.insert(identity);
  return twice;
}

// The jar's bounds: per host, in all, and per cookie.
bool within_bounds(const std::vector<std::string>& lines) {
  using namespace shell::detail;
  if (lines.size() > kMaxCookies) return false;
  std::map<std::string, std::size_t> per_host;
  for (const auto& line : lines) {
    auto fields = fields_of(line);
    if (fields.size() < 6) return false;
    std::string domain = fields[0];
    if (domain.starts_with("#HttpOnly_")) domain.erase(0, 10);
    domain.erase(0, domain.find_first_not_of('.'));
    // The value is the rest of the line, tabs and all.
    std::size_t name_value = fields[5].size();
    for (std::size_t i = 6; i < fields.size(); ++i) name_value += fields[i].size() + (i > 6 ? 1 : 0);
    if (++per_host[lower(domain)] > kMaxCookiesPerHost || domain.size() > kMaxCookieDomainBytes ||
        fields[2].size() > kMaxCookiePathBytes || name_value > kMaxCookieNameValueBytes)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file = "/tmp/tidvara-fuzz-cookies-" + std::to_string(::getpid());
  // Far enough ahead that no cookie counted here expires before the last reading.
  const std::time_t cutoff = std::time(nullptr) + 3600;
  shell::detail::CookieJar jar;
  if (!jar.load_text(std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();
  const auto read = jar.lines();
  if (!within_bounds(read)) std::abort();
  const auto first = lasting(read, cutoff);
  const auto ambiguous = held_twice(read);
  if (!jar.save(file)) std::abort();
  // What the jar writes, its reader always takes.
  if (std::filesystem::file_size(file) > shell::detail::kMaxCookieFileBytes) std::abort();
  shell::detail::CookieJar again;
  if (!again.load(file)) std::abort();
  const auto second = lasting(again.lines(), cutoff);
  // What was written reads back as no cookie that was not there. Curl may fold or drop some
  // hand-written lines of a foreign file as it reads them back; it must never make one up.
  const auto before = identities(first, ambiguous);
  for (const auto& identity : identities(second, ambiguous))
    if (!before.contains(identity)) std::abort();
  // A file the program wrote itself reads back as the same cookies: curl drops a leading dot of
  // a domain it holds without tail matching on every reading, so lines may differ in that alone.
  if (!again.save(file)) std::abort();
  shell::detail::CookieJar third;
  if (!third.load(file)) std::abort();
  if (identities(lasting(third.lines(), cutoff), {}) != identities(second, {})) std::abort();
  return 0;
}
