#include "plugins/cookie_jar.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "helpers/byte_size.hpp"
#include "helpers/whole_file.hpp"
#include "helpers/xdg_dirs.hpp"
#include "plugins/http_curl.hpp"
#include "shell/glib_holders.hpp"

namespace shell::detail {
namespace {

namespace fs = std::filesystem;

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

std::string system_error_text(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// The identifier becomes one directory name; anything that could climb out of the cache is refused.
bool usable_directory_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// A missing file reads as empty. Not g_file_get_contents, which has no bound on the size.
Result<std::string> read_text_file(const fs::path& file) {
  int error = 0;
  auto text = read_whole_file(file.c_str(), error, kMaxCookieFileBytes);
  if (text) return std::move(*text);
  if (error == ENOENT) return std::string();
  if (error == EFBIG)
    return make_error("the cookie file " + file.string() + " is larger than " + byte_size_text(kMaxCookieFileBytes));
  return make_error(system_error_text("cannot read the cookie file " + file.string(), error));
}

// GLib syncs the new file before its rename but not the directory that records the rename.
void sync_directory(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A cookie read from a "." or ".#x" line has a domain that is empty, only dots or starts with
// "#" once curl drops its leading dots: written, it would read back as another cookie, as a
// comment or not at all. No server can set such a cookie.
bool file_can_hold(std::string_view line) {
  if (line.starts_with("#HttpOnly_")) line.remove_prefix(10);
  line.remove_prefix(std::min(line.find_first_not_of('.'), line.size()));
  return !line.empty() && line[0] != '#' && line[0] != '\t';
}

}  // namespace

CookieJar::CookieJar() {
  ensure_curl_initialised();
  m_share = curl_share_init();
  if (!m_share) return;
  curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &CookieJar::lock_cb);
  curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &CookieJar::unlock_cb);
  curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
  curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

CookieJar::~CookieJar() {
  if (m_share) curl_share_cleanup(m_share);
}

void CookieJar::lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<CookieJar*>(user)->m_locks.at(static_cast<std::size_t>(data)).lock();
}

void CookieJar::unlock_cb(CURL*, curl_lock_data data, void* user) {
  static_cast<CookieJar*>(user)->m_locks.at(static_cast<std::size_t>(data)).unlock();
}

void CookieJar::attach(CURL* easy) const {
  curl_easy_setopt(easy, CURLOPT_SHARE, m_share);
  // An empty file name switches the cookie engine on without reading anything.
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
}

Result<void> CookieJar::load(const fs::path& file) {
  if (!m_share) return make_error("cannot create the cookie store");
  auto text = read_text_file(file);
  if (!text) return text.error();
  return load_text(*text);
}

Result<void> CookieJar::load_text(std::string_view text) {
  if (!m_share) return make_error("cannot create the cookie store");
  EasyHandle easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return make_error("cannot create the cookie store");
  attach(easy.get());
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.find('\0') != std::string::npos) continue;
    // Curl skips comments itself but keeps "#HttpOnly_" lines; a line it cannot read is dropped.
    curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, line.c_str());
  }
  return {};
}

std::vector<std::string> CookieJar::lines() const {
  std::vector<std::string> out;
  EasyHandle easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy || !m_share) return out;
  attach(easy.get());
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(easy.get(), CURLINFO_COOKIELIST, &list) != CURLE_OK) return out;
  for (curl_slist* item = list; item; item = item->next) out.emplace_back(item->data);
  curl_slist_free_all(list);
  return out;
}

Result<void> CookieJar::save(const fs::path& file) const {
  std::string text = "# Netscape HTTP Cookie File\n\n";
  for (const auto& line : lines())
    if (file_can_hold(line)) text += line + "\n";
  GPtr<GError> error;
  if (!g_file_set_contents_full(file.c_str(), text.data(), static_cast<gssize>(text.size()),
                                static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                                   G_FILE_SET_CONTENTS_DURABLE),
                                0600, out_ptr(error)))
    return make_error("cannot write the cookie file: " + std::string(error ? error->message : "unknown error"));
  sync_directory(file.parent_path());
  return {};
}

Result<fs::path> cookie_file_path(const std::string& identifier) {
  if (!usable_directory_name(identifier)) return make_error("the bundle identifier is not a usable directory name");
  fs::path cache = xdg_base_directory("XDG_CACHE_HOME", ".cache");
  if (cache.empty()) return make_error("no cache directory: neither XDG_CACHE_HOME nor a home directory is set");
  return cache / identifier / ".cookies";
}

Result<void> make_private_directories(const fs::path& dir) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
    return make_error(system_error_text("cannot create " + dir.string(), errno));
  return {};
}

}  // namespace shell::detail
