#pragma once
// One cookie store for every request of the HTTP facility, kept in a Netscape cookie file.
#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell::detail {

// The file holds only the cookies of the few allowed hosts, a few KiB; it is read whole on the
// main thread at start-up, so a damaged or planted file must not stall that or fill memory.
// Curl keeps a cookie line under 5000 bytes: this leaves room for well over a thousand.
inline constexpr std::size_t kMaxCookieFileBytes = 8u << 20;

class CookieJar {
 public:
  CookieJar();
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // Makes `easy` read and store its cookies here. Any thread.
  void attach(CURL* easy) const;

  // Adds the cookies of a Netscape cookie file; a missing file adds none, a file larger than
  // kMaxCookieFileBytes is refused.
  Result<void> load(const std::filesystem::path& file);
  // The same from the file's text; a line that cannot be read is dropped.
  Result<void> load_text(std::string_view text);
  // Replaces `file` with the store's cookies: written beside it, synced, then renamed over it (mode 0600).
  Result<void> save(const std::filesystem::path& file) const;

  // The store's cookies as Netscape cookie lines.
  std::vector<std::string> lines() const;

 private:
  static void lock_cb(CURL* handle, curl_lock_data data, curl_lock_access access, void* user);
  static void unlock_cb(CURL* handle, curl_lock_data data, void* user);

  CURLSH* m_share = nullptr;
  mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> m_locks;
};

// "<cache dir>/<identifier>/.cookies": $XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
Result<std::filesystem::path> cookie_file_path(const std::string& identifier);

// Creates `dir` and any missing parent with mode 0700.
Result<void> make_private_directories(const std::filesystem::path& dir);

}  // namespace shell::detail
