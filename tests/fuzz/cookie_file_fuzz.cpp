// The cookie file as it is read at start-up, then written and read back.
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/cookie_jar.hpp"

namespace {

// Cookies that outlive `cutoff` (or end with the session); the store drops expired ones
// whenever it takes a cookie in, so those come and go and are not compared.
std::size_t lasting(const std::vector<std::string>& lines, std::time_t cutoff) {
  std::size_t count = 0;
  for (const auto& line : lines) {
    std::size_t field = 0, start = 0;
    for (; field < 4 && start != std::string::npos; ++field) {
      start = line.find('\t', start);
      if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) continue;
    const long long expires = std::strtoll(line.c_str() + start, nullptr, 10);
    if (expires == 0 || expires > cutoff) ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file = "/tmp/tidvara-fuzz-cookies-" + std::to_string(::getpid());
  // Far enough ahead that no cookie counted here expires before the second reading.
  const std::time_t cutoff = std::time(nullptr) + 3600;
  shell::detail::CookieJar jar;
  if (!jar.load_text(std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();
  const auto lines = jar.lines();
  if (!jar.save(file)) std::abort();
  shell::detail::CookieJar again;
  if (!again.load(file)) std::abort();
  // What was written reads back as the same cookies.
  if (lasting(again.lines(), cutoff) != lasting(lines, cutoff)) std::abort();
  return 0;
}
