// The HTTP facility: its cookie file, the address check of `fetch`, and real requests against a
// small server on the loopback address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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

#include "shell/plugins.hpp"
#include "support/facility_calls.hpp"

namespace {

namespace fs = std::filesystem;
using facility_test::Answer;
using facility_test::call;
using facility_test::FakeApp;
using facility_test::wait_for;
using shell::Json;

// ---- a small HTTP/1.1 server, one thread per connection, every answer closes its connection ----

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct Reply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool hold = false;  // answer nothing until the server is released
};

class LocalServer {
 public:
  using Route = std::function<Reply(const ReceivedRequest&)>;

  explicit LocalServer(Route route) : m_route(std::move(route)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 16) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { accept_loop(); });
  }

  ~LocalServer() {
    {
      std::lock_guard guard(m_lock);
      m_stopping = true;
    }
    m_changed.notify_all();
    ::shutdown(m_listener, SHUT_RDWR);
    ::close(m_listener);
    m_acceptor.join();
    for (auto& connection : m_connections) connection.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

  std::vector<ReceivedRequest> received() {
    std::lock_guard guard(m_lock);
    return m_received;
  }

  // Waits until `count` requests have arrived (a hang guard, not a measure of speed).
  bool wait_for_requests(std::size_t count) {
    std::unique_lock guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(60), [&] { return m_received.size() >= count; });
  }

 private:
  void accept_loop() {
    while (true) {
      int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::lock_guard guard(m_lock);
      if (m_stopping) {
        ::close(client);
        return;
      }
      m_connections.emplace_back([this, client] { serve(client); });
    }
  }

  void serve(int client) {
    std::string data;
    char buffer[4096];
    std::size_t header_end = std::string::npos;
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return (void)::close(client);
      data.append(buffer, static_cast<std::size_t>(n));
    }
    ReceivedRequest request;
    std::istringstream head(data.substr(0, header_end));
    std::string line;
    std::getline(head, line);
    std::istringstream(line) >> request.method >> request.target;
    while (std::getline(head, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      request.headers[name] = value;
    }
    request.body = data.substr(header_end + 4);
    std::size_t length = request.headers.count("content-length") ? std::stoul(request.headers["content-length"]) : 0;
    while (request.body.size() < length) {
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.body.append(buffer, static_cast<std::size_t>(n));
    }

    Reply reply = m_route(request);
    {
      std::unique_lock guard(m_lock);
      m_received.push_back(request);
      m_changed.notify_all();
      if (reply.hold) m_changed.wait(guard, [&] { return m_stopping; });
    }
    std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const auto& [name, value] : reply.headers) text += name + ": " + value + "\r\n";
    text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
    ::send(client, text.data(), text.size(), MSG_NOSIGNAL);
    ::shutdown(client, SHUT_WR);
    while (::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(client);
  }

  Route m_route;
  int m_listener = -1;
  int m_port = 0;
  std::thread m_acceptor;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_stopping = false;
  std::vector<std::thread> m_connections;
  std::vector<ReceivedRequest> m_received;
};

const std::string kBinaryBody = std::string("\x00\x01\x7f\x80\xfe\xff", 6) + "tail";

Reply route(const ReceivedRequest& request) {
  const std::string& target = request.target;
  if (target == "/hello") return {200, "OK", {{"X-Test", "yes"}, {"Content-Type", "application/octet-stream"}}, kBinaryBody};
  if (target == "/echo") return {201, "Made", {}, request.body};
  if (target == "/login") return {200, "OK", {{"Set-Cookie", "session=s3cr3t; Path=/"}}, "in"};
  if (target == "/whoami") {
    auto cookie = request.headers.find("cookie");
    return {200, "OK", {}, cookie == request.headers.end() ? "" : cookie->second};
  }
  if (target == "/moved") return {302, "Found", {{"Location", "/hello"}}, "see elsewhere"};
  if (target.starts_with("/status/")) {
    int status = std::stoi(target.substr(8));
    return {status, "Whatever", {}, "hello"};
  }
  if (target == "/hold") return {200, "OK", {}, "late", true};
  return {404, "Not Found", {}, "no such page"};
}

