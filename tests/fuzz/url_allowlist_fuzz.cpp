// The address reader with the allow-list: an admitted address names one of the listed hosts,
// its text reads back as itself, and a redirect reference resolves to an address that is
// checked the same way. The first byte chooses what the rest is.
#include <curl/curl.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "config/permissions.hpp"
#include "shell/url.hpp"
#include "shell/url_pattern.hpp"
#include "url/url_text.hpp"

namespace {

const shell::UrlScope& allow_list() {
  static const shell::UrlScope scope = [] {
    shell::CommandScopes scopes;
    for (const auto& pattern : config::http_url_allowlist()) scopes.allow.push_back(shell::Json{{"url", pattern}});
    return std::move(shell::UrlScope::from(scopes)).value();
  }();
  return scope;
}

// "*." admits an empty first label too (".tidvara.se"), as the pattern standard's "*" matches
// an empty run; no resolver finds such a host, and it is still under the listed domain.
bool listed_host(const shell::Url& url) {
  const std::string& host = url.host;
  return host == "tidvara.se" || host.ends_with(".tidvara.se") || host == "localhost" || host == "127.0.0.1" ||
         host == "tidvara.test";
}

// The object a request would be sent to reads as the text that was checked.
void check_curl(const shell::Url& url) {
  if (!url.curl) {
    if (url.scheme == "http" || url.scheme == "https") std::abort();
    return;
  }
  char* text = nullptr;
  if (curl_url_get(url.curl.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) std::abort();
  // libcurl cannot hold an empty query or fragment: "/a?" and "/a#" read as "/a" there.
  std::string expected = url.href;
  if (url.fragment.empty() && expected.ends_with("#")) expected.pop_back();
  const std::size_t hash = url.fragment.empty() ? expected.size() : expected.size() - url.fragment.size() - 1;
  if (url.query.empty() && hash > 0 && expected[hash - 1] == '?') expected.erase(hash - 1, 1);
  const bool same = expected == text;
  curl_free(text);
  if (!same) std::abort();
}

void check(const shell::Url& url) {
  auto again = shell::parse_url(url.href);
  if (!again || again->href != url.href) std::abort();
  check_curl(url);
  if (allow_list().allows(url)) {
    if (!listed_host(url) || (url.scheme != "http" && url.scheme != "https")) std::abort();
    if (url.host.find_first_of(std::string_view("\0@/\\ ", 5)) != std::string::npos) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      if (auto url = shell::parse_url(text)) check(*url);
      break;
    case 1: {
      static const shell::Url base = std::move(shell::parse_url("https://tidvara.se/api/user?x=1")).value();
      if (auto url = shell::resolve_url(text, base)) check(*url);
      break;
    }
    default: {
      // Normalising twice is normalising once.
      const std::string once = shell::detail::normalise_percent(text);
      if (shell::detail::normalise_percent(once) != once) std::abort();
      if (auto pattern = shell::UrlPattern::parse(text)) {
        (void)pattern->matches("https://tidvara.se/api/user");
        (void)pattern->matches(text);
      }
    }
  }
  return 0;
}
