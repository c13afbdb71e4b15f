// Address reading and URL patterns: the HTTP allow-list must admit exactly the hosts it names,
// however an address is spelt.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "shell/url.hpp"
#include "shell/url_pattern.hpp"

namespace {

using shell::parse_url;
using shell::UrlPattern;

// The allow-list as the program builds it for service host "tidvara.se" and development host
// "tidvara.test".
const std::vector<std::string> kAllowList = {
    "https://tidvara.se/**", "https://*.tidvara.se/**", "http://localhost:*/**",
    "http://127.0.0.1:*/**", "http://tidvara.test/**",  "https://tidvara.test/**",
};

shell::UrlScope allow_list_scope() {
  shell::CommandScopes scopes;
  for (const auto& pattern : kAllowList) scopes.allow.push_back({{"url", pattern}});
  auto scope = shell::UrlScope::from(scopes);
  EXPECT_TRUE(scope.ok());
  return std::move(*scope);
}

struct ParseCase {
  std::string input;
  std::string href;
  std::string host;
  std::string port = "";
  std::string path = "/";
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.input; }

class ParseUrl : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseUrl, ReadsTheAddressAsABrowserDoes) {
  const ParseCase& c = GetParam();
  auto url = parse_url(c.input);
  ASSERT_TRUE(url.ok()) << c.input << ": " << url.error().message;
  EXPECT_EQ(url->href, c.href) << c.input;
  EXPECT_EQ(url->host, c.host) << c.input;
  EXPECT_EQ(url->port, c.port) << c.input;
  EXPECT_EQ(url->path, c.path) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ParseUrl,
    testing::Values(
        ParseCase{"HTTPS://TidVara.SE:0443/a/../%41%7e%2f?Q#F", "https://tidvara.se/A~%2F?Q#F", "tidvara.se", "",
                  "/A~%2F"},
        ParseCase{"https://tidvara.se", "https://tidvara.se/", "tidvara.se"},
        ParseCase{"  https://tid\tvara.se/\n", "https://tidvara.se/", "tidvara.se"},
        ParseCase{"https://tidvara.se./x", "https://tidvara.se./x", "tidvara.se.", "", "/x"},
        ParseCase{"http://2130706433/", "http://127.0.0.1/", "127.0.0.1"},
        ParseCase{"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1"},
        ParseCase{"http://017700000001:8080/", "http://127.0.0.1:8080/", "127.0.0.1", "8080"},
        ParseCase{"http://127.1/", "http://127.0.0.1/", "127.0.0.1"},
        ParseCase{"http://127.0.0.1./", "http://127.0.0.1/", "127.0.0.1"},
        ParseCase{"http://[0:0:0:0:0:0:0:1]:80/", "http://[::1]/", "[::1]"},
        ParseCase{"http://[::FFFF:127.0.0.1]/", "http://[::ffff:7f00:1]/", "[::ffff:7f00:1]"},
        ParseCase{"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/", "[1:0:0:2::3]"},
        ParseCase{"https://%74idvara.SE/", "https://tidvara.se/", "tidvara.se"},
        ParseCase{"https:tidvara.se/x", "https://tidvara.se/x", "tidvara.se", "", "/x"},
        ParseCase{"https:\\\\tidvara.se\\x\\y", "https://tidvara.se/x/y", "tidvara.se", "", "/x/y"},
        ParseCase{"https:////tidvara.se/", "https://tidvara.se/", "tidvara.se"},
        ParseCase{"https://tidvara.se\\@evil.example/", "https://tidvara.se/@evil.example/", "tidvara.se", "",
                  "/@evil.example/"},
        ParseCase{"https://a@b@evil.example/", "https://a%40b@evil.example/", "evil.example"},
        ParseCase{"https://\xef\xbd\x94" "idvara\xef\xbc\x8e" "sE/", "https://tidvara.se/", "tidvara.se"},
        ParseCase{"https://t\xc3\xaf" "dvara.se/", "https://xn--tdvara-iwa.se/", "xn--tdvara-iwa.se"},
        ParseCase{"https://x.example/a b/\"q\"", "https://x.example/a%20b/%22q%22", "x.example", "",
                  "/a%20b/%22q%22"},
        ParseCase{"https://x.example/a/b/%2e%2E/./c/..", "https://x.example/a/", "x.example", "", "/a/"},
        ParseCase{"https://x.example:8443", "https://x.example:8443/", "x.example", "8443"},
        ParseCase{"ws://x.example:80/", "ws://x.example/", "x.example"},
        ParseCase{"tidvara://localhost/index.html", "tidvara://localhost/index.html", "localhost", "",
                  "/index.html"},
        ParseCase{"mailto:someone@example.com", "mailto:someone@example.com", "", "", "someone@example.com"},
        ParseCase{"file:///etc/hosts", "file:///etc/hosts", "", "", "/etc/hosts"}));