Json client_config(std::string method, const std::string& url, Json headers = Json::array(), Json data = nullptr) {
  return Json{{"clientConfig", {{"method", std::move(method)}, {"url", url}, {"headers", std::move(headers)}, {"data", std::move(data)}}}};
}

shell::CommandScopes loopback_scope() {
  shell::CommandScopes scopes;
  scopes.allow.push_back(Json{{"url", "http://127.0.0.1:*/**"}});
  return scopes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

Json bytes_of(const std::string& text) {
  Json out = Json::array();
  for (unsigned char c : text) out.push_back(c);
  return out;
}

// ---- fixture: a private cache directory and the facility set up against it ----

class HttpFacility : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/shell-http-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_root = pattern;
    m_cache = m_root / "cache";
    ::setenv("XDG_CACHE_HOME", m_cache.c_str(), 1);
    ::setenv("HOME", (m_root / "home").c_str(), 1);
  }

  void TearDown() override {
    m_plugin.reset();
    fs::remove_all(m_root);
  }

  fs::path cookie_file() const { return m_cache / m_app.context().config.identifier / ".cookies"; }

  void set_up_plugin() {
    auto made = shell::plugins::http();
    ASSERT_TRUE(made.ok());
    m_plugin = std::move(*made);
    auto ready = m_plugin->setup(m_app);
    ASSERT_TRUE(ready.ok()) << ready.error().message;
  }

  std::shared_ptr<Answer> run(const std::string& command, Json args, const shell::CommandScopes& scopes = loopback_scope()) {
    auto answer = call(*m_plugin, m_app, command, std::move(args), scopes);
    EXPECT_TRUE(wait_for(answer)) << command << " was never answered";
    return answer;
  }

  // fetch, then fetch_send; the send's answer.
  std::shared_ptr<Answer> send(const std::string& method, const std::string& url, Json headers = Json::array(),
                               Json data = nullptr) {
    auto prepared = run("fetch", client_config(method, url, std::move(headers), std::move(data)));
    EXPECT_TRUE(prepared->ok) << prepared->value.dump();
    if (!prepared->ok) return prepared;
    return run("fetch_send", {{"rid", prepared->value}});
  }

  std::string body_text(const Answer& sent) {
    auto body = run("fetch_read_body", {{"rid", sent.value["rid"]}});
    EXPECT_TRUE(body->ok) << body->value.dump();
    std::string text;
    for (const Json& byte : body->value) text += static_cast<char>(byte.get<int>());
    return text;
  }

  FakeApp m_app;
  fs::path m_root;
  fs::path m_cache;
  std::unique_ptr<shell::Plugin> m_plugin;
};

// ---- the cookie file ----

