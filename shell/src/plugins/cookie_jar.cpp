#include "plugins/cookie_jar.hpp"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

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

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// A missing file reads as empty. Not g_file_get_contents, which has no bound on the size; opened
// without blocking, so that a pipe planted in its place cannot hold up the start.
Result<std::string> read_text_file(const fs::path& file) {
  Descriptor file_fd{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file_fd.fd < 0) {
    if (errno == ENOENT) return std::string();
    return make_error(system_error_text("cannot read the cookie file " + file.string(), errno));
  }
  struct stat status {};
  if (::fstat(file_fd.fd, &status) != 0)
    return make_error(system_error_text("cannot read the cookie file " + file.string(), errno));
  if (!S_ISREG(status.st_mode)) return make_error("the cookie file " + file.string() + " is not a regular file");
  int error = 0;
  auto text = read_to_end(file_fd.fd, error, kMaxCookieFileBytes);
  if (text) return std::move(*text);
  if (error == EFBIG)
    return make_error("the cookie file " + file.string() + " is larger than " + byte_size_text(kMaxCookieFileBytes));
  return make_error(system_error_text("cannot read the cookie file " + file.string(), error));
}

// Cookies are disposable (the session token lives elsewhere): a file that cannot be read must
// not keep the program from starting, then or at any later start.
void set_aside(const fs::path& file, const std::string& reason) {
  const fs::path aside = file.string() + ".unreadable";
  std::string message = reason;
  if (g_rename(file.c_str(), aside.c_str()) == 0)
    message += "; it is moved to " + aside.string() + " and the program starts without cookies";
  else
    message += "; it cannot be moved aside (" + std::string(std::strerror(errno)) + ") and the program starts without cookies";
  std::fprintf(stderr, "%s\n", message.c_str());
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

// One Netscape line as the bounds see it.
struct CookieFacts {
  std::string identity;  // what makes two lines one cookie, compared as curl compares them
  std::string host;
  bool fits = false;     // within the bounds of one cookie
};

std::optional<CookieFacts> read_facts(std::string_view line) {
  if (line.starts_with("#HttpOnly_")) line.remove_prefix(10);
  std::vector<std::string_view> fields;
  while (fields.size() < 6) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) break;
    fields.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  if (fields.size() < 5) return std::nullopt;
  // Without a value the last field is the name.
  const std::string_view name = fields.size() == 6 ? fields[5] : line;
  const std::string_view value = fields.size() == 6 ? line : std::string_view();
  std::string_view domain = fields[0];
  // Curl drops a domain's leading dots as it reads, and reads an empty path as "/".
  domain.remove_prefix(std::min(domain.find_first_not_of('.'), domain.size()));
  const std::string_view path = fields[2].empty() ? std::string_view("/") : fields[2];
  CookieFacts facts;
  facts.host = lower(domain);
  facts.identity = facts.host + '\t' + std::string(fields[1]) + '\t' + lower(path) + '\t' + lower(name);
  facts.fits = name.size() + value.size() <= kMaxCookieNameValueBytes && domain.size() <= kMaxCookieDomainBytes &&
               path.size() <= kMaxCookiePathBytes;
  return facts;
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

namespace {

void connect(CURL* easy, CURLSH* share) {
  curl_easy_setopt(easy, CURLOPT_SHARE, share);
  // An empty file name switches the cookie engine on without reading anything.
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
}

}  // namespace

void CookieJar::attach(CURL* easy) const {
  (void)keep_within_bounds();
  connect(easy, m_share);
}

void CookieJar::note_age(const std::string& line) const {
  if (auto facts = read_facts(line)) m_first_seen.try_emplace(facts->identity, m_next_age++);
}

std::vector<std::string> CookieJar::keep_within_bounds() const {
  std::vector<std::string> kept;
  EasyHandle easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy || !m_share) return kept;
  connect(easy.get(), m_share);
  // Held throughout, so that no transfer adds a cookie between the reading and the rebuilding.
  std::lock_guard cookies(m_locks.at(CURL_LOCK_DATA_COOKIE));
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(easy.get(), CURLINFO_COOKIELIST, &list) != CURLE_OK) return kept;
  struct Held {
    std::uint64_t age;
    std::string line;
    std::optional<CookieFacts> facts;
  };
  std::vector<Held> held;
  for (curl_slist* item = list; item; item = item->next) {
    Held cookie{0, item->data, read_facts(item->data)};
    cookie.age = cookie.facts ? m_first_seen.try_emplace(cookie.facts->identity, m_next_age).first->second : m_next_age;
    if (cookie.age == m_next_age) ++m_next_age;
    held.push_back(std::move(cookie));
  }
  curl_slist_free_all(list);
  std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) { return a.age < b.age; });

  // Newest first, so that what passes a bound is the oldest.
  std::unordered_map<std::string, std::size_t> per_host;
  std::map<std::string, std::uint64_t> ages;
  std::vector<const Held*> keep;
  for (auto cookie = held.rbegin(); cookie != held.rend(); ++cookie) {
    if (!cookie->facts) continue;
    if (!cookie->facts->fits || keep.size() == kMaxCookies) continue;
    if (++per_host[cookie->facts->host] > kMaxCookiesPerHost) continue;
    keep.push_back(&*cookie);
    ages.emplace(cookie->facts->identity, cookie->age);
  }
  std::reverse(keep.begin(), keep.end());
  for (const Held* cookie : keep) kept.push_back(cookie->line);
  if (keep.size() != held.size()) {
    curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, "ALL");
    for (const std::string& line : kept) curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, line.c_str());
  }
  m_first_seen = std::move(ages);
  return kept;
}

Result<void> CookieJar::load(const fs::path& file) {
  if (!m_share) return make_error("cannot create the cookie store");
  auto text = read_text_file(file);
  if (text) return load_text(*text);
  set_aside(file, text.error().message);
  return {};
}

Result<void> CookieJar::load_text(std::string_view text) {
  if (!m_share) return make_error("cannot create the cookie store");
  EasyHandle easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return make_error("cannot create the cookie store");
  connect(easy.get(), m_share);
  std::unique_lock cookies(m_locks.at(CURL_LOCK_DATA_COOKIE));
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.find('\0') != std::string::npos) continue;
    // Curl skips comments itself but keeps "#HttpOnly_" lines; a line it cannot read is dropped.
    note_age(line);
    curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, line.c_str());
  }
  cookies.unlock();
  (void)keep_within_bounds();
  return {};
}

std::vector<std::string> CookieJar::lines() const { return keep_within_bounds(); }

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
