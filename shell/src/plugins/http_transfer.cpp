/*
 * Performs one HTTP request with libcurl and follows its redirects by hand. perform_transfer runs
 * one hop at a time through perform_hop. Each hop builds an easy handle from request_headers and
 * set_method_and_body, and its header_cb and write_cb fill a Received record that bounds the
 * headers and body and charges the body to a shared BodyBudget through a BudgetShare. run drives
 * the handle on a private multi handle that TransferControl can wake on cancel. After each
 * redirect, the Location is resolved, checked for scheme and against the AddressCheck, and follow
 * rewrites the request as the Fetch redirect steps do.
 */
#include "plugins/http_transfer.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

#include "helpers/byte_size.hpp"
#include "plugins/http_curl.hpp"

namespace shell::detail {
namespace {

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using MultiHandle = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;
using HeaderSlist = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Takes an unsigned char because passing a negative char to std::isalnum is undefined; a token
// character is a letter or digit, or one of the listed punctuation marks.
bool is_token_char(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// An empty string is not a token, so validate_request refuses an empty method or header name.
bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

// Lowers byte by byte through unsigned char, so bytes outside ASCII pass unchanged in the default
// locale.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Leading trim drops only spaces and tabs, but trailing trim also drops CR and LF, so a raw header
// line such as "HTTP/1.1 200 OK\r\n" becomes "HTTP/1.1 200 OK".
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Only the stored names are lowered, so `name` must already be lower case: "content-type" finds
// "Content-Type", but "Content-Type" finds nothing.
bool has_header(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == name; });
}

// Per-hop state that both callbacks reach through their user pointer; it lives on perform_hop's
// stack for the whole of run. The constructor binds body_share to the budget so the body counts
// from its first byte.
struct Received {
  Received(const TransferLimits& limits, BodyBudget* budget) : limits(limits), budget(budget) {
    response.body_share = BudgetShare(budget);
  }
  const TransferLimits& limits;
  BodyBudget* budget;
  HttpResponse response;
  std::string reason;  // the server's own phrase, for statuses without a standard one
  std::size_t header_bytes = 0;
  bool body_too_large = false;
  bool headers_too_large = false;
  bool budget_spent = false;