// A request goes to libcurl's reading of the address, held in the address itself: that reading
// is the text that was checked.
TEST_P(ParseUrl, HoldsLibcurlsReadingOfItsOwnText) {
  auto url = parse_url(GetParam().input);
  ASSERT_TRUE(url.ok());
  if (url->scheme != "http" && url->scheme != "https") return;
  ASSERT_TRUE(url->curl) << url->href;
  char* text = nullptr;
  ASSERT_EQ(curl_url_get(url->curl.get(), CURLUPART_URL, &text, 0), CURLUE_OK);
  EXPECT_EQ(std::string(text), url->href);
  curl_free(text);
}

TEST(ParseUrl, SplitsUserInfoQueryAndFragment) {
  auto url = parse_url("https://user:p%40ss@tidvara.se/api/x?a=1&b=2#part");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "user");
  EXPECT_EQ(url->password, "p%40ss");
  EXPECT_EQ(url->host, "tidvara.se");
  EXPECT_EQ(url->query, "a=1&b=2");
  EXPECT_EQ(url->fragment, "part");
}

// What the reader writes reads back as itself: a decoded escape never forms a new one, so a
// check made on an address holds for its text too.
struct AgainCase {
  std::string input;
  std::string href;
};

void PrintTo(const AgainCase& c, std::ostream* os) { *os << c.input; }

class ParseUrlAgain : public testing::TestWithParam<AgainCase> {};

TEST_P(ParseUrlAgain, ReadsItsOwnTextAsItself) {
  auto url = parse_url(GetParam().input);
  ASSERT_TRUE(url.ok()) << GetParam().input << ": " << url.error().message;
  EXPECT_EQ(url->href, GetParam().href);
  auto again = parse_url(url->href);
  ASSERT_TRUE(again.ok()) << url->href << ": " << again.error().message;
  EXPECT_EQ(again->href, url->href);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseUrlAgain,
    testing::Values(AgainCase{"https://x.example/%3%333f", "https://x.example/%3%333f"},
                    AgainCase{"https://x.example/%%34%31/%4%31", "https://x.example/%%341/%4%31"},
                    AgainCase{"https://x.example/%25%34%31", "https://x.example/%2541"},
                    AgainCase{"https://x.example/a?%3%333f", "https://x.example/a?%3%333f"},
                    AgainCase{"https:.tidvara.se:443/a/../b", "https://.tidvara.se/b"}));

class ParseUrlRefuses : public testing::TestWithParam<std::string> {};

TEST_P(ParseUrlRefuses, AnAddressABrowserRefuses) {
  auto url = parse_url(GetParam());
  EXPECT_FALSE(url.ok()) << GetParam() << " read as " << url->href;
}

