// The session bus links of one process on a bus of the test's own, stopped and started again on its
// path as a restart does: what the links tell on standard error, and a bus that answers late.
// Each case runs in a process of its own (ctest runs them one by one), so GDBus's shared
// connection and the links' process-wide knowledge start afresh.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "helpers/bus_link.hpp"
#include "shell/session_bus.hpp"

namespace {

using shell::detail::SessionBusLink;

// Iterates the main context until `done` holds; the deadline only keeps a broken build from hanging.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const guint wake = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(wake);
  return done();
}

// A dbus-daemon listening on a path of the test's own, which a new daemon takes over after a stop.
class Daemon {
 public:
  Daemon() {
    m_dir = g_dir_make_tmp("bus-link-XXXXXX", nullptr);
    m_address = std::string("unix:path=") + m_dir + "/bus";
  }
  ~Daemon() {
    stop();
    g_remove((std::string(m_dir) + "/bus").c_str());
    g_rmdir(m_dir);
    g_free(m_dir);
  }
  const std::string& address() const { return m_address; }

  bool start() {
    g_autofree gchar* daemon = g_find_program_in_path("dbus-daemon");
    if (!daemon) return false;
    const std::string flag = "--address=" + m_address;
    const gchar* argv[] = {daemon, "--session", "--nofork", "--print-address=1", flag.c_str(), nullptr};
    gint out = -1;
    const GSpawnChildSetupFunc die_with_parent = [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); };
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL),
                                  die_with_parent, nullptr, &m_pid, nullptr, &out, nullptr, nullptr))
      return false;
    // It prints its address once it listens.
    char c = 0;
    bool printed = false;
    while (read(out, &c, 1) == 1 && c != '\n') printed = true;
    close(out);
    return printed;
  }

  void stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    g_spawn_close_pid(m_pid);
    m_pid = 0;
  }

 private:
  gchar* m_dir = nullptr;
  std::string m_address;
  GPid m_pid = 0;
};

// A link and what its owner was told.
struct Owner {
  Owner(SessionBusLink::Kind kind, const char* who)
      : link(kind, who, SessionBusLink::Handlers{[this](GDBusConnection*) { ++connected; },
                                                 [this](const GError*) { ++closed; }}) {}
  int connected = 0;
  int closed = 0;
  SessionBusLink link;
};

class BusLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_daemon.start()) GTEST_SKIP() << "no dbus-daemon to run a private session bus";
    // Alone in the process here: no other thread reads the environment yet.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", m_daemon.address().c_str(), TRUE);
  }

  // The tray's kind of link beside two of the other kind, as the program has them.
  void make_owners() {
    m_owners.push_back(std::make_unique<Owner>(SessionBusLink::Kind::Private, "single instance"));
    m_owners.push_back(std::make_unique<Owner>(SessionBusLink::Kind::Shared, "tray icon"));
    m_owners.push_back(std::make_unique<Owner>(SessionBusLink::Kind::Private, "global shortcuts"));
  }
  bool all_connected(int times) const {
    for (const auto& owner : m_owners)
      if (owner->connected != times || !owner->link.connection()) return false;
    return true;
  }
  void restart_bus() {
    m_daemon.stop();
    ASSERT_TRUE(pump_until([&] {
      for (const auto& owner : m_owners)
        if (owner->link.connection()) return false;
      return true;
    }));
    ASSERT_TRUE(m_daemon.start());
  }
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(text.substr(start, end - start));
    return out;
  }

  Daemon m_daemon;
  std::vector<std::unique_ptr<Owner>> m_owners;
};

TEST_F(BusLinkTest, ARestartIsToldInOneLineForEveryLinkAndEachRestartAgain) {
  make_owners();
  testing::internal::CaptureStderr();
  for (auto& owner : m_owners) owner->link.start();
  ASSERT_TRUE(pump_until([&] { return all_connected(1); }));
  for (int restart = 1; restart <= 2; ++restart) {
    restart_bus();
    ASSERT_TRUE(pump_until([&] { return all_connected(restart + 1); })) << "restart " << restart;
  }
  const auto told = lines(testing::internal::GetCapturedStderr());
  ASSERT_EQ(told.size(), 2u) << testing::PrintToString(told);
  for (const auto& line : told) {
    EXPECT_TRUE(line.starts_with("the session bus closed the connection (")) << line;
    EXPECT_TRUE(line.ends_with("); single instance, tray icon and global shortcuts come back on a new one")) << line;
  }
  for (const auto& owner : m_owners) EXPECT_EQ(owner->closed, 2);
}

// One connection closed while the bus stays: told, and the bus's own end later is told as well.
TEST_F(BusLinkTest, AConnectionClosedAloneIsToldAndTheBusEndingLaterToo) {
  make_owners();
  testing::internal::CaptureStderr();
  for (auto& owner : m_owners) owner->link.start();
  ASSERT_TRUE(pump_until([&] { return all_connected(1); }));
  g_dbus_connection_close_sync(m_owners[0]->link.connection(), nullptr, nullptr);
  ASSERT_TRUE(pump_until([&] { return m_owners[0]->connected == 2 && m_owners[0]->link.connection(); }));
  restart_bus();
  ASSERT_TRUE(pump_until([&] {
    return m_owners[0]->connected == 3 && m_owners[1]->connected == 2 && m_owners[2]->connected == 2;
  }));
  const auto told = lines(testing::internal::GetCapturedStderr());
  ASSERT_EQ(told.size(), 2u) << testing::PrintToString(told);
  EXPECT_TRUE(told[0].starts_with("the session bus closed the connection (")) << told[0];
  EXPECT_TRUE(told[1].starts_with("the session bus closed the connection (")) << told[1];
}

// The start found no answer and set the bus aside: the links wait without asking or writing, and
// all come up once it answers.
TEST_F(BusLinkTest, LinksStartedWhileTheBusIsAwaitedComeUpOnceItAnswers) {
  SessionBusLink::wait_for_bus();
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "none:", TRUE);
  make_owners();
  testing::internal::CaptureStderr();
  for (auto& owner : m_owners) owner->link.start();
  // Long past the point where a link asking every 250 ms would have written that it cannot reach it.
  pump_until([] { return false; }, std::chrono::milliseconds(SessionBusLink::kRetryMs * SessionBusLink::kFailuresBeforeReport + 1000));
  for (const auto& owner : m_owners) EXPECT_EQ(owner->connected, 0);
  // The program's own code waiting on the bus too, such as the credential store.
  int told = 0;
  shell::when_session_bus_answers([&] { ++told; });
  EXPECT_EQ(told, 0);
  g_setenv("DBUS_SESSION_BUS_ADDRESS", m_daemon.address().c_str(), TRUE);
  SessionBusLink::bus_answers();
  EXPECT_EQ(told, 1);
  ASSERT_TRUE(pump_until([&] { return all_connected(1); }));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Once it has answered, nothing waits.
  shell::when_session_bus_answers([&] { ++told; });
  EXPECT_EQ(told, 2);
}

}  // namespace
