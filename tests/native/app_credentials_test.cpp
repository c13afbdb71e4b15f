// The session token in a real Secret Service: gnome-keyring-daemon on a private session bus.
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_app.hpp"
#include "tidvara/credential_store.hpp"

namespace {

using shell::Json;

// A bus with no service files: nothing is started on demand, so a Secret Service is there
// only when a test starts one. The end-to-end tests run the same bus.
constexpr const char* kBusConfig = TIDVARA_SOURCE_DIR "/tests/session-bus.conf";

bool have_program(const char* name) {
  std::unique_ptr<gchar, decltype(&g_free)> path(g_find_program_in_path(name), g_free);
  return path != nullptr;
}

void stop_child(GPid& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = 0;
}

// A private session bus, and the environment a keyring needs, in a fresh directory.
class PrivateSession {
 public:
  bool start(std::string& failure) {
    char pattern[] = "/tmp/tidvara-keyring-XXXXXX";
    if (!mkdtemp(pattern)) return fail(failure, "no temporary directory");
    m_dir = pattern;
    for (const char* sub : {"home", "data", "runtime"}) std::filesystem::create_directories(m_dir / sub);
    std::filesystem::permissions(m_dir / "runtime", std::filesystem::perms::owner_all);
    setenv("HOME", (m_dir / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (m_dir / "runtime").c_str(), 1);

    const std::string config = std::string("--config-file=") + kBusConfig;
    std::vector<const char*> argv{"dbus-daemon", config.c_str(), "--nofork", "--print-address=1", nullptr};
    gint out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv.data()), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                                  nullptr, &m_bus_pid, nullptr, &out, nullptr, &error)) {
      std::string message = error->message;
      g_error_free(error);
      return fail(failure, "dbus-daemon did not start: " + message);
    }
    std::string address;
    char c = 0;
    while (read(out, &c, 1) == 1 && c != '\n') address += c;
    close(out);
    if (address.empty()) return fail(failure, "dbus-daemon printed no address");
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // The process's shared connection would end the process when the bus goes at tear-down.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return fail(failure, "cannot connect to the private bus");
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    m_bus.reset(bus);
    return true;
  }

  // gnome-keyring-daemon with its secrets component, unlocked with a password on standard input.
  bool start_keyring(std::string& failure) {
    std::vector<const char*> argv{"gnome-keyring-daemon", "--replace", "--unlock", "--components=secrets",
                                  "--foreground", nullptr};
    gint in = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv.data()), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                           G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                  nullptr, nullptr, &m_keyring_pid, &in, nullptr, nullptr, &error)) {
      std::string message = error->message;
      g_error_free(error);
      return fail(failure, "gnome-keyring-daemon did not start: " + message);
    }
    const char password[] = "test-password";
    const bool written = write(in, password, sizeof password - 1) == static_cast<ssize_t>(sizeof password - 1);
    close(in);
    if (!written) return fail(failure, "the keyring password was not written");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (name_has_owner("org.freedesktop.secrets")) return true;
      g_usleep(20 * 1000);
    }
    return fail(failure, "the keyring never took org.freedesktop.secrets");
  }

  // The bus goes, as it closes a connection that passed its message limit.
  void stop_bus() { stop_child(m_bus_pid); }

  void stop() {
    stop_child(m_keyring_pid);
    stop_child(m_bus_pid);
    m_bus.reset();
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
    m_dir.clear();
  }

 private:
  static bool fail(std::string& failure, std::string message) {
    failure = std::move(message);
    return false;
  }

  bool name_has_owner(const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(m_bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

  struct Unref {
    void operator()(GDBusConnection* bus) const { g_object_unref(bus); }
  };
  std::filesystem::path m_dir;
  GPid m_bus_pid = 0;
  GPid m_keyring_pid = 0;
  std::unique_ptr<GDBusConnection, Unref> m_bus;
};

// The loop's turns, ticked every 20 ms: the longest time between two, in microseconds.
struct LoopTurns {
  gint64 last = g_get_monotonic_time();
  gint64 longest = 0;
};

// Runs the main loop until the store has answered `call`.
fake::Call::Answer wait_for_answer(const fake::Call& call, LoopTurns* turns = nullptr) {
  const gint64 deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  LoopTurns own;
  LoopTurns* watched = turns ? turns : &own;
  const guint tick = g_timeout_add(
      20,
      [](gpointer data) {
        auto* turns = static_cast<LoopTurns*>(data);
        const gint64 now = g_get_monotonic_time();
        turns->longest = std::max(turns->longest, now - turns->last);
        turns->last = now;
        return gboolean(G_SOURCE_CONTINUE);
      },
      watched);
  while (!call.answered() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  if (!call.answered()) return {false, Json("no answer before the deadline")};
  return call.answer();
}

fake::Call::Answer run(fake::App& app, const std::string& command, Json args = Json::object(),
                       LoopTurns* turns = nullptr) {
  fake::Call call(command, std::move(args));
  EXPECT_TRUE(tidvara::dispatch_credential_command(app, call.invoke)) << command;
  return wait_for_answer(call, turns);
}

// One keyring for the whole test program, started when a test first needs it: the process's
// shared bus connection cannot move to another bus.
class KeyringSession {
 public:
  static KeyringSession& get() {
    static KeyringSession session;
    return session;
  }
  // Empty when the keyring is ready; otherwise why not.
  const std::string& failure() const { return m_failure; }
  bool missing() const { return m_missing; }
  void stop() { m_session.stop(); }

 private:
  KeyringSession() {
    if (!have_program("dbus-daemon") || !have_program("gnome-keyring-daemon")) {
      m_missing = true;
      m_failure = "dbus-daemon or gnome-keyring-daemon is not installed";
      return;
    }
    if (m_session.start(m_failure)) m_session.start_keyring(m_failure);
  }
  PrivateSession m_session;
  std::string m_failure;
  bool m_missing = false;
};

class KeyringCleanup : public ::testing::Environment {
 public:
  void TearDown() override { KeyringSession::get().stop(); }
};
const auto* const kKeyringCleanup = ::testing::AddGlobalTestEnvironment(new KeyringCleanup);

// The schema earlier builds stored the entry under, through libsecret.
const SecretSchema* earlier_schema() {
  static const SecretSchema schema = {
      "com.tidvara.desktop",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Stores `secret` as earlier builds did, through libsecret's password functions.
void store_as_earlier_builds(const std::string& service, const std::string& secret) {
  GError* error = nullptr;
  EXPECT_TRUE(secret_password_store_sync(earlier_schema(), SECRET_COLLECTION_DEFAULT, "Tidvara session token",
                                         secret.c_str(), nullptr, &error, "service", service.c_str(), "account",
                                         "session", nullptr))
      << (error ? error->message : "");
  if (error) g_error_free(error);
  // Their service keeps the shared connection: let it go for the tests after this one.
  secret_service_disconnect();
}

class CredentialStore : public ::testing::Test {
 protected:
  void SetUp() override {
    const KeyringSession& keyring = KeyringSession::get();
    if (keyring.missing()) GTEST_SKIP() << keyring.failure();
    ASSERT_TRUE(keyring.failure().empty()) << keyring.failure();
    // Each test starts without an entry.
    auto cleared = run(app, "delete_session_token");
    ASSERT_TRUE(cleared.ok) << cleared.value.dump();
  }

  fake::App app;
};

TEST_F(CredentialStore, StoresReadsReplacesAndDeletesTheToken) {
  testing::internal::CaptureStderr();
  struct Step {
    const char* command;
    Json args;
    Json answer;
  };
  const std::vector<Step> steps{
      {"get_session_token", Json::object(), nullptr},
      {"set_session_token", {{"token", "17|first-secret-token"}}, nullptr},
      {"get_session_token", Json::object(), "17|first-secret-token"},
      {"set_session_token", {{"token", "18|second-secret-token"}}, nullptr},
      {"get_session_token", {{"ignored", true}}, "18|second-secret-token"},
      {"delete_session_token", Json::object(), nullptr},
      {"get_session_token", Json::object(), nullptr},
      {"delete_session_token", Json::object(), nullptr},  // no entry: still done
  };
  for (const auto& step : steps) {
    auto answer = run(app, step.command, step.args);
    EXPECT_TRUE(answer.ok) << step.command << ": " << answer.value.dump();
    EXPECT_EQ(answer.value, step.answer) << step.command;
  }
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(logged.find("secret-token"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("credential store:"), std::string::npos) << logged;
}

struct TokenCase {
  const char* name;
  std::string token;
};

class CredentialTokens : public CredentialStore, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(CredentialTokens, ComeBackByteForByte) {
  auto stored = run(app, "set_session_token", {{"token", GetParam().token}});
  ASSERT_TRUE(stored.ok) << stored.value.dump();
  auto read = run(app, "get_session_token");
  EXPECT_TRUE(read.ok);
  EXPECT_TRUE(read.value == Json(GetParam().token)) << "the token read back differs";
}

INSTANTIATE_TEST_SUITE_P(Texts, CredentialTokens,
                         ::testing::Values(TokenCase{"Plain", "1|abc"},
                                           TokenCase{"Unicode", "åäö ✓ \"quoted\" \\ back"},
                                           TokenCase{"Long", std::string(4096, 'x')}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TokenSizeCase {
  const char* name;
  std::size_t bytes;
  bool stored;
};

class CredentialTokenSize : public CredentialStore, public ::testing::WithParamInterface<TokenSizeCase> {};

// The store takes the token in one bus message: one past the bound is refused before the bus
// sees it, and the store goes on answering.
TEST_P(CredentialTokenSize, IsBoundedBelowWhatTheBusCarries) {
  ASSERT_TRUE(run(app, "set_session_token", {{"token", "before"}}).ok);
  const std::string token(GetParam().bytes, 't');
  auto stored = run(app, "set_session_token", {{"token", token}});
  EXPECT_EQ(stored.ok, GetParam().stored);
  if (!GetParam().stored) {
    EXPECT_EQ(stored.value, Json("the session token is larger than the credential store takes (64 KiB)"));
  }
  auto read = run(app, "get_session_token");
  ASSERT_TRUE(read.ok) << read.value.dump();
  EXPECT_TRUE(read.value == Json(GetParam().stored ? token : std::string("before")));
}

INSTANTIATE_TEST_SUITE_P(Bytes, CredentialTokenSize,
                         ::testing::Values(TokenSizeCase{"AtTheBound", 64 * 1024, true},
                                           TokenSizeCase{"PastTheBound", 64 * 1024 + 1, false},
                                           TokenSizeCase{"SixtyFourMiB", std::size_t(64) << 20, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class CredentialStoredSize : public CredentialStore, public ::testing::WithParamInterface<TokenSizeCase> {};

// What another program (or an earlier one) left in the entry comes back whole only within the
// bound: a secret past it is refused, and reading it holds up nothing else on the loop.
TEST_P(CredentialStoredSize, IsBoundedOnRead) {
  const std::string secret(GetParam().bytes, 's');
  store_as_earlier_builds(app.context().config.identifier, secret);
  testing::internal::CaptureStderr();
  LoopTurns turns;
  auto read = run(app, "get_session_token", Json::object(), &turns);
  const std::string logged = testing::internal::GetCapturedStderr();
  const Json expected = GetParam().stored
                            ? Json(secret)
                            : Json("the stored session token is larger than the credential store takes (64 KiB)");
  EXPECT_EQ(read.ok, GetParam().stored);
  // Not printed: it may be megabytes.
  EXPECT_TRUE(read.value == expected) << read.value.dump().substr(0, 200);
  EXPECT_EQ(logged, GetParam().stored ? "" : "credential store: get_session_token: " + expected.get<std::string>() + "\n");
  // A frozen loop would show as one turn of seconds (5.6 s for 10 MiB, before the bound).
  EXPECT_LT(turns.longest, 2 * G_USEC_PER_SEC);
  EXPECT_TRUE(run(app, "delete_session_token").ok);
}

INSTANTIATE_TEST_SUITE_P(Bytes, CredentialStoredSize,
                         ::testing::Values(TokenSizeCase{"AtTheBound", 64 * 1024, true},
                                           TokenSizeCase{"PastTheBound", 64 * 1024 + 1, false},
                                           TokenSizeCase{"TenMiB", std::size_t(10) << 20, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CredentialStore, EntryBelongsToTheBundleIdentifier) {
  ASSERT_TRUE(run(app, "set_session_token", {{"token", "mine"}}).ok);
  fake::App other;
  other.app_context.config.identifier = "com.example.other";
  auto theirs = run(other, "get_session_token");
  EXPECT_TRUE(theirs.ok);
  EXPECT_EQ(theirs.value, Json(nullptr));
  ASSERT_TRUE(run(other, "delete_session_token").ok);
  EXPECT_EQ(run(app, "get_session_token").value, Json("mine"));
}

struct ArgCase {
  const char* name;
  const char* args;
  const char* rejection;
};

class CredentialArguments : public ::testing::TestWithParam<ArgCase> {};

// Read before the store is asked, so no bus is needed.
TEST_P(CredentialArguments, AreRejectedWithTheReadingError) {
  fake::App app;
  fake::Call call("set_session_token", Json::parse(GetParam().args));
  ASSERT_TRUE(tidvara::dispatch_credential_command(app, call.invoke));
  ASSERT_TRUE(call.answered());
  EXPECT_FALSE(call.answer().ok);
  EXPECT_EQ(call.answer().value, Json(GetParam().rejection));
}

INSTANTIATE_TEST_SUITE_P(
    Token, CredentialArguments,
    ::testing::Values(ArgCase{"Missing", "{}",
                              "invalid args `token` for command `set_session_token`: "
                              "command set_session_token missing required key token"},
                      ArgCase{"Number", R"({"token": 5})",
                              "invalid args `token` for command `set_session_token`: "
                              "invalid type: integer `5`, expected a string"},
                      ArgCase{"Null", R"({"token": null})",
                              "invalid args `token` for command `set_session_token`: "
                              "invalid type: null, expected a string"},
                      // The store would keep only what stands before the NUL; the text is not repeated.
                      ArgCase{"WithNul", R"({"token": "17|secret\u0000tail"})",
                              "invalid args `token` for command `set_session_token`: "
                              "invalid value: string with a NUL character, expected a string without NUL characters"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CredentialCommands, OtherNamesAreLeftToTheShell) {
  fake::App app;
  for (const char* name : {"get_app_version", "get_session_tokens", "Get_session_token", "session_token", ""}) {
    fake::Call call(name, Json::object());
    EXPECT_FALSE(tidvara::dispatch_credential_command(app, call.invoke)) << name;
    EXPECT_FALSE(call.answered()) << name;
  }
}

// Entries move both ways between this store and libsecret, as earlier builds wrote them: an
// update finds the token stored before it, and a build stepped back finds the one stored after.
TEST_F(CredentialStore, SharesTheEntryWithEarlierBuilds) {
  const std::string service = app.context().config.identifier;
  store_as_earlier_builds(service, "17|written-by-libsecret");
  EXPECT_EQ(run(app, "get_session_token").value, Json("17|written-by-libsecret"));

  ASSERT_TRUE(run(app, "set_session_token", {{"token", "18|written-by-the-store"}}).ok);
  GError* error = nullptr;
  GList* items = secret_service_search_sync(
      nullptr, earlier_schema(),
      [&] {
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>("session"));
        return attributes;
      }(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  ASSERT_EQ(error, nullptr) << error->message;
  // Replaced, not added beside: one entry, as libsecret made it.
  ASSERT_EQ(g_list_length(items), 1u);
  auto* item = SECRET_ITEM(items->data);
  std::unique_ptr<gchar, decltype(&g_free)> label(secret_item_get_label(item), g_free);
  EXPECT_STREQ(label.get(), "Tidvara session token");
  SecretValue* value = secret_item_get_secret(item);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(secret_value_get_text(value), "18|written-by-the-store");
  EXPECT_STREQ(secret_value_get_content_type(value), "text/plain");
  secret_value_unref(value);
  GHashTable* attributes = secret_item_get_attributes(item);
  EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(attributes, "xdg:schema")), "com.tidvara.desktop");
  EXPECT_EQ(g_hash_table_size(attributes), 3u);
  g_hash_table_unref(attributes);
  g_list_free_full(items, g_object_unref);
  // libsecret's service keeps the shared connection: let it go for the tests after this one.
  secret_service_disconnect();
}

// 0 when each credential command rejects with a text of the store's that does not repeat the token.
int every_command_rejects(fake::App& app) {
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"get_session_token", Json::object()},
           {"set_session_token", {{"token", "never-stored-token"}}},
           {"delete_session_token", Json::object()}}) {
    auto answer = run(app, command, args);
    const bool clean = !answer.ok && answer.value.is_string() && !answer.value.get<std::string>().empty() &&
                       answer.value.get<std::string>().find("never-stored") == std::string::npos;
    if (!clean) {
      fprintf(stderr, "%s answered %s %s\n", command.c_str(), answer.ok ? "ok" : "rejected",
              answer.value.dump().c_str());
      return 1;
    }
  }
  return 0;
}

// In a child process of its own: the process's shared bus connection is fixed at first use.
int check_rejections_without_service() {
  PrivateSession session;
  std::string failure;
  int status = 0;
  if (!session.start(failure)) {
    fprintf(stderr, "%s\n", failure.c_str());
    status = 2;
  }
  fake::App app;
  if (!status) status = every_command_rejects(app);
  session.stop();
  return status;
}

// In a child process of its own: when the bus closes the connection, the process goes on and the
// store's calls fail with a text. (The fixture holds the closed shared connection, so GDBus hands
// out that one.)
int check_rejections_after_the_bus_closes() {
  PrivateSession session;
  std::string failure;
  if (!session.start(failure) || !session.start_keyring(failure)) {
    fprintf(stderr, "%s\n", failure.c_str());
    session.stop();
    return 2;
  }
  fake::App app;
  int status = run(app, "get_session_token").ok ? 0 : 3;
  session.stop_bus();
  // GDBus tells of the close from the main loop: the process would end there.
  const gint64 settle = g_get_monotonic_time() + G_USEC_PER_SEC / 2;
  while (g_get_monotonic_time() < settle) g_main_context_iteration(nullptr, FALSE);
  if (!status) status = every_command_rejects(app);
  session.stop();
  return status;
}

TEST(CredentialStoreBusCloses, TheProcessStaysAndTheStoreRejects) {
  if (!have_program("dbus-daemon") || !have_program("gnome-keyring-daemon"))
    GTEST_SKIP() << "dbus-daemon or gnome-keyring-daemon is not installed";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(check_rejections_after_the_bus_closes()), ::testing::ExitedWithCode(0), "");
}

// In a child process of its own: a token stored, the bus and the keyring gone, then a new bus and
// keyring: the store reaches them on a new connection. The fixture's shared connection is the
// only one in the process, so it can be made anew on the new bus only when the store holds none.
int check_store_after_the_bus_comes_back() {
  std::string failure;
  {
    PrivateSession first;
    if (!first.start(failure) || !first.start_keyring(failure)) {
      fprintf(stderr, "%s\n", failure.c_str());
      first.stop();
      return 2;
    }
    fake::App app;
    const bool stored = run(app, "set_session_token", {{"token", "before-the-close"}}).ok &&
                        run(app, "get_session_token").value == Json("before-the-close");
    first.stop();
    const gint64 settle = g_get_monotonic_time() + G_USEC_PER_SEC / 4;
    while (g_get_monotonic_time() < settle) g_main_context_iteration(nullptr, FALSE);
    if (!stored) return 3;
  }
  PrivateSession second;
  if (!second.start(failure) || !second.start_keyring(failure)) {
    fprintf(stderr, "the bus back: %s\n", failure.c_str());
    second.stop();
    return 4;
  }
  fake::App app;
  int status = 0;
  if (auto stored = run(app, "set_session_token", {{"token", "after-the-close"}}); !stored.ok) {
    fprintf(stderr, "stored after the close: %s\n", stored.value.dump().c_str());
    status = 5;
  } else if (auto read = run(app, "get_session_token"); read.value != Json("after-the-close")) {
    fprintf(stderr, "read after the close: %s\n", read.ok ? "another value" : read.value.dump().c_str());
    status = 6;
  }
  second.stop();
  return status;
}

TEST(CredentialStoreBusCloses, StoresAgainOnceABusIsBack) {
  if (!have_program("dbus-daemon") || !have_program("gnome-keyring-daemon"))
    GTEST_SKIP() << "dbus-daemon or gnome-keyring-daemon is not installed";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(check_store_after_the_bus_comes_back()), ::testing::ExitedWithCode(0), "");
}

TEST(CredentialStoreWithoutService, RejectsWithTheStoresErrorText) {
  if (!have_program("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each failure says so in one line.
  EXPECT_EXIT(exit(check_rejections_without_service()), ::testing::ExitedWithCode(0),
              "credential store: get_session_token: [^\n]+\n"
              "credential store: set_session_token: [^\n]+\n"
              "credential store: delete_session_token: [^\n]+\n");
}

}  // namespace