INSTANTIATE_TEST_SUITE_P(Invalid, ParseUrlRefuses,
                         testing::Values("", "tidvara.se/api", "//tidvara.se/", "https://", "https:///",
                                         "https://user@/", "https://tidvara.se%2fevil.example/",
                                         "https://tidvara.se%40evil.example/", "https://%2574idvara.se/",
                                         "https://ex ample.com/", "https://tidvara.se:99999/",
                                         "https://tidvara.se:+1/", "http://1.2.3.4.5/", "http://256.1.1.1/",
                                         "http://08/", "http://0x1.0x100.1.1/", "http://[fe80::1%25eth0]/",
                                         "http://[::1/", "http://[1::2::3]/", "https://x%C3/",
                                         "https://a\xef\xbf\xbd/", "https://\xe2\x80\xa8" "x/"));

// A control character in the authority, a NUL above all, would end the host early where the
// address is handed on as C text.
INSTANTIATE_TEST_SUITE_P(Controls, ParseUrlRefuses,
                         testing::Values(std::string("http://127.0.0.1\0.evil.example/", 31),
                                         std::string("https://tidvara.se\0/", 20), "http://a\x01" "b/",
                                         "http://a\x1f" "b:80/", "http://ab\x7f/", std::string("foo://h\0st/", 11)));

struct ResolveCase {
  const char* reference;
  const char* href;
};

class ResolveUrl : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveUrl, ReadsTheReferenceAgainstTheBase) {
  auto base = parse_url("http://127.0.0.1:8080/api/items/7?x=1#top");
  ASSERT_TRUE(base.ok());
  auto url = shell::resolve_url(GetParam().reference, *base);
  ASSERT_TRUE(url.ok()) << url.error().message;
  EXPECT_EQ(url->href, GetParam().href);
}

INSTANTIATE_TEST_SUITE_P(References, ResolveUrl,
                         testing::Values(ResolveCase{"https://tidvara.se/a", "https://tidvara.se/a"},
                                         ResolveCase{"//evil.example/x", "http://evil.example/x"},
                                         ResolveCase{"\\\\evil.example\\x", "http://evil.example/x"},
                                         ResolveCase{"/login", "http://127.0.0.1:8080/login"},
                                         ResolveCase{"next", "http://127.0.0.1:8080/api/items/next"},
                                         ResolveCase{"../../up", "http://127.0.0.1:8080/up"},
                                         ResolveCase{"?y=2", "http://127.0.0.1:8080/api/items/7?y=2"},
                                         ResolveCase{"#end", "http://127.0.0.1:8080/api/items/7?x=1#end"},
                                         ResolveCase{" /spaced ", "http://127.0.0.1:8080/spaced"}));

TEST(ResolveUrl, RefusesWhatTheAddressReaderRefuses) {
  auto base = parse_url("http://127.0.0.1:8080/a");
  ASSERT_TRUE(base.ok());
  EXPECT_FALSE(shell::resolve_url(std::string("//127.0.0.1\0.evil.example/", 26), *base).ok());
  EXPECT_FALSE(shell::resolve_url("http://", *base).ok());
}

