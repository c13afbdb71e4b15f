// "http": the page's requests, with one cookie store kept on disk between runs.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <glib.h>

#include "helpers/base64.hpp"
#include "plugins/cookie_jar.hpp"
#include "plugins/http_curl.hpp"
#include "plugins/http_transfer.hpp"
#include "shell/app.hpp"
#include "shell/glib_holders.hpp"
#include "shell/plugins.hpp"
#include "shell/url.hpp"
#include "shell/url_pattern.hpp"

namespace shell::detail {
namespace {

namespace fs = std::filesystem;

// Enough for the page's requests side by side; more wait their turn in the pool's queue.
constexpr int kWorkerThreads = 6;

Result<std::uint64_t> rid_arg(const Json& args) {
  auto it = args.find("rid");
  if (it == args.end() || !it->is_number_unsigned()) return make_error("invalid args: `rid` must be a resource id");
  return it->get<std::uint64_t>();
}

// The request as the page gave it; its address is filled in once it has been checked.
struct ClientConfig {
  std::string url;
  HttpRequestSpec spec;
};

Result<ClientConfig> read_client_config(const Json& args) {
  auto config = args.find("clientConfig");
  if (config == args.end() || !config->is_object()) return make_error("invalid args: missing `clientConfig`");
  ClientConfig out;
  HttpRequestSpec& spec = out.spec;
  auto method = config->find("method");
  auto url = config->find("url");
  if ((method != config->end() && !method->is_string()) || url == config->end() || !url->is_string())
    return make_error("invalid args: `method` and `url` must be texts");
  spec.method = method == config->end() ? "GET" : method->get<std::string>();
  out.url = url->get<std::string>();
  if (auto headers = config->find("headers"); headers != config->end() && !headers->is_null()) {
    if (!headers->is_array()) return make_error("invalid args: `headers` must be a list of [name, value]");
    for (const Json& pair : *headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return make_error("invalid args: `headers` must be a list of [name, value]");
      spec.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  if (auto data = config->find("data"); data != config->end() && !data->is_null()) {
    auto bytes = data->is_string() ? base64_decode(data->get_ref<const std::string&>()) : std::nullopt;
    if (!bytes) return make_error("invalid args: `data` must be a Base64 text");
    spec.data = std::move(*bytes);
  }
  return out;
}

Json response_json(const HttpResponse& response, std::uint64_t body_rid) {
  Json headers = Json::array();
  for (const auto& [name, value] : response.headers) headers.push_back(Json::array({name, value}));
  return Json{{"status", response.status}, {"statusText", response.status_text}, {"url", response.url},
              {"headers", std::move(headers)}, {"rid", body_rid}};
}

// Requests and bodies by resource id, and the pool that performs the transfers; shared with
// the queued work so that nothing it touches goes away before it ends.
class HttpState {
 public:
  struct Request {
    HttpRequestSpec spec;
    std::shared_ptr<const UrlScope> scope;
    std::shared_ptr<TransferControl> control;  // set once it is sent
    std::optional<Responder> responder;         // the send's
  };

  explicit HttpState(TransferLimits limits) : m_limits(limits), m_budget(limits.max_held_body_bytes) {}

  std::uint64_t add_request(HttpRequestSpec spec, std::shared_ptr<const UrlScope> scope) {
    std::lock_guard guard(m_lock);
    std::uint64_t rid = m_next_rid++;
    m_requests.emplace(rid, Request{std::move(spec), std::move(scope), nullptr, std::nullopt});
    return rid;
  }

  // Queues the request for the pool; the answer comes through `responder`.
  Result<void> send(const std::shared_ptr<HttpState>& self, std::uint64_t rid, Responder responder) {
    std::lock_guard guard(m_lock);
    if (m_closed) return make_error("the HTTP client has shut down");
    auto it = m_requests.find(rid);
    if (it == m_requests.end()) return make_error("invalid resource id: " + std::to_string(rid));
    if (it->second.control) return make_error("request " + std::to_string(rid) + " has already been sent");
    if (m_budget.full()) return make_error(held_bodies_text(m_budget.limit()));
    if (!m_pool) {
      GPtr<GError> error;
      m_pool = g_thread_pool_new_full(&HttpState::work_cb, nullptr, &HttpState::free_job_cb, kWorkerThreads, FALSE,
                                      out_ptr(error));
      if (!m_pool) return make_error(error ? error->message : "cannot start the HTTP workers");
    }
    auto control = std::make_shared<TransferControl>();
    it->second.control = control;
    it->second.responder = responder;
    auto* job = new Job{self, rid, it->second.spec, it->second.scope, control, std::move(responder)};
    GPtr<GError> error;
    ++m_jobs;
    if (!g_thread_pool_push(m_pool, job, out_ptr(error))) {
      std::string text = error ? error->message : "cannot queue the request";
      --m_jobs;
      delete job;
      m_requests.erase(it);
      return make_error(text);
    }
    return {};
  }

  // A request waiting in the queue is answered at once as well, not when a worker gets to it.
  void cancel(std::uint64_t rid) {
    std::lock_guard guard(m_lock);
    auto it = m_requests.find(rid);
    if (it == m_requests.end()) return;
    if (!it->second.control) {
      m_requests.erase(it);
      return;
    }
    it->second.control->cancel();
    if (it->second.responder) it->second.responder->reject(make_error(std::string(kRequestCancelled)));
  }

  // The body leaves the budget as it is handed out.
  std::optional<std::vector<std::uint8_t>> take_body(std::uint64_t rid) {
    std::lock_guard guard(m_lock);
    auto it = m_bodies.find(rid);
    if (it == m_bodies.end()) return std::nullopt;
    auto body = std::move(it->second.body);
    m_bodies.erase(it);
    return body;
  }

  void drop_body(std::uint64_t rid) {
    std::lock_guard guard(m_lock);
    m_bodies.erase(rid);
  }

  // Later sends are refused, every send still out is answered now, on the calling thread, and
  // then its transfer is cancelled: the worker that ends it finds its answer given.
  void stop() {
    std::vector<std::pair<Responder, std::shared_ptr<TransferControl>>> out;
    {
      std::lock_guard guard(m_lock);
      m_closed = true;
      for (auto& [rid, request] : m_requests)
        if (request.control && request.responder) out.emplace_back(*request.responder, request.control);
    }
    for (const auto& [responder, control] : out) {
      responder.reject(make_error(std::string(kRequestCancelled)));
      control->cancel();
    }
  }

  // No transfer left in a worker or in the queue.
  bool settled() {
    std::lock_guard guard(m_lock);
    return m_jobs == 0;
  }

  // Lets the pool go after `stop`: its threads are waited for only when none has work left, so
  // a transfer stuck where no cancel reaches it is left behind; it holds this state, not the
  // caller. The queue's jobs, answered already, are dropped.
  void release_pool() {
    GThreadPool* pool = nullptr;
    bool idle = false;
    {
      std::lock_guard guard(m_lock);
      pool = std::exchange(m_pool, nullptr);
      idle = m_jobs == 0;
    }
    if (pool) g_thread_pool_free(pool, TRUE, idle);
  }

  CookieJar& jar() { return m_jar; }

 private:
  struct Job {
    std::shared_ptr<HttpState> state;
    std::uint64_t rid;
    HttpRequestSpec spec;
    std::shared_ptr<const UrlScope> scope;
    std::shared_ptr<TransferControl> control;
    Responder responder;
  };

  struct HeldBody {
    std::vector<std::uint8_t> body;
    BudgetShare share;
  };

  // A job the pool drops unrun, at the exit.
  static void free_job_cb(gpointer data) {
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    std::lock_guard guard(job->state->m_lock);
    --job->state->m_jobs;
  }

  static void work_cb(gpointer data, gpointer) {
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    HttpState& state = *job->state;
    try {
      state.work(*job);
    } catch (const std::exception& error) {
      job->responder.reject(make_error(error.what()));
    } catch (...) {
      job->responder.reject(make_error("the request failed"));
    }
    std::lock_guard guard(state.m_lock);
    --state.m_jobs;
  }

  void work(const Job& job) {
    const auto& scope = job.scope;
    auto response = perform_transfer(job.spec, m_jar, *job.control,
                                     [&scope](const Url& url) { return scope && scope->allows(url); }, m_limits,
                                     &m_budget);
    std::optional<Json> answer;
    {
      std::lock_guard guard(m_lock);
      m_requests.erase(job.rid);
      if (response && !job.control->cancelled()) {
        std::uint64_t body_rid = m_next_rid++;
        answer = response_json(*response, body_rid);
        m_bodies.emplace(body_rid, HeldBody{std::move(response->body), std::move(response->body_share)});
      }
    }
    if (answer)
      job.responder.resolve(std::move(*answer));
    else if (!response)
      job.responder.reject(response.error());
    else
      job.responder.reject(make_error(std::string(kRequestCancelled)));
  }

  const TransferLimits m_limits;
  BodyBudget m_budget;
  std::mutex m_lock;
  std::uint64_t m_next_rid = 1;
  std::map<std::uint64_t, Request> m_requests;
  std::map<std::uint64_t, HeldBody> m_bodies;
  GThreadPool* m_pool = nullptr;
  std::size_t m_jobs = 0;  // pushed to the pool and not yet ended
  bool m_closed = false;
  CookieJar m_jar;
};

class HttpPlugin final : public Plugin {
 public:
  explicit HttpPlugin(TransferLimits limits) : m_state(std::make_shared<HttpState>(limits)) {}
  ~HttpPlugin() override {
    m_state->stop();
    m_state->release_pool();
  }

  std::string_view name() const override { return "http"; }

  Result<void> setup(App& app) override {
    auto file = cookie_file_path(app.context().config.identifier);
    if (!file) return file.error();
    if (auto made = make_private_directories(file->parent_path()); !made) return made.error();
    if (auto loaded = m_state->jar().load(*file); !loaded) return loaded.error();
    m_cookie_file = *file;
    return {};
  }

  bool invoke(App&, std::string_view command, Invoke& call, const CommandScopes& scopes) override {
    if (command == "fetch") {
      fetch(call, scopes);
    } else if (command == "fetch_send") {
      with_rid(call, [&](std::uint64_t rid) {
        if (auto sent = m_state->send(m_state, rid, call.responder); !sent) call.responder.reject(sent.error());
      });
    } else if (command == "fetch_read_body") {
      with_rid(call, [&](std::uint64_t rid) {
        auto body = m_state->take_body(rid);
        if (!body) return call.responder.reject(make_error("invalid resource id: " + std::to_string(rid)));
        call.responder.resolve(base64_encode(*body));
      });
    } else if (command == "fetch_cancel") {
      with_rid(call, [&](std::uint64_t rid) {
        m_state->cancel(rid);
        call.responder.resolve(nullptr);
      });
    } else if (command == "fetch_cancel_body") {
      with_rid(call, [&](std::uint64_t rid) {
        m_state->drop_body(rid);
        call.responder.resolve(nullptr);
      });
    } else {
      return false;
    }
    return true;
  }

  void stop(App&) override { m_state->stop(); }
  bool settled() const override { return m_state->settled(); }

  // The exit waits for the write; it happens whether or not a cookie changed. A transfer still
  // out is not waited for: its cookies, if it ever gets any, are not in the file.
  void on_exit(App&) override {
    m_state->stop();
    m_state->release_pool();
    if (!m_cookie_file) return;
    if (auto saved = m_state->jar().save(*m_cookie_file); !saved)
      g_warning("could not write the cookie file: %s", saved.error().message.c_str());
  }

 private:
  template <class Body>
  static void with_rid(Invoke& call, Body body) {
    auto rid = rid_arg(call.args);
    if (!rid) return call.responder.reject(rid.error());
    body(*rid);
  }

  void fetch(Invoke& call, const CommandScopes& scopes) {
    auto config = read_client_config(call.args);
    if (!config) return call.responder.reject(config.error());
    auto url = parse_url(config->url);
    if (!url) return call.responder.reject(url.error());
    if (url->scheme != "http" && url->scheme != "https")
      return call.responder.reject(make_error("scheme " + url->scheme + " not supported"));
    auto scope = url_scope(scopes);
    if (!scope) return call.responder.reject(scope.error());
    if (!(*scope)->allows(*url)) return call.responder.reject(make_error(std::string(kNotAllowed) + config->url));
    HttpRequestSpec& spec = config->spec;
    if (auto valid = validate_request(spec); !valid) return call.responder.reject(valid.error());
    // The transfer goes to the address as it was checked, not to a second reading of the text.
    spec.url = std::move(*url);
    call.responder.resolve(m_state->add_request(std::move(spec), std::move(*scope)));
  }

  std::shared_ptr<HttpState> m_state;
  std::optional<fs::path> m_cookie_file;
};

}  // namespace
}  // namespace shell::detail

namespace shell::plugins {

Result<std::unique_ptr<Plugin>> http() { return http(HttpLimits{}); }

Result<std::unique_ptr<Plugin>> http(const HttpLimits& limits) {
  detail::ensure_curl_initialised();
  return std::unique_ptr<Plugin>(std::make_unique<detail::HttpPlugin>(limits));
}

}  // namespace shell::plugins
