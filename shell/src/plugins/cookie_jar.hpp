#pragma once
// One cookie store for every request of the HTTP facility, kept in a Netscape cookie file.
#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell::detail {

// The jar keeps the limits browsers keep, so that an allowed server cannot grow it without end:
// at most 180 cookies per host and 3000 in all, the oldest dropped first, and none whose name
// and value together pass 4096 bytes. A cookie's domain and path have bounds of their own (a
// host name's 255 bytes, a path attribute's 1024), so that one line of the file has one too.
inline constexpr std::size_t kMaxCookiesPerHost = 180;
inline constexpr std::size_t kMaxCookies = 3000;
inline constexpr std::size_t kMaxCookieNameValueBytes = 4096;
inline constexpr std::size_t kMaxCookieDomainBytes = 255;
inline constexpr std::size_t kMaxCookiePathBytes = 1024;
// "#HttpOnly_" and a dot, the domain, the path, the name and value, two flags, a 64-bit expiry
// with its sign, six tabs and the newline.
inline constexpr std::size_t kMaxCookieLineBytes =
    11 + kMaxCookieDomainBytes + kMaxCookiePathBytes + kMaxCookieNameValueBytes + 2 * 5 + 20 + 6 + 1;

// The file is read whole on the main thread at start-up, so a damaged or planted one must not
// stall that or fill memory; what the jar writes always fits.
inline constexpr std::size_t kMaxCookieFileBytes = 16u << 20;
static_assert(64 + kMaxCookies * kMaxCookieLineBytes <= kMaxCookieFileBytes);

class CookieJar {
 public:
  CookieJar();
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // Makes `easy` read and store its cookies here, first bringing the jar back within its
  // bounds: one answer adds at most the 50 cookies curl takes from it. Any thread.
  void attach(CURL* easy) const;

  // Adds the cookies of a Netscape cookie file; a missing file adds none. A file that cannot
  // be read (too large, unreadable, not a regular file) is moved aside to `<file>.unreadable`
  // with one line on standard error, and the jar starts empty: cookies are disposable.
  Result<void> load(const std::filesystem::path& file);
  // The same from the file's text, whose lines stand oldest first; a line that cannot be read
  // is dropped, and so are the oldest cookies beyond the bounds.
  Result<void> load_text(std::string_view text);
  // Replaces `file` with the store's cookies, oldest first: written beside it, synced, then
  // renamed over it (mode 0600).
  Result<void> save(const std::filesystem::path& file) const;

  // The store's cookies as Netscape cookie lines, oldest first.
  std::vector<std::string> lines() const;

 private:
  static void lock_cb(CURL* handle, curl_lock_data data, curl_lock_access access, void* user);
  static void unlock_cb(CURL* handle, curl_lock_data data, void* user);
  // Drops what passes the bounds; the kept cookies, oldest first.
  std::vector<std::string> keep_within_bounds() const;
  void note_age(const std::string& line) const;

  CURLSH* m_share = nullptr;
  // Recursive: the bounds are kept under the cookie lock, and curl takes it again inside.
  mutable std::array<std::recursive_mutex, CURL_LOCK_DATA_LAST> m_locks;
  // Curl keeps no age a caller can read: the order in which each cookie was first seen,
  // guarded by the cookie lock.
  mutable std::map<std::string, std::uint64_t> m_first_seen;
  mutable std::uint64_t m_next_age = 0;
};

// "<cache dir>/<identifier>/.cookies": $XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
Result<std::filesystem::path> cookie_file_path(const std::string& identifier);

// Creates `dir` and any missing parent with mode 0700.
Result<void> make_private_directories(const std::filesystem::path& dir);

}  // namespace shell::detail