TEST(UrlPatternParse, WidensTheMissingParts) {
  struct Case {
    std::string pattern, protocol, hostname, port, pathname, search, hash;
  };
  const std::vector<Case> cases = {
      {"https://tidvara.se/**", "https", "tidvara.se", "", "/**", "*", "*"},
      {"https://*.tidvara.se/**", "https", "*.tidvara.se", "", "/**", "*", "*"},
      {"http://localhost:*/**", "http", "localhost", "*", "/**", "*", "*"},
      {"http://127.0.0.1:*/**", "http", "127.0.0.1", "*", "/**", "*", "*"},
      {"https://tidvara.se", "https", "tidvara.se", "", "*", "*", "*"},
      {"https://tidvara.se/", "https", "tidvara.se", "", "*", "*", "*"},
      {"https://tidvara.se:443/api?#", "https", "tidvara.se", "", "/api", "*", "*"},
      {"https://tidvara.se:8443/api?a=1#top", "https", "tidvara.se", "8443", "/api", "a=1", "top"},
      {"http://[\\:\\:1]:*/", "http", "[\\:\\:1]", "*", "*", "*", "*"},
  };
  for (const Case& c : cases) {
    auto pattern = UrlPattern::parse(c.pattern);
    ASSERT_TRUE(pattern.ok()) << c.pattern << ": " << pattern.error().message;
    EXPECT_EQ(pattern->protocol(), c.protocol) << c.pattern;
    EXPECT_EQ(pattern->username(), "*") << c.pattern;
    EXPECT_EQ(pattern->password(), "*") << c.pattern;
    EXPECT_EQ(pattern->hostname(), c.hostname) << c.pattern;
    EXPECT_EQ(pattern->port(), c.port) << c.pattern;
    EXPECT_EQ(pattern->pathname(), c.pathname) << c.pattern;
    EXPECT_EQ(pattern->search(), c.search) << c.pattern;
    EXPECT_EQ(pattern->hash(), c.hash) << c.pattern;
  }
}

TEST(UrlPatternParse, RefusesWhatItCannotMatchExactly) {
  for (std::string text : {"/api/**", "tidvara.se", "https://x.example/(\\d+)", "https://x.example/{a",
                           "https://x.example/:id/:id", "https://x.example:8o/"})
    EXPECT_FALSE(UrlPattern::parse(text).ok()) << text;
}

struct MatchCase {
  std::string pattern;
  std::string address;
  bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.pattern << " ~ " << c.address; }

class UrlPatternMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(UrlPatternMatch, FollowsThePatternSyntax) {
  const MatchCase& c = GetParam();
  auto pattern = UrlPattern::parse(c.pattern);
  ASSERT_TRUE(pattern.ok()) << c.pattern << ": " << pattern.error().message;
  EXPECT_EQ(pattern->matches(std::string_view(c.address)), c.matches) << c.pattern << " against " << c.address;
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, UrlPatternMatch,
    testing::Values(MatchCase{"https://x.example/books/:id", "https://x.example/books/12", true},
                    MatchCase{"https://x.example/books/:id", "https://x.example/books/12/pages", false},
                    MatchCase{"https://x.example/books/:id", "https://x.example/books/", false},
                    MatchCase{"https://x.example/books/:id?", "https://x.example/books", true},
                    MatchCase{"https://x.example/books/:id+", "https://x.example/books/1/2/3", true},
                    MatchCase{"https://x.example/books/*", "https://x.example/books/a/b.c", true},
                    MatchCase{"https://x.example/books/*", "https://x.example/booksx", false},
                    MatchCase{"https://{www.}?x.example/", "https://www.x.example/", true},
                    MatchCase{"https://{www.}?x.example/", "https://x.example/", true},
                    MatchCase{"https://{www.}?x.example/", "https://wwwx.example/", false},
                    MatchCase{"https://:sub.x.example/", "https://a.x.example/", true},
                    MatchCase{"https://:sub.x.example/", "https://a.b.x.example/", false},
                    MatchCase{"https://X.Example/A", "https://x.example/A", true},
                    MatchCase{"https://x.example/A", "https://x.example/a", false},
                    MatchCase{"https://x.example/a\\*b", "https://x.example/a*b", true},
                    MatchCase{"https://x.example/a\\*b", "https://x.example/axxb", false},
                    MatchCase{"https://x.example/api?key=1", "https://x.example/api?key=1", true},
                    MatchCase{"https://x.example/api?key=1", "https://x.example/api?key=2", false},
                    MatchCase{"https://x.example/api#top", "https://x.example/api#end", false},
                    MatchCase{"https://user:*@x.example/", "https://user:pw@x.example/", true},
                    MatchCase{"https://user:*@x.example/", "https://other:pw@x.example/", false},
                    MatchCase{"http*://x.example/", "http://x.example/", true},
                    MatchCase{"http*://x.example/", "https://x.example/", true},
                    MatchCase{"http*://x.example/", "ftp://x.example/", false}));

