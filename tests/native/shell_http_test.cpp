// The HTTP facility: its cookie file, the address check of `fetch`, and real requests against a
// small server on the loopback address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helpers/base64.hpp"
#include "helpers/byte_size.hpp"
#include "plugins/cookie_jar.hpp"
#include "plugins/http_transfer.hpp"
#include "shell/plugins.hpp"
#include "support/facility_calls.hpp"
#include "support/local_server.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using facility_test::Answer;
using facility_test::call;
using facility_test::FakeApp;
using facility_test::wait_for;
using shell::Json;
using test_support::LocalServer;
using test_support::ReceivedRequest;
using test_support::Reply;

// Built with an explicit length of 6 so that the leading zero byte stays in the string; a plain
// character-pointer constructor would stop there. The `/hello` tests compare the decoded body with
// it byte for byte, so a body passed around as C text would fail them.
const std::string kBinaryBody = std::string("\x00\x01\x7f\x80\xfe\xff", 6) + "tail";

// One handler serves the fixed paths most tests use, and each request is matched on its target
// alone. Any other target gets a 404, so a misspelled path shows up as a wrong status and not as a
// hang.
Reply route(const ReceivedRequest& request) {
  const std::string& target = request.target;
  if (target == "/hello") return {200, "OK", {{"X-Test", "yes"}, {"Content-Type", "application/octet-stream"}}, kBinaryBody};
  // Returns the request body with a reason phrase of its own, so SendsBody can check that the
  // answer carries the standard reason and not the server's.
  if (target == "/echo") return {201, "Made", {}, request.body};
  if (target == "/login") return {200, "OK", {{"Set-Cookie", "session=s3cr3t; Path=/"}}, "in"};
  if (target == "/whoami") {
    // Header names in ReceivedRequest are looked up in lower case here and in the other tests. An
    // absent Cookie header answers an empty body, which is what AnswerCookies expects when the jar
    // took nothing.
    auto cookie = request.headers.find("cookie");
    return {200, "OK", {}, cookie == request.headers.end() ? "" : cookie->second};
  }
  if (target == "/moved") return {302, "Found", {{"Location", "/hello"}}, "see elsewhere"};
  if (target.starts_with("/status/")) {
    // "/status/" is eight characters long, so "/status/422" gives 422. The test cases only use
    // targets whose remainder is a number.
    int status = std::stoi(target.substr(8));
    return {status, "Whatever", {}, "hello"};
  }
  // The tests that use `/hold` depend on this reply not finishing on its own. The send stays
  // unanswered until a cancel or the exit ends it.
  if (target == "/hold") return {200, "OK", {}, "late", true};
  return {404, "Not Found", {}, "no such page"};
}

// Builds the argument object that `fetch` takes: method, url, headers as an array of [name, value]
// pairs, and data as null or a Base64 text.
Json client_config(std::string method, const std::string& url, Json headers = Json::array(), Json data = nullptr) {
  return Json{{"clientConfig", {{"method", std::move(method)}, {"url", url}, {"headers", std::move(headers)}, {"data", std::move(data)}}}};
}

shell::CommandScopes loopback_scope() {
  shell::CommandScopes scopes;
  // Allows plain http to the loopback address on any port and any path. The https, localhost and
  // foreign-host cases in FetchRefuses fall outside this one pattern.
  scopes.allow.push_back(Json{{"url", "http://127.0.0.1:*/**"}});
  return scopes;
}

// Reads the whole file in binary mode. A missing file gives an empty string and not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& text) {
  // Binary mode keeps the cookie text byte for byte, with no newline translation.
  std::ofstream(path, std::ios::binary) << text;
}

