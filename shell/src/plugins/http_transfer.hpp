#pragma once
// One HTTP request performed with libcurl, on the calling (worker) thread.
#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/cookie_jar.hpp"
#include "shell/plugins.hpp"
#include "shell/result.hpp"
#include "shell/url.hpp"

namespace shell::detail {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequestSpec {
  std::string method;
  Url url;  // the address that passed the scope check, the object the request goes to
  HeaderList headers;
  std::optional<std::vector<std::uint8_t>> data;
};

// The bytes of answer bodies held at once, by every request together: those being received and
// those waiting for the page to read them. Thread-safe.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t limit) : m_limit(limit) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  std::size_t limit() const { return m_limit; }
  bool full() const { return m_used.load() >= m_limit; }
  // Takes nothing and answers false when `bytes` would pass the limit.
  bool take(std::size_t bytes);
  void give_back(std::size_t bytes) { m_used.fetch_sub(bytes); }

 private:
  const std::size_t m_limit;
  std::atomic<std::size_t> m_used{0};
};

// What one body has taken from a budget, given back when it goes; without a budget, unbounded.
class BudgetShare {
 public:
  explicit BudgetShare(BodyBudget* budget = nullptr) : m_budget(budget) {}
  BudgetShare(BudgetShare&& other) noexcept
      : m_budget(std::exchange(other.m_budget, nullptr)), m_bytes(std::exchange(other.m_bytes, 0)) {}
  BudgetShare& operator=(BudgetShare&& other) noexcept {
    if (this != &other) {
      release();
      m_budget = std::exchange(other.m_budget, nullptr);
      m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
  }
  ~BudgetShare() { release(); }

  bool grow(std::size_t bytes);
  void release();

 private:
  BodyBudget* m_budget = nullptr;
  std::size_t m_bytes = 0;
};

struct HttpResponse {
  long status = 0;
  std::string status_text;
  std::string url;     // the last address followed
  HeaderList headers;  // names in lower case, in the order received
  std::vector<std::uint8_t> body;
  BudgetShare body_share;  // the body's bytes in the budget, for as long as the body is held
};

inline constexpr std::string_view kRequestCancelled = "Request cancelled";
inline constexpr std::string_view kNotAllowed = "url not allowed on the configured scope: ";

using TransferLimits = HttpLimits;

// Whether a redirect may go to an address; the same test as the one `fetch` made.
using AddressCheck = std::function<bool(const Url&)>;

// Lets another thread stop a transfer that is under way. Thread-safe.
class TransferControl {
 public:
  void cancel();
  bool cancelled() const { return m_cancelled.load(); }

  // The transfer's multi handle, woken on cancel while it is bound.
  void bind(CURLM* multi);
  void unbind();

 private:
  std::atomic<bool> m_cancelled{false};
  std::mutex m_lock;
  CURLM* m_multi = nullptr;
};

// A method that is an HTTP token and none of CONNECT, TRACE, TRACK; header names that are tokens and values without CR, LF or NUL,
// so nothing the page gives can add a line to the request; none of the names that browsers
// keep for themselves (framing, host, cookies, "Proxy-" and "Sec-" names), which are refused.
Result<void> validate_request(const HttpRequestSpec& request);

// TLS verified against the system's CA bundle, cookies from and into `jar`. Redirects are
// followed here one hop at a time, each address read with `parse_url` and admitted by
// `allowed`; a hop to another origin drops the page's headers and never resends a body.
// The body counts against `budget` from its first byte. Libcurl's threaded name lookup is left
// behind, not waited for, when the transfer ends before it does.
// Fails with curl's error text, a refusal, a bound's text, or kRequestCancelled.
Result<HttpResponse> perform_transfer(const HttpRequestSpec& request, const CookieJar& jar, TransferControl& control,
                                      const AddressCheck& allowed, const TransferLimits& limits = {},
                                      BodyBudget* budget = nullptr);

// The refusal when the bodies held together reach `limit`.
std::string held_bodies_text(std::size_t limit);

// False for the statuses whose answers carry no body: 101, 103, 204, 205, 304.
bool status_has_body(long status);

// The standard reason phrase, or empty for a status without one.
std::string_view canonical_reason(long status);

}  // namespace shell::detail