TEST_F(HttpFacility, SetupCreatesThePrivateDirectoryAndExitWritesTheFileWithMode0600) {
  ASSERT_FALSE(fs::exists(m_cache));
  set_up_plugin();
  struct stat dir {};
  ASSERT_EQ(::stat(cookie_file().parent_path().c_str(), &dir), 0);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(cookie_file())) << "nothing is written before the exit";

  m_plugin->on_exit(m_app);
  struct stat file {};
  ASSERT_EQ(::stat(cookie_file().c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_TRUE(read_file(cookie_file()).starts_with("# Netscape HTTP Cookie File"));
}

TEST_F(HttpFacility, ExitReplacesTheOldFileInsteadOfRewritingIt) {
  fs::create_directories(cookie_file().parent_path());
  const std::string old_text = "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tkept\tyes\n";
  write_file(cookie_file(), old_text);
  ::chmod(cookie_file().c_str(), 0644);
  // A second name for the old file still shows the old bytes after a rename over it.
  fs::create_hard_link(cookie_file(), m_root / "old-cookies");

  set_up_plugin();
  m_plugin->on_exit(m_app);

  EXPECT_EQ(read_file(m_root / "old-cookies"), old_text);
  EXPECT_NE(read_file(cookie_file()).find("\tkept\tyes"), std::string::npos) << "an unchanged store is written too";
  struct stat file {};
  ASSERT_EQ(::stat(cookie_file().c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  std::vector<std::string> names;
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
  if (c.xdg == nullptr)
    ::unsetenv("XDG_CACHE_HOME");
  else if (c.xdg[0] == '/')
    ::setenv("XDG_CACHE_HOME", (m_root / (c.xdg + 1)).c_str(), 1);
  else
    ::setenv("XDG_CACHE_HOME", c.xdg, 1);
  set_up_plugin();
  m_plugin->on_exit(m_app);
  EXPECT_TRUE(fs::exists(m_root / c.expected_under_root / m_app.context().config.identifier / ".cookies"));
}

INSTANTIATE_TEST_SUITE_P(Cache, CookieFileLocation,
                         ::testing::Values(CacheCase{"xdg", "/xdg-cache", "xdg-cache"},
                                           CacheCase{"unset", nullptr, "home/.cache"},
                                           CacheCase{"relative", "relative-cache", "home/.cache"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpFacility, SetupFailsWhenTheCacheDirectoryCannotBeMade) {
  write_file(m_root / "a-file", "not a directory");
  ::setenv("XDG_CACHE_HOME", (m_root / "a-file").c_str(), 1);
  auto made = shell::plugins::http();
  ASSERT_TRUE(made.ok());
  EXPECT_FALSE((*made)->setup(m_app).ok());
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
  auto answer = run("fetch", client_config("GET", c.url));
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, Json(c.error));
}

const std::string kRefusal = "url not allowed on the configured scope: ";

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
  auto unscoped = run("fetch", client_config("GET", url), shell::CommandScopes{});
  EXPECT_EQ(unscoped->value, Json(kRefusal + url));
  shell::CommandScopes denied = loopback_scope();
  denied.deny.push_back(Json{{"url", "http://127.0.0.1:8080/*"}});
  auto refused = run("fetch", client_config("GET", url), denied);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->value, Json(kRefusal + url));
}

TEST_F(HttpFacility, RefusesRequestsThatWouldAddLinesToTheRequest) {
  set_up_plugin();
  const std::string url = "http://127.0.0.1:8080/a";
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
  EXPECT_NE(std::find(sent->value["headers"].begin(), sent->value["headers"].end(), Json::array({"x-test", "yes"})),
            sent->value["headers"].end())
      << sent->value["headers"].dump();
  EXPECT_EQ(body_text(*sent), kBinaryBody);
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(server.received()[0].headers["x-asked"], "by page");

  auto again = run("fetch_read_body", {{"rid", sent->value["rid"]}});
  EXPECT_FALSE(again->ok) << "a body is handed out once";
}

class SendsBody : public HttpFacility, public ::testing::WithParamInterface<std::string> {};

// Over 1 MiB, where curl would otherwise ask the server for "100 Continue" first.
TEST_P(SendsBody, AsGivenWithOnlyTheHeadersGiven) {
  LocalServer server(route);
  set_up_plugin();
  std::string body = std::string("\x00{\"a\":1}\xff", 9);
  for (int i = 0; body.size() < (1u << 20) + 100; ++i) body += static_cast<char>(i * 7);
  auto sent = send(GetParam(), server.url("/echo"), Json::array(), bytes_of(body));
  ASSERT_TRUE(sent->ok) << sent->value.dump();
  EXPECT_EQ(sent->value["status"], 201);
  EXPECT_EQ(sent->value["statusText"], "Created") << "the standard reason, not the server's";
  EXPECT_EQ(body_text(*sent), body);
  const ReceivedRequest request = server.received().at(0);
  EXPECT_EQ(request.method, GetParam());
  EXPECT_EQ(request.body, body);
  EXPECT_EQ(request.headers.count("content-type"), 0u);
  EXPECT_EQ(request.headers.count("expect"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Methods, SendsBody, ::testing::Values("POST", "PATCH"));

TEST_F(HttpFacility, FollowsRedirectsAndAnswersTheFinalAddress) {
  LocalServer server(route);
  set_up_plugin();
  auto sent = send("GET", server.url("/moved"));
  ASSERT_TRUE(sent->ok) << sent->value.dump();
  EXPECT_EQ(sent->value["status"], 200);
  EXPECT_EQ(sent->value["url"], server.url("/hello"));
  EXPECT_EQ(body_text(*sent), kBinaryBody) << "the redirect's own body is not kept";
}

TEST_F(HttpFacility, ACookieSetByTheServerIsSentNextAndWrittenToTheFile) {
  LocalServer server(route);
  fs::create_directories(cookie_file().parent_path());
  write_file(cookie_file(), "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsaved\tfrom-file\n");
  set_up_plugin();

  auto before = send("GET", server.url("/whoami"));
  EXPECT_EQ(body_text(*before), "saved=from-file") << "the file is read at set-up";
  auto login = send("POST", server.url("/login"));
  ASSERT_TRUE(login->ok);
  auto after = send("GET", server.url("/whoami"));
  std::string cookies = body_text(*after);
  EXPECT_NE(cookies.find("session=s3cr3t"), std::string::npos) << cookies;
  EXPECT_NE(cookies.find("saved=from-file"), std::string::npos) << cookies;

  m_plugin->on_exit(m_app);
  std::string file = read_file(cookie_file());
  EXPECT_NE(file.find("\tsession\ts3cr3t"), std::string::npos) << file;
  EXPECT_NE(file.find("\tsaved\tfrom-file"), std::string::npos) << file;
}

class NoBodyStatus : public HttpFacility, public ::testing::WithParamInterface<int> {};

TEST_P(NoBodyStatus, HasAnEmptyBody) {
  LocalServer server(route);
  set_up_plugin();
  auto sent = send("GET", server.url("/status/" + std::to_string(GetParam())));
  ASSERT_TRUE(sent->ok) << sent->value.dump();
  EXPECT_EQ(sent->value["status"], GetParam());
  auto body = run("fetch_read_body", {{"rid", sent->value["rid"]}});
  EXPECT_EQ(body->value, Json::array());
}

INSTANTIATE_TEST_SUITE_P(Statuses, NoBodyStatus, ::testing::Values(204, 205, 304));

TEST_F(HttpFacility, AFailureStatusStillHasItsBody) {
  LocalServer server(route);
  set_up_plugin();
  auto sent = send("GET", server.url("/status/422"));
  ASSERT_TRUE(sent->ok);
  EXPECT_EQ(sent->value["statusText"], "Unprocessable Entity");
  EXPECT_EQ(body_text(*sent), "hello");
}

TEST_F(HttpFacility, CancelStopsARequestInFlight) {
  LocalServer server(route);
  set_up_plugin();
  auto prepared = run("fetch", client_config("GET", server.url("/hold")));
  auto sent = call(*m_plugin, m_app, "fetch_send", {{"rid", prepared->value}}, loopback_scope());
  ASSERT_TRUE(server.wait_for_requests(1));
  EXPECT_FALSE(sent->done);
  auto cancelled = run("fetch_cancel", {{"rid", prepared->value}});
  EXPECT_TRUE(cancelled->ok);
  ASSERT_TRUE(wait_for(sent));
  EXPECT_FALSE(sent->ok);
  EXPECT_EQ(sent->value, Json("Request cancelled"));
  auto resent = run("fetch_send", {{"rid", prepared->value}});
  EXPECT_FALSE(resent->ok) << "a cancelled request is gone";
}

TEST_F(HttpFacility, ARequestCancelledBeforeItsSendIsNeverSent) {
  LocalServer server(route);
  set_up_plugin();
  auto prepared = run("fetch", client_config("GET", server.url("/hello")));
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
  EXPECT_TRUE(run("fetch_cancel_body", {{"rid", sent->value["rid"]}})->ok);
  EXPECT_FALSE(run("fetch_read_body", {{"rid", sent->value["rid"]}})->ok);
}

TEST_F(HttpFacility, TheExitStopsRequestsInFlightBeforeWritingTheFile) {
  LocalServer server(route);
  set_up_plugin();
  auto prepared = run("fetch", client_config("GET", server.url("/hold")));
  auto sent = call(*m_plugin, m_app, "fetch_send", {{"rid", prepared->value}}, loopback_scope());
  ASSERT_TRUE(server.wait_for_requests(1));
  m_plugin->on_exit(m_app);
  EXPECT_TRUE(fs::exists(cookie_file()));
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
  EXPECT_TRUE(sent->value.get<std::string>().starts_with("Failed to connect to 127.0.0.1 port")) << sent->value.dump();
}

}  // namespace
