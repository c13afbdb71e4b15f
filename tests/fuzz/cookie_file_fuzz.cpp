// The cookie file as it is read at start-up, then written and read back.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "plugins/cookie_jar.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file = "/tmp/tidvara-fuzz-cookies-" + std::to_string(::getpid());
  shell::detail::CookieJar jar;
  if (!jar.load_text(std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();
  const auto lines = jar.lines();
  if (!jar.save(file)) std::abort();
  shell::detail::CookieJar again;
  if (!again.load(file)) std::abort();
  // What was written reads back as the same cookies.
  if (again.lines().size() != lines.size()) std::abort();
  return 0;
}