  // The memory goes with the bytes: a body cleared and then held unread must hold nothing.
  void clear_body() {
    // Swapping with an empty vector frees the capacity, which clear() would keep, before the
    // budget is given back.
    std::vector<std::uint8_t>().swap(response.body);
    response.body_share.release();
  }
};

// The names the Fetch standard keeps from pages: what frames the request or names its peer
// belongs to the client alone.
constexpr std::string_view kForbiddenHeaders[] = {
    "accept-charset", "accept-encoding", "access-control-request-headers", "access-control-request-method",
    "connection", "content-length", "cookie", "cookie2", "date", "dnt", "expect", "host", "keep-alive", "origin",
    "referer", "set-cookie", "te", "trailer", "transfer-encoding", "upgrade", "via"};

// The methods the Fetch standard keeps from pages: a tunnel through the server, and an echo of
// the request that would hand the page the cookies it may not read.
bool is_forbidden_method(std::string_view method) {
  const std::string key = lower(method);
  return key == "connect" || key == "trace" || key == "track";
}

// Checks each comma-separated item after trimming, e.g. "GET, trace" is refused at its second
// item. Because start may equal size, an empty value or a trailing comma yields an empty item,
// which is not a forbidden method.
bool names_forbidden_method(std::string_view value) {
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    if (is_forbidden_method(trim(value.substr(start, comma == std::string_view::npos ? value.npos : comma - start))))
      return true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

// Refuses every "proxy-" and "sec-" name outright. The method-override names are refused only when
// their value names a forbidden method, so "X-HTTP-Method-Override: PUT" passes.
bool is_forbidden_header(std::string_view name, std::string_view value) {
  const std::string key = lower(name);
  if (key.starts_with("proxy-") || key.starts_with("sec-")) return true;
  for (std::string_view forbidden : kForbiddenHeaders)
    if (key == forbidden) return true;
  if (key == "x-http-method" || key == "x-http-method-override" || key == "x-method-override")
    return names_forbidden_method(value);
  return false;
}

// The headers that describe a body, removed by follow when a redirect turns the request into a
// bodiless GET.
bool is_body_header(std::string_view name) {
  const std::string key = lower(name);
  return key == "content-type" || key == "content-encoding" || key == "content-language" || key == "content-location";
}

// Only these statuses are followed; a 300 or 304 is handed back as received, even with a Location.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Scheme, host and port alone decide; paths and queries may differ.
bool same_origin(const Url& a, const Url& b) { return a.scheme == b.scheme && a.host == b.host && a.port == b.port; }

// Exact, case-sensitive match, so callers pass lower-case names to match answer_headers' lowering.
std::optional<std::string> header_value(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return std::nullopt;
}

// Only counts the headers against their bound and keeps the reason phrase, which libcurl does
// not keep; the headers themselves are read from libcurl once the answer is in.
size_t header_cb(char* data, size_t size, size_t count, void* user) {
  // header_bytes is never reset within a hop, so interim 1xx headers count toward the bound too.
  // Returning 0 rather than `length` makes libcurl abort the transfer, and transport_error reads
  // the flag to name the cause.
  auto* received = static_cast<Received*>(user);
  const std::size_t length = size * count;
  received->header_bytes += length;
  if (received->header_bytes > received->limits.max_header_bytes) {
    received->headers_too_large = true;
    return 0;
  }
  // Each response (an interim 1xx, the final one) starts with its status line.
  std::string_view line = trim(std::string_view(data, length));
  // A new status line discards any body and reason from an earlier response, so only the final
  // one's remain. Reason is the text after the second space; "HTTP/2 200" has none and leaves it
  // empty.
  if (line.starts_with("HTTP/")) {
    received->clear_body();
    received->reason.clear();
    std::size_t code_start = line.find(' ');
    std::size_t reason_start = code_start == std::string_view::npos ? code_start : line.find(' ', code_start + 1);
    if (reason_start != std::string_view::npos) received->reason = std::string(trim(line.substr(reason_start + 1)));
  }
  return length;
}

// The final response's headers and trailers, names in lower case, in the order received. The
// cookies the server sets go to the jar through libcurl alone: as in a browser, the page never
// sees them, HttpOnly or not.
HeaderList answer_headers(CURL* easy) {
  // Request index -1 asks libcurl for the headers of the last response, which is the final one
  // after any 1xx.
  HeaderList headers;
  curl_header* header = nullptr;
  while ((header = curl_easy_nextheader(easy, CURLH_HEADER | CURLH_TRAILER, -1, header))) {
    std::string name = lower(header->name);
    if (name == "set-cookie" || name == "set-cookie2") continue;
    headers.emplace_back(std::move(name), header->value);
  }
  return headers;
}

// Counted as decoded, so a small compressed answer cannot grow past the bound.
size_t write_cb(char* data, size_t size, size_t count, void* user) {
  // Written as a subtraction so the sum cannot overflow; body size never passes the bound, so it
  // cannot underflow. E.g. bound 1000, held 900, chunk 200: 200 > 100, refused. The size test runs
  // first so a refused chunk takes nothing from the budget.
  auto* received = static_cast<Received*>(user);
  const std::size_t length = size * count;
  if (length > received->limits.max_body_bytes - received->response.body.size()) {
    received->body_too_large = true;
    return 0;
  }
  if (!received->response.body_share.grow(length)) {
    received->budget_spent = true;
    return 0;
  }
  received->response.body.insert(received->response.body.end(), data, data + length);
  return length;
}

Result<HeaderSlist> request_headers(const HttpRequestSpec& request) {
  // curl_slist_append returns the list's head, new on the first call and the same one afterwards.
  // release() before reset() keeps reset from freeing the list that `next` still heads; on failure
  // the old list stays owned and is freed.
  HeaderSlist list(nullptr, &curl_slist_free_all);
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return false;
    (void)list.release();
    list.reset(next);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    if (!append(value.empty() ? name + ";" : name + ": " + value)) return make_error("out of memory");
  }
  // Curl would add these on its own; the page's request has only the headers it gave.
  if (!append("Expect:")) return make_error("out of memory");
  // An empty "Content-Type:" stops libcurl adding its own form type for POSTFIELDS bodies, but
  // only when the page gave none.
  if (request.data && !has_header(request.headers, "content-type") && !append("Content-Type:"))
    return make_error("out of memory");
  return list;
}

// POSTFIELDS makes libcurl send POST with the body; other methods keep the body but override the
// verb. libcurl keeps the pointers to request.data and method, so `request` must outlive the
// transfer.
void set_method_and_body(CURL* easy, const HttpRequestSpec& request) {
  const std::string& method = request.method;
  if (request.data) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.data->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.data->data());
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    return;
  }
  if (method == "GET") return;
  // NOBODY makes libcurl send HEAD and not wait for a body after the headers.
  if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    return;
  }
  // An empty body of length 0 keeps the request a POST, which libcurl would otherwise send as GET.
  if (method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    return;
  }
  // Any other method without data is sent bodiless under its own verb.
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
}

