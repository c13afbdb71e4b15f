// The cookie jar's bounds (per host, in all, per cookie; the oldest dropped first) and a cookie
// file that cannot be read at start.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "plugins/cookie_jar.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using shell::detail::CookieJar;
using shell::detail::kMaxCookieFileBytes;
using shell::detail::kMaxCookies;
using shell::detail::kMaxCookiesPerHost;

// Far in the future, so that nothing here expires while a test runs.
constexpr const char* kExpires = "4102444800";

std::string cookie_line(const std::string& host, const std::string& name, const std::string& value = "v",
                        const std::string& path = "/") {
  return host + "\tFALSE\t" + path + "\tFALSE\t" + kExpires + "\t" + name + "\t" + value + "\n";
}

// Host and name of each cookie held, as "host name".
std::set<std::string> held(const CookieJar& jar) {
  std::set<std::string> out;
  for (const std::string& line : jar.lines()) {
    const auto first_tab = line.find('\t');
    std::size_t name_at = first_tab;
    for (int field = 1; field < 5; ++field) name_at = line.find('\t', name_at + 1);
    const auto name_end = line.find('\t', name_at + 1);
    out.insert(line.substr(0, first_tab) + " " + line.substr(name_at + 1, name_end - name_at - 1));
  }
  return out;
}

// `count` cookies "<prefix><i>" of `host`, oldest first, and the names that must remain.
struct Batch {
  std::string host;
  std::string prefix;
  int count;
  int kept_from;  // the first index that survives
};

struct BoundCase {
  const char* name;
  std::vector<Batch> batches;  // in the order they are added
};

class CookieBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(CookieBounds, KeepTheNewestCookies) {
  std::string text = "# Netscape HTTP Cookie File\n";
  std::set<std::string> expected;
  for (const Batch& batch : GetParam().batches) {
    for (int i = 0; i < batch.count; ++i) {
      text += cookie_line(batch.host, batch.prefix + std::to_string(i));
      if (i >= batch.kept_from) expected.insert(batch.host + " " + batch.prefix + std::to_string(i));
    }
  }
  CookieJar jar;
  ASSERT_TRUE(jar.load_text(text).ok());
  const auto kept = held(jar);
  EXPECT_EQ(kept.size(), expected.size());
  EXPECT_EQ(kept, expected);
}

// 31 hosts of 100: the first 100 cookies are the oldest and go.
std::vector<Batch> many_hosts() {
  std::vector<Batch> out;
  for (int host = 0; host < 31; ++host) out.push_back({"h" + std::to_string(host) + ".test", "c", 100, host == 0 ? 100 : 0});
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Counts, CookieBounds,
    ::testing::Values(
        BoundCase{"PerHost", {{"a.test", "c", 200, 200 - int(kMaxCookiesPerHost)}, {"b.test", "c", 5, 0}}},
        BoundCase{"PerHostAfterAnotherHost", {{"b.test", "c", 5, 0}, {"a.test", "c", 181, 1}}},
        BoundCase{"AtTheBoundNothingGoes", {{"a.test", "c", int(kMaxCookiesPerHost), 0}}},
        BoundCase{"InAll", many_hosts()}),
    [](const auto& info) { return std::string(info.param.name); });

struct SizeCase {
  const char* name;
  std::string line;
  bool kept;
};

class CookieSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CookieSize, IsWithinTheBoundsOfOneCookie) {
  CookieJar jar;
  ASSERT_TRUE(jar.load_text(GetParam().line + cookie_line("a.test", "small")).ok());
  EXPECT_EQ(held(jar).contains("a.test big"), GetParam().kept);
  EXPECT_TRUE(held(jar).contains("a.test small")) << "a cookie too large takes no other with it";
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, CookieSize,
    ::testing::Values(SizeCase{"NameAndValueAtTheBound", cookie_line("a.test", "big", std::string(4093, 'x')), true},
                      SizeCase{"NameAndValuePastTheBound", cookie_line("a.test", "big", std::string(4094, 'x')), false},
                      SizeCase{"PathAtTheBound", cookie_line("a.test", "big", "v", "/" + std::string(1023, 'p')), true},
                      SizeCase{"PathPastTheBound", cookie_line("a.test", "big", "v", "/" + std::string(1024, 'p')), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CookieAge, AReplacedCookieKeepsItsAge) {
  std::string text;
  for (int i = 0; i < int(kMaxCookiesPerHost); ++i) text += cookie_line("a.test", "c" + std::to_string(i));
  // c0 set again, with a new value: still the oldest, so it goes when one more comes.
  text += cookie_line("a.test", "c0", "new") + cookie_line("a.test", "late");
  CookieJar jar;
  ASSERT_TRUE(jar.load_text(text).ok());
  const auto kept = held(jar);
  EXPECT_FALSE(kept.contains("a.test c0"));
  EXPECT_TRUE(kept.contains("a.test c1"));
  EXPECT_TRUE(kept.contains("a.test late"));
}

// What curl holds as `transfer` sees it, without the bounds that reading through the jar applies.
std::size_t held_by(CURL* transfer) {
  curl_slist* list = nullptr;
  curl_easy_getinfo(transfer, CURLINFO_COOKIELIST, &list);
  std::size_t count = 0;
  for (curl_slist* item = list; item; item = item->next) ++count;
  curl_slist_free_all(list);
  return count;
}

// An allowed server that sets 50 cookies in each answer: each transfer starts from a jar within
// its bounds, so the jar never holds more than the bounds and one answer's cookies.
TEST(CookieFlood, EveryTransferStartsWithinTheBounds) {
  CookieJar jar;
  for (int answer = 0; answer < 45; ++answer) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> transfer(curl_easy_init(), &curl_easy_cleanup);
    jar.attach(transfer.get());
    for (int i = 0; i < 50; ++i) {
      const std::string line = cookie_line("tidvara.test", "a" + std::to_string(answer) + "-" + std::to_string(i),
                                           std::string(4000, 'x'));
      curl_easy_setopt(transfer.get(), CURLOPT_COOKIELIST, line.substr(0, line.size() - 1).c_str());
    }
    ASSERT_LE(held_by(transfer.get()), kMaxCookiesPerHost + 50) << "after answer " << answer;
  }
  const auto kept = held(jar);
  EXPECT_EQ(kept.size(), kMaxCookiesPerHost);
  EXPECT_TRUE(kept.contains("tidvara.test a44-49"));
  EXPECT_FALSE(kept.contains("tidvara.test a0-0"));
}

class CookieFile : public ::testing::Test {
 protected:
  test_support::TempDir m_dir{"shell-cookie-jar-test"};
  const fs::path& m_root = m_dir.path();
};

// The largest jar the bounds allow, each cookie as large as one may be: what the writer writes,
// the reader takes, in the same order.
TEST_F(CookieFile, AFullJarOfTheLargestCookiesIsWrittenAndReadBackWhole) {
  std::string text;
  const std::size_t hosts = (kMaxCookies + kMaxCookiesPerHost - 1) / kMaxCookiesPerHost;
  for (std::size_t i = 0; i < kMaxCookies; ++i) {
    const std::string index = std::to_string(i % hosts);
    const std::string host = index + std::string(255 - index.size() - 5, 'd') + ".test";
    const std::string name = "n" + std::to_string(i);
    text += "#HttpOnly_." + host + "\tTRUE\t/" + std::string(1023, 'p') + "\tTRUE\t" + kExpires + "\t" + name + "\t" +
            std::string(4096 - name.size(), 'v') + "\n";
  }
  CookieJar jar;
  ASSERT_TRUE(jar.load_text(text).ok());
  const auto written = jar.lines();
  ASSERT_EQ(written.size(), kMaxCookies);
  const fs::path file = m_root / ".cookies";
  ASSERT_TRUE(jar.save(file).ok());
  EXPECT_LE(fs::file_size(file), kMaxCookieFileBytes);

  testing::internal::CaptureStderr();
  CookieJar again;
  ASSERT_TRUE(again.load(file).ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(again.lines(), written);
}

struct UnreadableCase {
  const char* name;
  std::function<void(const fs::path&)> make;
  const char* reason;
};

class UnreadableCookieFile : public CookieFile, public ::testing::WithParamInterface<UnreadableCase> {};

// Cookies are disposable: the file goes aside, the jar starts empty, and the next start is clean.
TEST_P(UnreadableCookieFile, IsMovedAsideWithOneLineAndTheJarStartsEmpty) {
  const fs::path file = m_root / ".cookies";
  GetParam().make(file);
  testing::internal::CaptureStderr();
  CookieJar jar;
  ASSERT_TRUE(jar.load(file).ok());
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(logged, "the cookie file " + file.string() + " " + GetParam().reason + "; it is moved to " +
                        file.string() + ".unreadable and the program starts without cookies\n");
  EXPECT_TRUE(jar.lines().empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
  EXPECT_TRUE(fs::exists(fs::symlink_status(file.string() + ".unreadable")));
  ASSERT_TRUE(jar.save(file).ok()) << "the exit writes a new file in its place";
  CookieJar next;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(next.load(file).ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnreadableCookieFile,
    ::testing::Values(UnreadableCase{"TooLarge",
                                     [](const fs::path& file) {
                                       std::ofstream(file) << "# Netscape HTTP Cookie File\n";
                                       fs::resize_file(file, kMaxCookieFileBytes + 1);
                                     },
                                     "is larger than 16 MiB"},
                      UnreadableCase{"ADirectory", [](const fs::path& file) { fs::create_directory(file); },
                                     "is not a regular file"},
                      UnreadableCase{"APipe", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
                                     "is not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