// Bytes cross the bridge as Base64 in a JSON text.
Json bytes_of(const std::string& text) {
  // The encoder takes unsigned bytes, so the text's characters are reinterpreted without being
  // copied.
  return Json(shell::detail::base64_encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// ---- fixture: a private cache directory and the facility set up against it ----

class HttpFacility : public ::testing::Test {
 protected:
  // Each test gets its own cache directory under the temporary root, so the cookie file of one
  // test never leaks into another.
  void SetUp() override {
    // Only the path is recorded here and nothing is created, which lets the first cookie test
    // check that set-up is what makes the directory.
    m_cache = m_root / "cache";
    ::setenv("XDG_CACHE_HOME", m_cache.c_str(), 1);
    ::setenv("HOME", (m_root / "home").c_str(), 1);
  }

  // Ends the plugin at the end of every test. A test that never called on_exit therefore still
  // destroys the plugin while the temporary directory exists.
  void TearDown() override { m_plugin.reset(); }

  // The cookie file sits at the cache directory, then the app identifier, then ".cookies". The
  // location tests build the same path from other roots.
  fs::path cookie_file() const { return m_cache / m_app.context().config.identifier / ".cookies"; }

  // Limits default to the plugin's own. Tests that need a low bound pass a changed HttpLimits.
  void set_up_plugin(const shell::HttpLimits& limits = {}) {
    auto made = shell::plugins::http(limits);
    // A failed ASSERT inside this helper returns only from the helper. The test goes on with a
    // null plugin, but the fatal failure is still recorded.
    ASSERT_TRUE(made.ok());
    m_plugin = std::move(*made);
    auto ready = m_plugin->setup(m_app);
    ASSERT_TRUE(ready.ok()) << ready.error().message;
  }

  // Starts the command and blocks until it is answered. Tests that need a request to stay pending
  // call `call` directly instead, because this helper would wait for the answer.
  std::shared_ptr<Answer> run(const std::string& command, Json args, const shell::CommandScopes& scopes = loopback_scope()) {
    auto answer = call(*m_plugin, m_app, command, std::move(args), scopes);
    EXPECT_TRUE(wait_for(answer)) << command << " was never answered";
    return answer;
  }

  // fetch, then fetch_send; the send's answer.
  std::shared_ptr<Answer> send(const std::string& method, const std::string& url, Json headers = Json::array(),
                               Json data = nullptr) {
    // `fetch` only prepares a request, and its answer value is the request id that `fetch_send`
    // then needs.
    auto prepared = run("fetch", client_config(method, url, std::move(headers), std::move(data)));
    EXPECT_TRUE(prepared->ok) << prepared->value.dump();
    // A refused `fetch` is handed back as it is, so callers can read the refusal text from the
    // same answer they would check after a send.
    if (!prepared->ok) return prepared;
    return run("fetch_send", {{"rid", prepared->value}});
  }

  // The send's answer carries its own `rid` for the body. The body is read once through
  // `fetch_read_body` and comes back as Base64.
  std::string body_text(const Answer& sent) {
    auto body = run("fetch_read_body", {{"rid", sent.value["rid"]}});
    EXPECT_TRUE(body->ok) << body->value.dump();
    // A decode failure yields an empty optional, and the helper then answers an empty string next
    // to a failed expectation.
    auto bytes = shell::detail::base64_decode(body->value.get<std::string>());
    EXPECT_TRUE(bytes) << "the body is Base64";
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }

  FakeApp m_app;
  test_support::TempDir m_dir{"shell-http-test"};
  // Refers to the path inside m_dir. This works only because m_dir is declared first and so is
  // constructed before this reference is bound.
  const fs::path& m_root = m_dir.path();
  fs::path m_cache;
  std::unique_ptr<shell::Plugin> m_plugin;
};

// ---- the cookie file ----

TEST_F(HttpFacility, SetupCreatesThePrivateDirectoryAndExitWritesTheFileWithMode0600) {
  // SetUp only set environment variables, so nothing exists under the cache path yet.
  ASSERT_FALSE(fs::exists(m_cache));
  set_up_plugin();
  struct stat dir {};
  ASSERT_EQ(::stat(cookie_file().parent_path().c_str(), &dir), 0);
  // The directory holding the cookie file is private to the user: only the low permission bits are
  // compared, and they must be 0700.
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(cookie_file())) << "nothing is written before the exit";

  // The cookie store is written only at the exit, never during set-up.
  m_plugin->on_exit(m_app);
  struct stat file {};
  ASSERT_EQ(::stat(cookie_file().c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_TRUE(read_file(cookie_file()).starts_with("# Netscape HTTP Cookie File"));
}

// A file written in place would change under every name it has, while a file renamed over it
// leaves the old bytes on the other name. The hard link tells the two cases apart.
TEST_F(HttpFacility, ExitReplacesTheOldFileInsteadOfRewritingIt) {
  fs::create_directories(cookie_file().parent_path());
  const std::string old_text = "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tkept\tyes\n";
  write_file(cookie_file(), old_text);
  ::chmod(cookie_file().c_str(), 0644);
  // A second name for the old file still shows the old bytes after a rename over it.
  fs::create_hard_link(cookie_file(), m_root / "old-cookies");

  set_up_plugin();
  m_plugin->on_exit(m_app);

  // The other name still reads the old text, so the file was replaced by a new one.
  EXPECT_EQ(read_file(m_root / "old-cookies"), old_text);
  EXPECT_NE(read_file(cookie_file()).find("\tkept\tyes"), std::string::npos) << "an unchanged store is written too";
  struct stat file {};
  ASSERT_EQ(::stat(cookie_file().c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  std::vector<std::string> names;
  // The hard link lives in m_root and not in this directory, so only the cookie file itself should
  // be listed.
  for (const auto& entry : fs::directory_iterator(cookie_file().parent_path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{".cookies"}) << "no temporary file is left behind";
}

struct CacheCase {
  const char* name;
  const char* xdg;  // null: unset; a relative value is ignored
  const char* expected_under_root;
};

class CookieFileLocation : public HttpFacility, public ::testing::WithParamInterface<CacheCase> {};

TEST_P(CookieFileLocation, FollowsTheCacheDirectory) {
  const CacheCase& c = GetParam();
  // A leading '/' in the case stands for a path under m_root. For example "/xdg-cache" becomes
  // m_root/xdg-cache. Other values are set as they are, as relative paths.
  if (c.xdg == nullptr)
    ::unsetenv("XDG_CACHE_HOME");
  else if (c.xdg[0] == '/')
    ::setenv("XDG_CACHE_HOME", (m_root / (c.xdg + 1)).c_str(), 1);
  else
    ::setenv("XDG_CACHE_HOME", c.xdg, 1);
  set_up_plugin();
  m_plugin->on_exit(m_app);
  // The unset and relative cases both end under HOME/.cache, and SetUp pointed HOME at
  // m_root/home.
  EXPECT_TRUE(fs::exists(m_root / c.expected_under_root / m_app.context().config.identifier / ".cookies"));
}

// The last argument names each instance after the case's `name`, so failures read as
// Cache/CookieFileLocation.xdg and so on.
INSTANTIATE_TEST_SUITE_P(Cache, CookieFileLocation,
                         ::testing::Values(CacheCase{"xdg", "/xdg-cache", "xdg-cache"},
                                           CacheCase{"unset", nullptr, "home/.cache"},
                                           CacheCase{"relative", "relative-cache", "home/.cache"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpFacility, SetupFailsWhenTheCacheDirectoryCannotBeMade) {
  // A regular file standing where the cache directory would be means no directory can be created
  // below it.
  write_file(m_root / "a-file", "not a directory");
  ::setenv("XDG_CACHE_HOME", (m_root / "a-file").c_str(), 1);
  // The plugin itself is made without error. Only its set-up fails, so the failure belongs to
  // set-up and not to construction.
  auto made = shell::plugins::http();
  ASSERT_TRUE(made.ok());
  EXPECT_FALSE((*made)->setup(m_app).ok());
}

// Cookies are disposable: a file that cannot be read does not keep the program from starting.
TEST_F(HttpFacility, SetupMovesACookieFileBeyondItsBoundAsideAndStarts) {
  fs::create_directories(cookie_file().parent_path());
  write_file(cookie_file(), "# Netscape HTTP Cookie File\n");
  // 16u << 20 is 16777216 bytes, and one more puts the file a single byte past the 16 MiB bound.
  // resize_file pads the header with zero bytes.
  fs::resize_file(cookie_file(), (16u << 20) + 1);
  auto made = shell::plugins::http();
  ASSERT_TRUE(made.ok());
  // Set-up reports the moved-aside file on standard error, and the exact line is compared below.
  testing::internal::CaptureStderr();
  auto ready = (*made)->setup(m_app);
  const std::string logged = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ready.ok()) << ready.error().message;
  EXPECT_EQ(logged, "the cookie file " + cookie_file().string() + " is larger than 16 MiB; it is moved to " +
                        cookie_file().string() + ".unreadable and the program starts without cookies\n");
  (*made)->on_exit(m_app);
  // The store written at the exit is empty, holding only the header and a blank line, so nothing
  // of the oversized file was loaded.
  EXPECT_EQ(read_file(cookie_file()), "# Netscape HTTP Cookie File\n\n");
}

// ---- the address check ----

struct RefusedCase {
  const char* name;
  std::string url;
  std::string error;
};

class FetchRefuses : public HttpFacility, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(FetchRefuses, WithTheExactText) {
  set_up_plugin();
  const RefusedCase& c = GetParam();
  // Only `fetch` is called: the address check happens at preparation, before any send.
  auto answer = run("fetch", client_config("GET", c.url));
  EXPECT_FALSE(answer->ok);
  // The refusal text is compared whole, including the URL it echoes back.
  EXPECT_EQ(answer->value, Json(c.error));
}

// Most refusals are this prefix followed by the URL exactly as the page gave it.
const std::string kRefusal = "url not allowed on the configured scope: ";

// In the user-info and subdomain cases the text starts like a loopback address but the host is
// another name; a match on the text's prefix would let them through. The ftp case fails with its
// own message, on the scheme and not on the scope.
INSTANTIATE_TEST_SUITE_P(
    Addresses, FetchRefuses,
    ::testing::Values(RefusedCase{"https_to_loopback", "https://127.0.0.1:8443/x", kRefusal + "https://127.0.0.1:8443/x"},
                      RefusedCase{"other_host", "http://example.org/", kRefusal + "http://example.org/"},
                      RefusedCase{"loopback_name", "http://localhost:8080/a", kRefusal + "http://localhost:8080/a"},
                      RefusedCase{"loopback_as_user_info", "http://127.0.0.1:80@evil.example/",
                                  kRefusal + "http://127.0.0.1:80@evil.example/"},
                      RefusedCase{"loopback_as_subdomain", "http://127.0.0.1.evil.example:8080/",
                                  kRefusal + "http://127.0.0.1.evil.example:8080/"},
                      RefusedCase{"not_http", "ftp://127.0.0.1:21/file", "scheme ftp not supported"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpFacility, RefusesEverythingWithoutAnAllowPatternAndWhatADenyPatternMatches) {
  set_up_plugin();
  const std::string url = "http://127.0.0.1:8080/a";
  // Empty scopes hold no allow pattern, and with none every URL is refused.
  auto unscoped = run("fetch", client_config("GET", url), shell::CommandScopes{});
  EXPECT_EQ(unscoped->value, Json(kRefusal + url));
  shell::CommandScopes denied = loopback_scope();
  // The deny pattern covers the same URL that the allow pattern admits; the refusal shows that
  // deny wins over allow.
  denied.deny.push_back(Json{{"url", "http://127.0.0.1:8080/*"}});
  auto refused = run("fetch", client_config("GET", url), denied);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->value, Json(kRefusal + url));
}

TEST_F(HttpFacility, RefusesRequestsThatWouldAddLinesToTheRequest) {
  set_up_plugin();
  const std::string url = "http://127.0.0.1:8080/a";
  // The three cases are a header value with CR LF in it, a header name with a space, and a method
  // that carries its own request line. Each must fail at `fetch`.
  for (auto [method, headers] : std::vector<std::pair<std::string, Json>>{
           {"GET", Json::array({Json::array({"X-Ok", "a\r\nInjected: yes"})})},
           {"GET", Json::array({Json::array({"Bad Name", "v"})})},
           {"GET / HTTP/1.1\r\nX:", Json::array()}}) {
    auto answer = run("fetch", client_config(method, url, headers));
    EXPECT_FALSE(answer->ok) << method << " " << headers.dump();
  }
}

// ---- real requests ----

TEST_F(HttpFacility, AnswersStatusHeadersFinalAddressAndBodyBytes) {
  LocalServer server(route);
  set_up_plugin();
  auto sent = send("GET", server.url("/hello"), Json::array({Json::array({"X-Asked", "by page"})}));
  ASSERT_TRUE(sent->ok) << sent->value.dump();
  EXPECT_EQ(sent->value["status"], 200);
  EXPECT_EQ(sent->value["statusText"], "OK");
  EXPECT_EQ(sent->value["url"], server.url("/hello"));
  // Answer header names are lower-cased in the answer, so the server's "X-Test" is looked for as
  // "x-test".
  EXPECT_NE(std::find(sent->value["headers"].begin(), sent->value["headers"].end(), Json::array({"x-test", "yes"})),
            sent->value["headers"].end())
      << sent->value["headers"].dump();
  EXPECT_EQ(body_text(*sent), kBinaryBody);
  ASSERT_EQ(server.received().size(), 1u);
  // The page's own header reaches the server with its value unchanged.
  EXPECT_EQ(server.received()[0].headers["x-asked"], "by page");

  // After one read the body is gone, and a second read for the same rid fails.
  auto again = run("fetch_read_body", {{"rid", sent->value["rid"]}});
  EXPECT_FALSE(again->ok) << "a body is handed out once";
}

class SendsBody : public HttpFacility, public ::testing::WithParamInterface<std::string> {};

// Over 1 MiB, where curl would otherwise ask the server for "100 Continue" first.
TEST_P(SendsBody, AsGivenWithOnlyTheHeadersGiven) {
  LocalServer server(route);
  set_up_plugin();
  // The body starts with nine bytes, including a zero byte and a JSON fragment, and the loop pads
  // it to 1048676 bytes (1 MiB + 100). The char cast wraps i * 7, so every byte value appears.
  std::string body = std::string("\x00{\"a\":1}\xff", 9);
  for (int i = 0; body.size() < (1u << 20) + 100; ++i) body += static_cast<char>(i * 7);
  auto sent = send(GetParam(), server.url("/echo"), Json::array(), bytes_of(body));
  ASSERT_TRUE(sent->ok) << sent->value.dump();
  EXPECT_EQ(sent->value["status"], 201);
  // The route answers 201 with "Made", and the answer must carry the standard reason for 201
  // instead.
  EXPECT_EQ(sent->value["statusText"], "Created") << "the standard reason, not the server's";
  EXPECT_EQ(body_text(*sent), body);
  const ReceivedRequest request = server.received().at(0);
  EXPECT_EQ(request.method, GetParam());
  EXPECT_EQ(request.body, body);
  // No Content-Type was given, and none may be added. No Expect header may be sent either,
  // although the body is past the 1 MiB size.
  EXPECT_EQ(request.headers.count("content-type"), 0u);
  EXPECT_EQ(request.headers.count("expect"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Methods, SendsBody, ::testing::Values("POST", "PATCH"));

TEST_F(HttpFacility, FollowsRedirectsAndAnswersTheFinalAddress) {
  LocalServer server(route);
  set_up_plugin();
  // `/moved` answers 302 with a Location of `/hello`, so a single hop ends at the binary body.
  auto sent = send("GET", server.url("/moved"));
  ASSERT_TRUE(sent->ok) << sent->value.dump();
  EXPECT_EQ(sent->value["status"], 200);
  EXPECT_EQ(sent->value["url"], server.url("/hello"));
  EXPECT_EQ(body_text(*sent), kBinaryBody) << "the redirect's own body is not kept";
}

TEST_F(HttpFacility, ACookieSetByTheServerIsSentNextAndWrittenToTheFile) {
  LocalServer server(route);
  fs::create_directories(cookie_file().parent_path());
  // The Netscape line is tab-separated: domain, flag, path, secure, expiry, name and value. The
  // file must exist before set-up, which is when it is read.
  write_file(cookie_file(), "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsaved\tfrom-file\n");
  set_up_plugin();

  // Before the login only the cookie from the file is sent, which shows that set-up read it.
  auto before = send("GET", server.url("/whoami"));
  EXPECT_EQ(body_text(*before), "saved=from-file") << "the file is read at set-up";
  auto login = send("POST", server.url("/login"));
  ASSERT_TRUE(login->ok);
  auto after = send("GET", server.url("/whoami"));
  std::string cookies = body_text(*after);
  // After the login the jar sends both cookies together. Only each one's presence is checked, not
  // their order.
  EXPECT_NE(cookies.find("session=s3cr3t"), std::string::npos) << cookies;
  EXPECT_NE(cookies.find("saved=from-file"), std::string::npos) << cookies;

  m_plugin->on_exit(m_app);
  std::string file = read_file(cookie_file());
  // Both the cookie set by the server and the one loaded from the file are written back at the
  // exit.
  EXPECT_NE(file.find("\tsession\ts3cr3t"), std::string::npos) << file;
  EXPECT_NE(file.find("\tsaved\tfrom-file"), std::string::npos) << file;
}

// An allowed server that sets 50 cookies of 4 KB in every answer: the jar keeps the newest within
// its bounds, and the file written at the exit is one the next start reads.
TEST_F(HttpFacility, ACookieFloodIsBoundedAndTheNextStartReadsTheFile) {
  // Cookie names take the target without its leading '/', plus the cookie's index. The 45 answers
  // below thus set cookies named from "a0-0" up to "a44-49", 2250 in all, each with a 4000-byte
  // value.
  LocalServer server([](const ReceivedRequest& request) {
    Reply reply{200, "OK", {}, "flood"};
    for (int i = 0; i < 50; ++i)
      reply.headers.push_back({"Set-Cookie", request.target.substr(1) + "-" + std::to_string(i) + "=" +
                                                 std::string(4000, 'x') + "; Path=/; Max-Age=86400"});
    return reply;
  });
  set_up_plugin();
  for (int answer = 0; answer < 45; ++answer) ASSERT_TRUE(send("GET", server.url("/a" + std::to_string(answer)))->ok);
  m_plugin->on_exit(m_app);
  // The first plugin is destroyed before the second is made, so only one instance ever holds the
  // cookie file.
  m_plugin.reset();

  const std::string file = read_file(cookie_file());
  // Although the server sent about 9 MB of cookie values, the file stays under 1 MiB.
  EXPECT_LT(file.size(), std::size_t(1) << 20);
  set_up_plugin();
  // An empty standard error on the second start shows that the file was read without being moved
  // aside or cut short.
  testing::internal::CaptureStderr();
  m_plugin->on_exit(m_app);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const std::string again = read_file(cookie_file());
  std::size_t cookies = 0;
  // Each cookie line in the file follows a newline and starts with the loopback domain, so
  // counting that prefix counts the cookies.
  for (std::size_t at = again.find("\n127.0.0.1\t"); at != std::string::npos; at = again.find("\n127.0.0.1\t", at + 1))
    ++cookies;
  EXPECT_EQ(cookies, shell::detail::kMaxCookiesPerHost) << "the second start read the file whole";
  // The last cookie of the last answer is kept, and the first cookie of the first answer is gone.
  EXPECT_NE(again.find("\ta44-49\t"), std::string::npos) << "the newest stay";
  EXPECT_EQ(again.find("\ta0-0\t"), std::string::npos) << "the oldest go";
}

class NoBodyStatus : public HttpFacility, public ::testing::WithParamInterface<int> {};

TEST_P(NoBodyStatus, HasAnEmptyBody) {
  LocalServer server(route);
  set_up_plugin();
  // The route answers "hello" with every status, so the empty body comes from the status and not
  // from the server sending nothing.
  auto sent = send("GET", server.url("/status/" + std::to_string(GetParam())));
  ASSERT_TRUE(sent->ok) << sent->value.dump();
  EXPECT_EQ(sent->value["status"], GetParam());
  auto body = run("fetch_read_body", {{"rid", sent->value["rid"]}});
  // An empty body comes back as an empty Base64 text, and that decodes to no bytes.
  EXPECT_EQ(body->value, Json(""));
}

INSTANTIATE_TEST_SUITE_P(Statuses, NoBodyStatus, ::testing::Values(204, 205, 304));

// 205 is a status whose answer the page never reads, but libcurl reads what a server sends with
// it: none of those bytes may stay behind, where no bound on held bodies counts them.
TEST(HttpTransfer, AnAnswerWithoutABodyKeepsNoneOfTheBytesSentWithIt) {
  // A 1 MiB body is sent with 205, a status whose answer should have no body.
  const std::string sent_along(1u << 20, 'x');
  LocalServer server([&](const ReceivedRequest&) { return Reply{205, "Reset Content", {}, sent_along}; });
  auto url = shell::parse_url(server.url("/reset"));
  ASSERT_TRUE(url.ok()) << url.error().message;
  shell::detail::CookieJar jar;
  shell::detail::TransferControl control;
  // 8u << 20 is an 8 MiB budget, well above the 1 MiB sent along, so the budget does not refuse
  // this transfer.
  shell::detail::BodyBudget budget(8u << 20);
  const shell::detail::HttpRequestSpec request{"GET", *url, {}, std::nullopt};
  // The predicate accepts every URL, and the test reaches the transfer without the plugin or its
  // scopes in between.
  auto response = shell::detail::perform_transfer(request, jar, control, [](const shell::Url&) { return true; }, {},
                                                  &budget);
  ASSERT_TRUE(response.ok()) << response.error().message;
  EXPECT_EQ(response->status, 205);
  EXPECT_TRUE(response->body.empty());
  // An empty but still-allocated buffer would keep the bytes. Capacity below the size sent shows
  // the memory was let go and not just cleared.
  EXPECT_LT(response->body.capacity(), sent_along.size()) << "the bytes sent along are still held";
}

TEST_F(HttpFacility, AFailureStatusStillHasItsBody) {
  LocalServer server(route);
  set_up_plugin();
  auto sent = send("GET", server.url("/status/422"));
  ASSERT_TRUE(sent->ok);
  // The answer's reason is the standard text for 422, while the server wrote "Whatever".
  EXPECT_EQ(sent->value["statusText"], "Unprocessable Entity");
  // A 4xx status still resolves the send with the body. Only transport failures reject it.
  EXPECT_EQ(body_text(*sent), "hello");
}

TEST_F(HttpFacility, CancelStopsARequestInFlight) {
  LocalServer server(route);
  set_up_plugin();
  auto prepared = run("fetch", client_config("GET", server.url("/hold")));
  // Sent without waiting, so the send can still be pending when the cancel arrives.
  auto sent = call(*m_plugin, m_app, "fetch_send", {{"rid", prepared->value}}, loopback_scope());
  // Once the server has seen the request, it is in flight, so the cancel below stops a running
  // transfer and not a queued one.
  ASSERT_TRUE(server.wait_for_requests(1));
  EXPECT_FALSE(sent->done);
  auto cancelled = run("fetch_cancel", {{"rid", prepared->value}});
  EXPECT_TRUE(cancelled->ok);
  ASSERT_TRUE(wait_for(sent));
  EXPECT_FALSE(sent->ok);
  EXPECT_EQ(sent->value, Json("Request cancelled"));
  // The cancel also dropped the request id, so a second send for it fails.
  auto resent = run("fetch_send", {{"rid", prepared->value}});
  EXPECT_FALSE(resent->ok) << "a cancelled request is gone";
}

TEST_F(HttpFacility, ARequestCancelledBeforeItsSendIsNeverSent) {
  LocalServer server(route);
  set_up_plugin();
  auto prepared = run("fetch", client_config("GET", server.url("/hello")));
  // The cancel's own answer is not checked; what matters is that the later send fails and the
  // server gets nothing.
  run("fetch_cancel", {{"rid", prepared->value}});
  auto sent = run("fetch_send", {{"rid", prepared->value}});
  EXPECT_FALSE(sent->ok);
  EXPECT_TRUE(server.received().empty());
}

TEST_F(HttpFacility, ADroppedBodyCannotBeRead) {
  LocalServer server(route);
  set_up_plugin();
  auto sent = send("GET", server.url("/hello"));
  ASSERT_TRUE(sent->ok);
  // Dropping a body that was never read succeeds, and afterwards a read of the same rid fails.
  EXPECT_TRUE(run("fetch_cancel_body", {{"rid", sent->value["rid"]}})->ok);
  EXPECT_FALSE(run("fetch_read_body", {{"rid", sent->value["rid"]}})->ok);
}

TEST_F(HttpFacility, TheExitStopsRequestsInFlightBeforeWritingTheFile) {
  LocalServer server(route);
  set_up_plugin();
  auto prepared = run("fetch", client_config("GET", server.url("/hold")));
  auto sent = call(*m_plugin, m_app, "fetch_send", {{"rid", prepared->value}}, loopback_scope());
  ASSERT_TRUE(server.wait_for_requests(1));
  // The exit runs while the `/hold` transfer is still open, and it must not wait for that transfer
  // to end.
  m_plugin->on_exit(m_app);
  EXPECT_TRUE(fs::exists(cookie_file()));
  // The pending send is answered too, with the same text a page's cancel gives.
  ASSERT_TRUE(wait_for(sent));
  EXPECT_EQ(sent->value, Json("Request cancelled"));
}

// The answer trickles in for as long as the client stays: an exit that waited for it would see it
// end half a minute later by the low-speed abort, not by the exit's cancel.
TEST_F(HttpFacility, QuittingWhileASlowAnswerTricklesInEndsAtOnceWithTheCookieFileWritten) {
  LocalServer server([](const ReceivedRequest& request) {
    // The sixth Reply field makes the server trickle its answer for the `/slow` target; every
    // other target keeps the usual routes.
    return request.target == "/slow" ? Reply{200, "OK", {}, "", false, true} : route(request);
  });
  set_up_plugin();
  ASSERT_TRUE(send("POST", server.url("/login"))->ok);
  auto prepared = run("fetch", client_config("GET", server.url("/slow")));
  auto sent = call(*m_plugin, m_app, "fetch_send", {{"rid", prepared->value}}, loopback_scope());
  // Two requests: the login that set the cookie and the slow one still in flight.
  ASSERT_TRUE(server.wait_for_requests(2));
  m_plugin->on_exit(m_app);
  // The session cookie from the login is in the file, although a transfer was still running when
  // the exit began.
  EXPECT_NE(read_file(cookie_file()).find("\tsession\ts3cr3t"), std::string::npos);
  ASSERT_TRUE(wait_for(sent));
  EXPECT_EQ(sent->value, Json("Request cancelled"));
}

TEST_F(HttpFacility, ATransportFailureRejectsWithCurlsText) {
  set_up_plugin();
  int port = 0;
  {
    // A port that was free a moment ago and has no listener now.
    LocalServer closed(route);
    port = std::stoi(closed.url("").substr(std::string("http://127.0.0.1:").size()));
  }
  auto sent = send("GET", "http://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_FALSE(sent->ok);
  // The rejection carries libcurl's own error text, so only its start is compared.
  EXPECT_TRUE(sent->value.get<std::string>().starts_with("Failed to connect to 127.0.0.1 port")) << sent->value.dump();
}

// ---- redirects, followed one hop at a time inside the allow-list ----

struct RedirectCase {
  const char* name;
  int status;
  std::string method;
  std::string location;  // "OTHER" stands for the second server's address, "SELF" for the first's
  bool with_body;
  std::string rejection;  // empty: followed; "OTHER" as above
};

class Redirect : public HttpFacility, public ::testing::WithParamInterface<RedirectCase> {};

// Replaces only the first occurrence of name. Each case string holds at most one placeholder.
std::string substitute(std::string text, const std::string& name, const std::string& value) {
  if (auto at = text.find(name); at != std::string::npos) text.replace(at, name.size(), value);
  return text;
}

TEST_P(Redirect, StaysInsideTheScopeAndSendsNothingOfThePageElsewhere) {
  const RedirectCase& c = GetParam();
  // This server plants a cookie and echoes method and body, so a redirect that should have been
  // refused would show up both in its received list and in the cookie file.
  LocalServer other([](const ReceivedRequest& request) {
    return Reply{200, "OK", {{"Set-Cookie", "planted=yes; Path=/"}}, request.method + " " + request.body};
  });
  std::string self_url;
  // The handler reads self_url by reference. It is set right after construction, before any
  // request can arrive, because the address is only known once the server is listening.
  LocalServer first([&](const ReceivedRequest& request) {
    if (request.target == "/landing") return Reply{200, "OK", {}, request.method + " " + request.body};
    std::string location = substitute(substitute(c.location, "OTHER", other.url("")), "SELF", self_url);
    return Reply{c.status, "Moved", {{"Location", location}}, "moved"};
  });
  self_url = first.url("");
  set_up_plugin();
  const Json headers = Json::array({Json::array({"X-Api-Key", "k3y"}), Json::array({"Content-Type", "text/plain"})});
  // The page sends a secret-like header and a Content-Type with every case, so the test can check
  // that they stay with their origin and are dropped with the body.
  auto sent = send(c.method, first.url("/start"), headers, c.with_body ? bytes_of("page body") : Json(nullptr));

  std::string target = substitute(substitute(c.location, "OTHER", other.url("")), "SELF", self_url);
  // A Location without a scheme, such as "landing", is expected to resolve against the first
  // server, giving first.url("/landing").
  if (target.find("://") == std::string::npos) target = first.url("/" + target);
  if (!c.rejection.empty()) {
    EXPECT_FALSE(sent->ok);
    EXPECT_EQ(sent->value, Json(substitute(c.rejection, "OTHER", other.url(""))));
    EXPECT_TRUE(other.received().empty()) << "nothing reaches the refused address";
    m_plugin->on_exit(m_app);
    // The planted cookie was never set, because the refused hop never reached the other server.
    EXPECT_EQ(read_file(cookie_file()).find("planted"), std::string::npos);
    return;
  }
  ASSERT_TRUE(sent->ok) << sent->value.dump();
  EXPECT_EQ(sent->value["url"], target) << "the answer carries the last address followed";
  const bool cross_origin = c.location.starts_with("OTHER");
  // On the same origin, index 0 is `/start` and index 1 is the followed hop. Across origins the
  // other server sees only the hop.
  const ReceivedRequest last = cross_origin ? other.received().at(0) : first.received().at(1);
  EXPECT_EQ(last.headers.count("x-api-key"), cross_origin ? 0u : 1u) << "the page's headers stay with its origin";
  // 303 always turns into GET, while 301 and 302 do so only after a POST. For example a PATCH
  // followed through 301 keeps both its method and its body.
  const bool becomes_get = c.status == 303 || ((c.status == 301 || c.status == 302) && c.method == "POST");
  EXPECT_EQ(last.method, becomes_get ? "GET" : c.method);
  EXPECT_EQ(last.body, becomes_get || !c.with_body ? "" : "page body");
  if (becomes_get) {
    // Once the body is dropped, its Content-Type must not be sent either.
    EXPECT_EQ(last.headers.count("content-type"), 0u) << "no body, no body headers";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hops, Redirect,
    ::testing::Values(
        RedirectCase{"Found_to_a_refused_host", 302, "GET", "http://example.org/stolen", false,
                     kRefusal + "http://example.org/stolen"},
        RedirectCase{"Temporary_with_a_body_to_a_refused_host", 307, "POST", "http://example.org/stolen", true,
                     kRefusal + "http://example.org/stolen"},
        RedirectCase{"Permanent_to_https_on_the_loopback", 308, "GET", "https://127.0.0.1:1/x", false,
                     kRefusal + "https://127.0.0.1:1/x"},
        RedirectCase{"Scheme_relative_to_a_refused_host", 301, "GET", "//example.org/x", false,
                     kRefusal + "http://example.org/x"},
        RedirectCase{"Backslashes_to_a_refused_host", 302, "GET", "\\\\example.org\\x", false,
                     kRefusal + "http://example.org/x"},
        RedirectCase{"Temporary_with_a_body_to_another_origin", 307, "POST", "OTHER/landing", true,
                     "a redirect to another origin would send the request body again: OTHER/landing"},
        RedirectCase{"Permanent_with_a_body_to_another_origin", 308, "PUT", "OTHER/landing", true,
                     "a redirect to another origin would send the request body again: OTHER/landing"},
        RedirectCase{"Found_to_another_origin", 302, "GET", "OTHER/landing", false, ""},
        RedirectCase{"See_other_after_a_post_to_another_origin", 303, "POST", "OTHER/landing", true, ""},
        RedirectCase{"Found_after_a_post_on_the_same_origin", 302, "POST", "SELF/landing", true, ""},
        RedirectCase{"Temporary_with_a_body_on_the_same_origin", 307, "POST", "SELF/landing", true, ""},
        RedirectCase{"Relative_on_the_same_origin", 301, "PATCH", "landing", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpFacility, ARedirectLoopEndsWithAFailure) {
  // Every answer redirects to the same path, so the chain never ends by itself.
  LocalServer server([](const ReceivedRequest&) { return Reply{302, "Found", {{"Location", "/again"}}, ""}; });
  set_up_plugin();
  auto sent = send("GET", server.url("/again"));
  EXPECT_FALSE(sent->ok);
  EXPECT_EQ(sent->value, Json("too many redirects"));
  // The 21st request is the last one sent. The next redirect fails the send without a further
  // request.
  EXPECT_EQ(server.received().size(), 21u) << "the first request and twenty redirects";
}

// ---- bounds and time limits ----

std::string gzip_of_zeros(std::size_t size) {
  z_stream stream{};
  // Window bits 15 + 16 select zlib's gzip wrapper, so the output carries a gzip header that a
  // Content-Encoding of gzip can name.
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<unsigned char> zeros(1u << 20, 0);
  std::string out;
  unsigned char buffer[65536];
  // The input is fed in chunks of up to 1 MiB. The "<=" lets a size of zero still make one
  // Z_FINISH pass. For 1000 bytes, a single chunk of 1000 makes done equal size and finishes at
  // once.
  for (std::size_t done = 0; done <= size;) {
    const std::size_t chunk = std::min(zeros.size(), size - done);
    stream.next_in = zeros.data();
    stream.avail_in = static_cast<uInt>(chunk);
    done += chunk;
    const int flush = done == size ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = buffer;
      stream.avail_out = sizeof buffer;
      deflate(&stream, flush);
      out.append(reinterpret_cast<char*>(buffer), sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&stream);
  return out;
}

TEST_F(HttpFacility, ACompressedAnswerThatInflatesPastTheBoundIsRefused) {
  // 200u << 20 is 200 MiB of zeros, and they compress to under 400 KiB, so it is the inflated size
  // that crosses the bound and not the bytes on the wire.
  const std::string bomb = gzip_of_zeros(200u << 20);
  ASSERT_LT(bomb.size(), 400u << 10);
  LocalServer server([&](const ReceivedRequest& request) {
    // The same server also answers a small gzip body, so the test can show that decoding still
    // works within the bound.
    if (request.target == "/small") return Reply{200, "OK", {{"Content-Encoding", "gzip"}}, gzip_of_zeros(1000)};
    return Reply{200, "OK", {{"Content-Encoding", "gzip"}}, bomb};
  });
  set_up_plugin();
  auto sent = send("GET", server.url("/bomb"));
  EXPECT_FALSE(sent->ok);
  // The bound in the message is 64 MiB, far below the 200 MiB that the body would inflate to.
  EXPECT_EQ(sent->value, Json("the answer is larger than 64 MiB"));
  auto small = send("GET", server.url("/small"));
  ASSERT_TRUE(small->ok) << small->value.dump();
  EXPECT_EQ(body_text(*small), std::string(1000, '\0')) << "decoded bodies within the bound still arrive";
}

TEST_F(HttpFacility, ASlowServerIsEndedByTheLowSpeedAbort) {
  LocalServer server([](const ReceivedRequest&) { return Reply{200, "OK", {}, "", false, true}; });
  shell::HttpLimits limits;
  // 16 bytes a second for 2 seconds: an answer that sends nothing ends after about two seconds
  // instead of the default wait.
  limits.low_speed_bytes_per_second = 16;
  limits.low_speed_seconds = 2;
  set_up_plugin(limits);
  auto sent = send("GET", server.url("/trickle"));
  EXPECT_FALSE(sent->ok);
  EXPECT_TRUE(sent->value.get<std::string>().starts_with("Operation too slow")) << sent->value.dump();
}

TEST_F(HttpFacility, SendsShareABoundedPoolAndACancelAnswersAtOnceEvenInTheQueue) {
  LocalServer server(route);
  set_up_plugin();
  std::vector<Json> rids;
  std::vector<std::shared_ptr<Answer>> sends;
  for (int i = 0; i < 10; ++i) {
    rids.push_back(run("fetch", client_config("GET", server.url("/hold")))->value);
    // All ten sends are started without waiting. More than the pool can run at once must wait in
    // its queue.
    sends.push_back(call(*m_plugin, m_app, "fetch_send", {{"rid", rids.back()}}, loopback_scope()));
  }
  // Six requests reaching the server means six transfers run at once, and the other four are still
  // queued.
  ASSERT_TRUE(server.wait_for_requests(6));
  // The queued ones first, so that no worker set free picks one of them up.
  for (int i = 9; i >= 0; --i) {
    run("fetch_cancel", {{"rid", rids[i]}});
    // The send is already done right after the cancel's own answer, with no wait_for, for queued
    // and running requests alike.
    EXPECT_TRUE(sends[i]->done) << "request " << i << " is answered by its cancel";
    EXPECT_EQ(sends[i]->value, Json("Request cancelled"));
  }
  // No queued request reached the server after the running ones were cancelled.
  EXPECT_EQ(server.received().size(), 6u) << "six workers, the rest waited in the queue";
}

// ---- the bodies held together ----

struct HeldCase {
  const char* name;
  std::size_t budget;
  bool reaches_server;  // false: refused at the send, nothing is asked of the server
};

class HeldBodies : public HttpFacility, public ::testing::WithParamInterface<HeldCase> {};

// A page that sends and never reads would otherwise hold as much as the servers send.
TEST_P(HeldBodies, AreBoundTogetherAndReadingOrDroppingOneMakesRoom) {
  const HeldCase& c = GetParam();
  // 300u << 10 is 307200 bytes, so three held bodies come to 921600 bytes.
  const std::string big(300u << 10, 'b');
  LocalServer server([&](const ReceivedRequest& request) {
    return request.target == "/big" ? Reply{200, "OK", {}, big} : route(request);
  });
  shell::HttpLimits limits;
  limits.max_held_body_bytes = c.budget;
  set_up_plugin(limits);
  std::vector<std::shared_ptr<Answer>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(send("GET", server.url("/big")));
    ASSERT_TRUE(held.back()->ok) << held.back()->value.dump();
  }
  // The refusal names the bound in the text that byte_size_text gives for it.
  const Json refusal("the answers held unread take up the bound of " + shell::detail::byte_size_text(c.budget) +
                     ": read or drop some first");
  auto over = send("GET", server.url("/big"));
  EXPECT_FALSE(over->ok);
  EXPECT_EQ(over->value, refusal);
  // With 1048576 bytes the fourth send starts, since 921600 is below the bound, and it is refused
  // once its 307200 bytes would not fit, so the server sees it. With 921600 the bound is already
  // full, and the send is refused before any request goes out.
  EXPECT_EQ(server.received().size(), c.reaches_server ? 4u : 3u);

  EXPECT_EQ(body_text(*held[0]), big);
  auto after_read = send("GET", server.url("/big"));
  // Reading held[0] takes its bytes off the total, and one more body fits.
  ASSERT_TRUE(after_read->ok) << "a body read gives its bytes back: " << after_read->value.dump();
  // The read's room is used up again, so the next send is refused.
  EXPECT_FALSE(send("GET", server.url("/big"))->ok);
  // Dropping an unread body frees its bytes the same way as reading it.
  EXPECT_TRUE(run("fetch_cancel_body", {{"rid", held[1]->value["rid"]}})->ok);
  auto after_drop = send("GET", server.url("/big"));
  ASSERT_TRUE(after_drop->ok) << "so does a body dropped: " << after_drop->value.dump();
  EXPECT_EQ(body_text(*after_drop), big);
}

INSTANTIATE_TEST_SUITE_P(Budgets, HeldBodies,
                         ::testing::Values(HeldCase{"full_while_the_next_arrives", 1u << 20, true},
                                           HeldCase{"full_before_the_next_send", 3 * (300u << 10), false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- request headers kept from the page ----

class ForbiddenHeader : public HttpFacility, public ::testing::WithParamInterface<std::pair<std::string, std::string>> {};

TEST_P(ForbiddenHeader, IsRefusedBeforeAnythingIsSent) {
  set_up_plugin();
  const auto& [name, value] = GetParam();
  // A POST with a body, so body headers such as Content-Length and Transfer-Encoding are refused
  // even where a body exists.
  auto answer = run("fetch", client_config("POST", "http://127.0.0.1:8080/a", Json::array({Json::array({name, value})}),
                                           bytes_of("a=1")));
  EXPECT_FALSE(answer->ok);
  // The message echoes the name as the page wrote it, including its case.
  EXPECT_EQ(answer->value, Json("forbidden header name: " + name));
}

// The method-override values TRACE and connect are refused here, while an override to PATCH passes
// in AMethodOverrideToAnOrdinaryMethodPasses.
INSTANTIATE_TEST_SUITE_P(
    Names, ForbiddenHeader,
    ::testing::Values(std::pair{"Content-Length", "0"}, std::pair{"Transfer-Encoding", "chunked"},
                      std::pair{"Host", "evil.example"}, std::pair{"Connection", "keep-alive"},
                      std::pair{"keep-alive", "timeout=5"}, std::pair{"TE", "trailers"}, std::pair{"Trailer", "X"},
                      std::pair{"Upgrade", "h2c"}, std::pair{"Expect", "100-continue"}, std::pair{"Cookie", "a=b"},
                      std::pair{"Cookie2", "a=b"}, std::pair{"Set-Cookie", "a=b"}, std::pair{"Origin", "null"},
                      std::pair{"Referer", "x"}, std::pair{"Date", "x"}, std::pair{"DNT", "1"}, std::pair{"Via", "x"},
                      std::pair{"Accept-Charset", "x"}, std::pair{"Accept-Encoding", "identity"},
                      std::pair{"Access-Control-Request-Method", "PUT"},
                      std::pair{"Access-Control-Request-Headers", "x"}, std::pair{"Proxy-Authorization", "x"},
                      std::pair{"Sec-Fetch-Site", "none"}, std::pair{"X-HTTP-Method-Override", "GET, TRACE"},
                      std::pair{"X-Method-Override", "connect"}));

class ForbiddenMethod : public HttpFacility, public ::testing::WithParamInterface<std::string> {};

// TRACE would echo the request, the jar's cookies included, back to the page.
TEST_P(ForbiddenMethod, IsRefusedWhateverItsCase) {
  set_up_plugin();
  auto answer = run("fetch", client_config(GetParam(), "http://127.0.0.1:8080/a"));
  EXPECT_FALSE(answer->ok);
  // The refusal echoes the method as given, so "trace" is reported in lower case.
  EXPECT_EQ(answer->value, Json("forbidden method: " + GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Methods, ForbiddenMethod, ::testing::Values("CONNECT", "TRACE", "TRACK", "trace", "Connect"));

struct SetCookieCase {
  const char* name;
  std::string header;  // as the server writes it
  bool jar_takes_it;   // libcurl reads Set-Cookie, not the obsolete Set-Cookie2
};

class AnswerCookies : public HttpFacility, public ::testing::WithParamInterface<SetCookieCase> {};

TEST_P(AnswerCookies, GoToTheJarButNotToThePage) {
  const SetCookieCase& c = GetParam();
  LocalServer server([&](const ReceivedRequest& request) {
    if (request.target != "/set") return route(request);
    // The cookie is HttpOnly and comes with a second header, so the test can show that only the
    // cookie headers are taken from the answer.
    return Reply{200, "OK", {{c.header, "hidden=v1; Path=/; HttpOnly"}, {"X-Other", "kept"}}, "set"};
  });
  set_up_plugin();
  auto sent = send("GET", server.url("/set"));
  ASSERT_TRUE(sent->ok) << sent->value.dump();
  std::vector<std::string> names;
  for (const Json& header : sent->value["headers"]) names.push_back(header[0]);
  // Neither spelling of a cookie header may reach the page, including the Set-Cookie2 that the jar
  // does not take.
  EXPECT_EQ(std::count(names.begin(), names.end(), "set-cookie") + std::count(names.begin(), names.end(), "set-cookie2"), 0)
      << sent->value["headers"].dump();
  EXPECT_NE(std::find(names.begin(), names.end(), "x-other"), names.end()) << "other headers still arrive";
  // The next request to `/whoami` echoes whatever the jar sends, so an empty body means the header
  // never reached the jar.
  EXPECT_EQ(body_text(*send("GET", server.url("/whoami"))), c.jar_takes_it ? "hidden=v1" : "");
}

INSTANTIATE_TEST_SUITE_P(Names, AnswerCookies,
                         ::testing::Values(SetCookieCase{"set_cookie", "Set-Cookie", true},
                                           SetCookieCase{"lower_case", "set-cookie", true},
                                           SetCookieCase{"set_cookie2", "Set-Cookie2", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpFacility, AMethodOverrideToAnOrdinaryMethodPasses) {
  LocalServer server(route);
  set_up_plugin();
  auto sent = send("POST", server.url("/echo"), Json::array({Json::array({"X-HTTP-Method-Override", "PATCH"})}));
  ASSERT_TRUE(sent->ok) << sent->value.dump();
  // The override header reaches the server with its value unchanged.
  EXPECT_EQ(server.received().at(0).headers["x-http-method-override"], "PATCH");
}

TEST_F(HttpFacility, RequestDataMustBeBase64) {
  set_up_plugin();
  // The three values are a text with characters outside Base64, a two-character text without
  // padding, and a JSON array instead of a text. All three must fail with the same message.
  for (const Json& data : {Json("not base64!"), Json("QQ"), Json::array({65})}) {
    auto answer = run("fetch", client_config("POST", "http://127.0.0.1:8080/a", Json::array(), data));
    EXPECT_FALSE(answer->ok) << data.dump();
    EXPECT_EQ(answer->value, Json("invalid args: `data` must be a Base64 text"));
  }
}

}  // namespace