// A cancel comes first. The callbacks' flags come next, because their aborts surface as a plain
// write error. Only then is libcurl's detail buffer used, falling back to the code's general text
// when the buffer is empty.
Error transport_error(CURLcode code, const char* detail, const Received& received) {
  if (code == CURLE_ABORTED_BY_CALLBACK) return make_error(std::string(kRequestCancelled));
  if (received.body_too_large)
    return make_error("the answer is larger than " + byte_size_text(received.limits.max_body_bytes));
  if (received.headers_too_large) return make_error("the answer's headers are too large");
  if (received.budget_spent) return make_error(held_bodies_text(received.budget->limit()));
  return make_error(detail && *detail ? std::string(detail) : std::string(curl_easy_strerror(code)));
}

// Runs the transfer on its own multi handle so that a cancel can wake it at once.
Result<void> run(CURL* easy, TransferControl& control, const char* error_buffer, const Received& received) {
  // Binds the multi handle before the loop so cancel() can wake curl_multi_poll. Each pass
  // performs, drains finished messages, then waits at most 1000 ms. Every exit unbinds before the
  // handle is removed and freed, so a late cancel never wakes a freed handle.
  MultiHandle multi(curl_multi_init(), &curl_multi_cleanup);
  if (!multi) return make_error("cannot start the request");
  curl_multi_add_handle(multi.get(), easy);
  control.bind(multi.get());
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!control.cancelled()) {
    int running = 0;
    if (CURLMcode code = curl_multi_perform(multi.get(), &running); code != CURLM_OK) {
      control.unbind();
      curl_multi_remove_handle(multi.get(), easy);
      return make_error(curl_multi_strerror(code));
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) {
        result = message->data.result;
        done = true;
      }
    }
    if (done) break;
    curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
  control.unbind();
  curl_multi_remove_handle(multi.get(), easy);
  // Leaving the loop without a done message only happens when cancelled() turned true.
  if (!done) return make_error(std::string(kRequestCancelled));
  if (result != CURLE_OK) return transport_error(result, error_buffer, received);
  return {};
}

}  // namespace

void ensure_curl_initialised() {
  // A function-local static is initialised once even under concurrent first calls; the result is
  // not checked.
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)initialised;
}

// min(used, m_limit) keeps the subtraction from underflowing. E.g. limit 100, used 70, bytes 40:
// 40 > 30, refused. A failed exchange reloads `used`, and the test runs again against the new
// value.
bool BodyBudget::take(std::size_t bytes) {
  std::size_t used = m_used.load();
  do {
    if (bytes > m_limit - std::min(used, m_limit)) return false;
  } while (!m_used.compare_exchange_weak(used, used + bytes));
  return true;
}

bool BudgetShare::grow(std::size_t bytes) {
  // Without a budget every growth succeeds and nothing is tracked, so release has nothing to give
  // back.
  if (!m_budget) return true;
  if (!m_budget->take(bytes)) return false;
  m_bytes += bytes;
  return true;
}

// Zeroing after giving back makes a second call a no-op, which the destructor and move assignment
// rely on.
void BudgetShare::release() {
  if (m_budget && m_bytes) m_budget->give_back(m_bytes);
  m_bytes = 0;
}

std::string held_bodies_text(std::size_t limit) {
  return "the answers held unread take up the bound of " + byte_size_text(limit) + ": read or drop some first";
}

void TransferControl::cancel() {
  // The flag is set before taking the lock, so run's loop sees it even if no handle is bound yet;
  // the lock keeps unbind from clearing m_multi mid-wakeup.
  m_cancelled.store(true);
  std::lock_guard guard(m_lock);
  if (m_multi) curl_multi_wakeup(m_multi);
}

void TransferControl::bind(CURLM* multi) {
  std::lock_guard guard(m_lock);
  m_multi = multi;
}

void TransferControl::unbind() {
  std::lock_guard guard(m_lock);
  m_multi = nullptr;
}

// Order of checks: method token, forbidden method, then each header's name, value and policy. The
// three-byte view includes NUL, which a C-string literal alone would drop.
Result<void> validate_request(const HttpRequestSpec& request) {
  if (!is_token(request.method)) return make_error("invalid HTTP method: " + request.method);
  if (is_forbidden_method(request.method)) return make_error("forbidden method: " + request.method);
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) return make_error("invalid header name: " + name);
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return make_error("invalid value for header " + name);
    if (is_forbidden_header(name, value)) return make_error("forbidden header name: " + name);
  }
  return {};
}