TEST(UrlPatternMatch, StaysLinearOnAVeryLongAddress) {
  auto pattern = UrlPattern::parse("https://*.tidvara.se/**");
  ASSERT_TRUE(pattern.ok());
  std::string long_path(1 << 20, 'a');
  EXPECT_TRUE(pattern->matches(std::string_view("https://a.tidvara.se/" + long_path)));
  EXPECT_FALSE(pattern->matches(std::string_view("https://" + std::string(1 << 16, 'a') + "tidvara.se/")));
}

std::string curl_host(const std::string& href) {
  CURLU* handle = curl_url();
  std::string host;
  char* value = nullptr;
  if (curl_url_set(handle, CURLUPART_URL, href.c_str(), 0) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_HOST, &value, 0) == CURLUE_OK) {
    host = value;
    curl_free(value);
  }
  curl_url_cleanup(handle);
  return host;
}

struct AllowCase {
  std::string address;
  bool admitted;
};

void PrintTo(const AllowCase& c, std::ostream* os) { *os << c.address; }

class AllowList : public testing::TestWithParam<AllowCase> {};

TEST_P(AllowList, AdmitsOnlyTheListedHosts) {
  static const shell::UrlScope scope = allow_list_scope();
  const AllowCase& c = GetParam();
  auto url = parse_url(c.address);
  bool admitted = url.ok() && scope.allows(*url);
  EXPECT_EQ(admitted, c.admitted) << c.address << (url.ok() ? " read as " + url->href : " does not parse");
  if (!url.ok()) return;
  // The written-out address is what a request is sent to: it must read back the same, also to
  // libcurl, which reads some of the original spellings differently.
  auto again = parse_url(url->href);
  ASSERT_TRUE(again.ok()) << url->href;
  EXPECT_EQ(again->href, url->href);
  if (url->scheme == "http" || url->scheme == "https") {
    EXPECT_EQ(curl_host(url->href), url->host) << url->href;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AllowList,
    testing::Values(
        // The service over HTTPS on its default port, any path, query and fragment.
        AllowCase{"https://tidvara.se/api/login", true}, AllowCase{"https://tidvara.se/api/login?next=/x#top", true},
        AllowCase{"https://tidvara.se", true}, AllowCase{"https://tidvara.se:443/api", true},
        AllowCase{"https://tidvara.se:0443/api", true}, AllowCase{"HTTPS://TIDVARA.SE/API", true},
        AllowCase{"https://%74idvara.se/api", true}, AllowCase{"https://tidvara.se/api/../storage/r.pdf", true},
        AllowCase{"https:tidvara.se/api", true},
        AllowCase{"https://user:pw@tidvara.se/api", true},
        // A browser reads everything after the backslash as the path of tidvara.se.
        AllowCase{"https://tidvara.se\\@evil.example/", true},
        AllowCase{"https://\xef\xbd\x94" "idvara.se/", true},
        AllowCase{"https://tidvara.se:8443/api", false}, AllowCase{"https://tidvara.se:80/api", false},
        AllowCase{"https://tidvara.se:0/", false}, AllowCase{"http://tidvara.se/api", false},
        AllowCase{"ws://tidvara.se/", false}, AllowCase{"ftp://tidvara.se/", false},
        // Subdomains, and names that only look like them.
        AllowCase{"https://app.tidvara.se/x", true}, AllowCase{"https://a.b.tidvara.se/", true},
        AllowCase{"https://APP.TidVara.se/", true}, AllowCase{"https://app.tidvara.se:444/", false},
        AllowCase{"https://eviltidvara.se/", false}, AllowCase{"https://tidvara.sex/", false},
        AllowCase{"https://tidvara.se.evil.example/", false}, AllowCase{"https://TIDVARA.SE.EVIL.EXAMPLE/", false},
        AllowCase{"https://tidvara.se./api", false}, AllowCase{"https://app.tidvara.se./", false},
        // The host in the user-info, path, query or fragment.
        AllowCase{"https://tidvara.se@evil.example/", false}, AllowCase{"https://tidvara.se:443@evil.example/", false},
        AllowCase{"https://evil.example/tidvara.se", false}, AllowCase{"https://evil.example/https://tidvara.se/", false},
        AllowCase{"https://evil.example/?host=tidvara.se", false}, AllowCase{"https://evil.example#tidvara.se", false},
        AllowCase{"https://evil.example#@tidvara.se", false},
        // Percent-encoded hosts are decoded once; what that gives must still be a host.
        AllowCase{"https://tidvara.se%2f.evil.example/", false}, AllowCase{"https://tidvara.se%40evil.example/", false},
        AllowCase{"https://evil.example%23.tidvara.se/", false}, AllowCase{"https://%2574idvara.se/", false},
        // The loopback host name and address over plain HTTP, any port.
        AllowCase{"http://localhost/", true}, AllowCase{"http://localhost:3000/api", true},
        AllowCase{"http://LOCALHOST:65535/", true}, AllowCase{"http://127.0.0.1:8000/x", true},
        AllowCase{"http://127.0.0.1/", true}, AllowCase{"http://2130706433:8000/", true},
        AllowCase{"http://0x7f.0.0.1/", true}, AllowCase{"http://127.1:9/", true},
        AllowCase{"http://0177.0.0.1/", true}, AllowCase{"https://localhost/", false},
        AllowCase{"https://127.0.0.1:3000/", false}, AllowCase{"http://localhost./", false},
        AllowCase{"http://localhost.evil.example/", false}, AllowCase{"http://evil.example/localhost", false},
        AllowCase{"http://[::1]:3000/", false}, AllowCase{"http://[::ffff:127.0.0.1]/", false},
        AllowCase{"http://127.0.0.2/", false}, AllowCase{"http://0.0.0.0/", false},
        AllowCase{"http://127.0.0.1.evil.example/", false},
        // The development host over HTTP and HTTPS on their default ports.
        AllowCase{"http://tidvara.test/api", true}, AllowCase{"https://tidvara.test/api", true},
        AllowCase{"http://tidvara.test:80/", true}, AllowCase{"https://tidvara.test:443/", true},
        AllowCase{"https://tidvara.test:8443/", false}, AllowCase{"http://tidvara.test:8080/", false},
        AllowCase{"https://api.tidvara.test/", false},
        // Anything else.
        AllowCase{"https://evil.example/", false}, AllowCase{"javascript:alert(1)", false},
        AllowCase{"data:text/html,hi", false}, AllowCase{"file:///etc/passwd", false}));

TEST(UrlScope, DenyPatternsWinAndBadValuesAreRefused) {
  shell::CommandScopes scopes;
  scopes.allow.push_back({{"url", "https://*.example.com/**"}});
  scopes.deny.push_back({{"url", "https://admin.example.com/**"}});
  auto scope = shell::UrlScope::from(scopes);
  ASSERT_TRUE(scope.ok());
  EXPECT_TRUE(scope->allows(*parse_url("https://www.example.com/")));
  EXPECT_FALSE(scope->allows(*parse_url("https://admin.example.com/")));

  for (const shell::Json& bad : {shell::Json("https://x.example/"), shell::Json{{"path", "$HOME"}},
                                 shell::Json{{"url", 5}}, shell::Json{{"url", "https://x.example/(a)"}}}) {
    shell::CommandScopes with_bad;
    with_bad.allow.push_back(bad);
    EXPECT_FALSE(shell::UrlScope::from(with_bad).ok()) << bad.dump();
  }
  EXPECT_FALSE(shell::UrlScope::from({}).value().allows(*parse_url("https://x.example/")));
}

}  // namespace
