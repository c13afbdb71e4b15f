// The shell's exit with work out in other threads, in a process of its own (the exit probe): a
// quit ends within the second, with code 0 and the cookie file written, whatever the transfers
// are doing, and no answer to a call runs outside the main loop.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/local_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test_support::Child;
using test_support::LocalServer;
using test_support::ReceivedRequest;
using test_support::Reply;

// A name server that reads every question and answers none, on an address of the loopback net
// of its own.
class SilentResolver {
 public:
  SilentResolver() {
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 100 && m_address.empty(); ++attempt) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(53);
      std::string text = "127.53." + std::to_string(random() % 250 + 1) + "." + std::to_string(random() % 250 + 1);
      ::inet_pton(AF_INET, text.c_str(), &address.sin_addr);
      if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) m_address = text;
    }
    if (m_address.empty()) throw std::runtime_error("no loopback address free for port 53");
    m_reader = std::thread([this] { read_questions(); });
  }

  ~SilentResolver() {
    m_stopping = true;
    m_reader.join();
    ::close(m_socket);
  }

  const std::string& address() const { return m_address; }
  int questions() const { return m_questions.load(); }

 private:
  void read_questions() {
    pollfd fd{m_socket, POLLIN, 0};
    char buffer[1500];
    while (!m_stopping) {
      if (::poll(&fd, 1, 50) > 0 && ::recv(m_socket, buffer, sizeof buffer, 0) > 0) ++m_questions;
    }
  }

  int m_socket = -1;
  std::string m_address;
  std::atomic<bool> m_stopping{false};
  std::atomic<int> m_questions{0};
  std::thread m_reader;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ShellExit : public ::testing::Test {
 protected:
  test_support::TempDir m_dir{"shell-exit-test"};
  const fs::path& m_root = m_dir.path();
};

// One transfer waits on a name server that never answers (libcurl's lookup thread sits in
// getaddrinfo for the system's time-outs, ten seconds here), one trickles in, four hold their
// answer and one waits in the pool's queue behind them.
TEST_F(ShellExit, SigtermWithTransfersOutEndsWithinASecondWithTheCookieFileWritten) {
  if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  SilentResolver resolver;
  LocalServer server([](const ReceivedRequest& request) {
    if (request.target == "/slow") return Reply{200, "OK", {}, "", false, true};
    return Reply{200, "OK", {}, "late", true};
  });
  // The probe gets a name server of its own in a mount namespace of its own.
  const fs::path resolv = m_root / "resolv.conf";
  std::ofstream(resolv) << "nameserver " << resolver.address() << "\n";
  const fs::path cookies = m_root / "cache" / "com.example.exit-probe" / ".cookies";
  fs::create_directories(cookies.parent_path());
  std::ofstream(cookies) << "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tkept\tacross-the-exit\n";
  ::chmod(cookies.c_str(), 0644);

  std::vector<std::string> argv = {"unshare"};
  if (::geteuid() != 0) argv.insert(argv.end(), {"--user", "--map-root-user"});
  argv.insert(argv.end(), {"--mount", "--", "sh", "-c", "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"",
                           resolv.string(), SHELL_EXIT_PROBE, server.url(""), "http://stuck.exit-test.example/"});
  Child probe(argv, {{"HOME", (m_root / "home").string()},
                     {"XDG_CACHE_HOME", (m_root / "cache").string()},
                     {"XDG_DATA_HOME", (m_root / "data").string()},
                     {"XDG_CONFIG_HOME", (m_root / "config").string()}});
  ASSERT_TRUE(probe.read_until([&] { return probe.out().find("sent\n") != std::string::npos; }, std::chrono::seconds(60)))
      << probe.err();
  ASSERT_TRUE(probe.read_until([&] { return resolver.questions() > 0 && server.received().size() >= 5; },
                               std::chrono::seconds(60)))
      << "questions " << resolver.questions() << ", requests " << server.received().size() << "\n" << probe.err();

  ::kill(probe.pid(), SIGTERM);
  const auto asked = Clock::now();
  const int code = probe.wait_for_exit(std::chrono::seconds(30));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  probe.read_until([] { return false; }, std::chrono::milliseconds(100));

  RecordProperty("quit_ms", static_cast<int>(took.count()));
  EXPECT_EQ(code, 0) << probe.err();
  EXPECT_LT(took.count(), 1000) << "the quit took " << took.count() << " ms";
  // Every call is answered, on the main loop: those still out when the loop ends too.
  for (const char* name : {"lookup", "slow", "hold-0", "hold-1", "hold-2", "hold-3", "queued"})
    EXPECT_NE(probe.out().find(std::string(name) + " rejected: \"Request cancelled\""), std::string::npos)
        << name << "\n" << probe.out();
  for (const char* report : {"outside the main loop", "Sanitizer", "runtime error"})
    EXPECT_EQ(probe.err().find(report), std::string::npos) << probe.err();
  struct stat file {};
  ASSERT_EQ(::stat(cookies.c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u) << "the exit wrote the file anew";
  EXPECT_NE(read_file(cookies).find("\tkept\tacross-the-exit"), std::string::npos) << read_file(cookies);
}

}  // namespace