namespace {

// One request and its answer, without following a redirect.
Result<HttpResponse> perform_hop(const HttpRequestSpec& request, const CookieJar& jar, TransferControl& control,
                                 const TransferLimits& limits, BodyBudget* budget) {
  // A transfer cancelled between hops stops here before any handle is made.
  if (control.cancelled()) return make_error(std::string(kRequestCancelled));
  EasyHandle easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return make_error("cannot start the request");
  auto headers = request_headers(request);
  if (!headers) return headers.error();

  Received received(limits, budget);
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* h = easy.get();
  // The parsed libcurl URL handle is what is sent; href only names it in the message.
  if (!request.url.curl) return make_error("not an address to send a request to: " + request.url.href);
  curl_easy_setopt(h, CURLOPT_CURLU, request.url.curl.get());
  // Restricts to http and https, and leaves redirects to perform_transfer so each hop passes the
  // scope check.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // NOSIGNAL is needed because transfers run on worker threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A lookup against a resolver that does not answer would otherwise hold the cancel, and the
  // exit, until the system's own time-outs end it.
  curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_seconds);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes_per_second);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.low_speed_seconds);
  // An empty string offers every encoding libcurl supports and decodes it, so write_cb counts
  // decoded bytes.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers->get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &header_cb);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &received);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_cb);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
  set_method_and_body(h, request);
  // The jar supplies cookies to send and receives those the server sets.
  jar.attach(h);

  if (auto ran = run(h, control, error_buffer, received); !ran) return ran.error();

  HttpResponse& response = received.response;
  // Falls back to the server's phrase only for statuses without a standard one. Clearing a body
  // for statuses that carry none also gives back its budget share.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  response.headers = answer_headers(h);
  response.url = request.url.href;
  std::string_view reason = canonical_reason(response.status);
  response.status_text = reason.empty() ? received.reason : std::string(reason);
  if (!status_has_body(response.status)) received.clear_body();
  return std::move(response);
}

// The request for the next hop, as the Fetch standard's redirect steps change it.
Result<void> follow(HttpRequestSpec& hop, long status, const Url& from, const Url& to) {
  // 301/302 on POST, and 303 on anything but HEAD, become GET without body or body headers.
  // Otherwise a body is kept, e.g. a 307 POST to the same origin. A body bound for another origin
  // is refused, and crossing origins drops every page header.
  const bool keeps_origin = same_origin(from, to);
  if (((status == 301 || status == 302) && hop.method == "POST") || (status == 303 && hop.method != "HEAD")) {
    hop.method = "GET";
    hop.data.reset();
    std::erase_if(hop.headers, [](const auto& header) { return is_body_header(header.first); });
  } else if (hop.data && !keeps_origin) {
    return make_error("a redirect to another origin would send the request body again: " + to.href);
  }
  if (!keeps_origin) hop.headers.clear();
  hop.url = to;
  return {};
}

}  // namespace

// Each hop's Location is resolved against that hop's URL. Reassigning `response` on the next pass
// drops the previous answer and its budget share.
Result<HttpResponse> perform_transfer(const HttpRequestSpec& request, const CookieJar& jar, TransferControl& control,
                                      const AddressCheck& allowed, const TransferLimits& limits,
                                      BodyBudget* budget) {
  ensure_curl_initialised();
  HttpRequestSpec hop = request;
  // With max_redirects 2: hops 0 and 1 redirect and are followed; a third redirect meets redirects
  // == 2 and fails, so at most three requests go out.
  for (int redirects = 0;; ++redirects) {
    auto response = perform_hop(hop, jar, control, limits, budget);
    if (!response) return response;
    auto location = is_redirect(response->status) ? header_value(response->headers, "location") : std::nullopt;
    if (!location) return response;
    if (redirects == limits.max_redirects) return make_error("too many redirects");
    auto next = resolve_url(*location, hop.url);
    if (!next) return make_error("redirect refused: " + next.error().message);
    if ((next->scheme != "http" && next->scheme != "https") || !allowed(*next))
      return make_error(std::string(kNotAllowed) + next->href);
    if (auto followed = follow(hop, response->status, hop.url, *next); !followed) return followed.error();
  }
}

bool status_has_body(long status) {
  // Answers to these statuses carry no body; perform_hop discards any bytes received for them.
  return status != 101 && status != 103 && status != 204 && status != 205 && status != 304;
}

std::string_view canonical_reason(long status) {
  // Statuses not listed give an empty view, and perform_hop then uses the server's own phrase.
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

}  // namespace shell::detail
