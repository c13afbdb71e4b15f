// The real start-up in its own process: what reaches standard error and the exit code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh home and fresh XDG cache, data and config directories inside a new
// temporary directory, so the probe reads and writes nothing outside it.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tidvara-startup-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_home = pattern;
    m_env = {{"HOME", m_home.string()},
             {"XDG_CACHE_HOME", (m_home / "cache").string()},
             {"XDG_DATA_HOME", (m_home / "data").string()},
             {"XDG_CONFIG_HOME", (m_home / "config").string()}};
  }
  void TearDown() override { fs::remove_all(m_home); }

  // Runs the TIDVARA_PROBE program with the mode as its only argument and this environment,
  // returning its exit code and standard error.
  test_support::Finished probe(const std::string& mode) { return test_support::run_process({TIDVARA_PROBE, mode}, m_env); }
  // True only when DISPLAY is set and non-empty; tests that need a real window skip otherwise.
  static bool has_display() { return std::getenv("DISPLAY") && *std::getenv("DISPLAY"); }
  // The cookie store lies under the test's XDG cache directory, in a folder named by the app
  // identifier.
  fs::path cookie_file() const { return m_home / "cache" / "com.tidvara.desktop" / ".cookies"; }

  fs::path m_home;
  std::map<std::string, std::string> m_env;
};

// Exactly one line on standard error, exit code 101 and no cookie file together show that the
// failure happens before the cookie store is ever written.
TEST_F(StartupTest, FailingContextBuildEndsWith101AndOneLineBeforeAnyWindow) {
  // No display at all: the process must stop before it would need one.
  m_env["DISPLAY"] = "";
  auto finished = probe("context-fails");
  EXPECT_EQ(finished.exit_code, 101);
  EXPECT_EQ(std::count(finished.err.begin(), finished.err.end(), '\n'), 1) << finished.err;
  EXPECT_TRUE(finished.err.starts_with("failed to create the generated application context")) << finished.err;
  EXPECT_FALSE(fs::exists(cookie_file()));
}

TEST_F(StartupTest, FailingSetupStepEndsWith101AndTheSetupMessage) {
  if (!has_display()) GTEST_SKIP() << "needs a display";
  auto finished = probe("setup-fails");
  EXPECT_EQ(finished.exit_code, 101);
  EXPECT_NE(finished.err.find("Failed to setup app: error encountered during setup hook: the probe refused\n"),
            std::string::npos)
      << finished.err;
}

// With both DISPLAY and WAYLAND_DISPLAY empty there is no display server to reach; the failure
// must come from running the application, not from building the context.
TEST_F(StartupTest, NoDisplayIsAFailureToRunTheApplication) {
  m_env["DISPLAY"] = "";
  m_env["WAYLAND_DISPLAY"] = "";
  auto finished = probe("quit");
  EXPECT_EQ(finished.exit_code, 101);
  EXPECT_NE(finished.err.find("error while running the application"), std::string::npos) << finished.err;
}

// The bus address points to a socket path inside the empty temporary home, so no session bus can
// be reached.
TEST_F(StartupTest, WithoutASessionBusStartsAsAProgramOfItsOwn) {
  if (!has_display()) GTEST_SKIP() << "needs a display";
  // No bus to claim the session on: the start goes on to its setup step, as a first start does.
  m_env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (m_home / "no-bus").string();
  auto finished = probe("setup-fails");
  EXPECT_EQ(finished.exit_code, 101);
  EXPECT_NE(finished.err.find("Failed to setup app: error encountered during setup hook: the probe refused\n"),
            std::string::npos)
      << finished.err;
}

class StartupExit : public StartupTest, public ::testing::WithParamInterface<const char*> {};

// Quit and closing window `main` end the program the same way.
TEST_P(StartupExit, EndsWithZeroAndTheCookieFileReadAtStartIsWrittenBack) {
  // The cookie file is written with mode 0644 before the run; after a clean exit it must still
  // hold the cookie value and have mode 0600, so the app writes it back with owner-only
  // permissions.
  if (!has_display() || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a display and a session bus";
  fs::create_directories(cookie_file().parent_path());
  {
    std::ofstream file(cookie_file());
    file << "# Netscape HTTP Cookie File\n"
         << "tidvara.se\tFALSE\t/\tTRUE\t4102444800\tsession\tkept-across-runs\n";
  }
  fs::permissions(cookie_file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                     fs::perms::others_read);
  auto finished = probe(GetParam());
  ASSERT_EQ(finished.exit_code, 0) << finished.err;
  std::ifstream file(cookie_file());
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("kept-across-runs"), std::string::npos) << text.str();
  struct stat info {};
  ASSERT_EQ(stat(cookie_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The name generator maps each mode to a test name, because gtest accepts only letters, digits and
// underscores there and "close-window" contains a dash.
INSTANTIATE_TEST_SUITE_P(Ways, StartupExit, ::testing::Values("quit", "close-window"),
                         [](const auto& info) { return std::string(info.param) == "quit" ? "Quit" : "CloseWindow"; });

}  // namespace
