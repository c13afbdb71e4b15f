// "http": the page's requests, with one cookie store kept on disk between runs.
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <glib.h>

#include "plugins/cookie_jar.hpp"
#include "plugins/http_curl.hpp"
#include "plugins/http_transfer.hpp"
#include "shell/app.hpp"
#include "shell/plugins.hpp"
#include "shell/url.hpp"
#include "shell/url_pattern.hpp"

namespace shell::detail {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotAllowed = "url not allowed on the configured scope: ";

Json bytes_json(const std::vector<std::uint8_t>& bytes) { return Json(bytes); }

Result<std::uint64_t> rid_arg(const Json& args) {
  auto it = args.find("rid");
  if (it == args.end() || !it->is_number_unsigned()) return make_error("invalid args: `rid` must be a resource id");
  return it->get<std::uint64_t>();
}

Result<HttpRequestSpec> read_client_config(const Json& args) {
  auto config = args.find("clientConfig");
  if (config == args.end() || !config->is_object()) return make_error("invalid args: missing `clientConfig`");
  HttpRequestSpec spec;
  const Json& method = config->value("method", Json("GET"));
  const Json& url = config->value("url", Json());
  if (!method.is_string() || !url.is_string()) return make_error("invalid args: `method` and `url` must be texts");
  spec.method = method.get<std::string>();
  spec.url = url.get<std::string>();
  if (auto headers = config->find("headers"); headers != config->end() && !headers->is_null()) {
    if (!headers->is_array()) return make_error("invalid args: `headers` must be a list of [name, value]");
    for (const Json& pair : *headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return make_error("invalid args: `headers` must be a list of [name, value]");
      spec.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  if (auto data = config->find("data"); data != config->end() && !data->is_null()) {
    if (!data->is_array()) return make_error("invalid args: `data` must be a list of byte values");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(data->size());
    for (const Json& value : *data) {
      if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 255)
        return make_error("invalid args: `data` must be a list of byte values");
      bytes.push_back(static_cast<std::uint8_t>(value.get<std::uint64_t>()));
    }
    spec.data = std::move(bytes);
  }
  return spec;
}

Json response_json(const HttpResponse& response, std::uint64_t body_rid) {
  Json headers = Json::array();
  for (const auto& [name, value] : response.headers) headers.push_back(Json::array({name, value}));
  return Json{{"status", response.status}, {"statusText", response.status_text}, {"url", response.url},
              {"headers", std::move(headers)}, {"rid", body_rid}};
}

// Requests and bodies by resource id, and the worker threads; shared with the workers so that
// nothing they touch goes away before they end.
class HttpState {
 public:
  struct Request {
    HttpRequestSpec spec;
    std::shared_ptr<TransferControl> control;  // set once it is sent
  };

  std::uint64_t add_request(HttpRequestSpec spec) {
    std::lock_guard guard(m_lock);
    std::uint64_t rid = m_next_rid++;
    m_requests.emplace(rid, Request{std::move(spec), nullptr});
    return rid;
  }

  // Hands the request to a worker of its own; the answer comes through `responder`.
  Result<void> send(const std::shared_ptr<HttpState>& self, std::uint64_t rid, Responder responder) {
    reap_finished();
    std::lock_guard guard(m_lock);
    if (m_closed) return make_error("the HTTP client has shut down");
    auto it = m_requests.find(rid);
    if (it == m_requests.end()) return make_error("invalid resource id: " + std::to_string(rid));
    if (it->second.control) return make_error("request " + std::to_string(rid) + " has already been sent");
    auto control = std::make_shared<TransferControl>();
    it->second.control = control;
    HttpRequestSpec spec = it->second.spec;
    m_workers.emplace_back([self, rid, spec = std::move(spec), control, responder = std::move(responder)] {
      self->work(rid, spec, *control, responder);
    });
    return {};
  }

  void cancel(std::uint64_t rid) {
    std::lock_guard guard(m_lock);
    auto it = m_requests.find(rid);
    if (it == m_requests.end()) return;
    if (it->second.control)
      it->second.control->cancel();  // the worker answers the send and drops the request
    else
      m_requests.erase(it);
  }

  std::optional<std::vector<std::uint8_t>> take_body(std::uint64_t rid) {
    std::lock_guard guard(m_lock);
    auto it = m_bodies.find(rid);
    if (it == m_bodies.end()) return std::nullopt;
    auto body = std::move(it->second);
    m_bodies.erase(it);
    return body;
  }

  void drop_body(std::uint64_t rid) {
    std::lock_guard guard(m_lock);
    m_bodies.erase(rid);
  }

  // Stops every transfer and waits for the workers; later sends are refused.
  void shut_down() {
    std::list<std::thread> workers;
    {
      std::lock_guard guard(m_lock);
      m_closed = true;
      for (auto& [rid, request] : m_requests)
        if (request.control) request.control->cancel();
      workers = std::move(m_workers);
      m_finished.clear();
    }
    for (auto& worker : workers)
      if (worker.joinable()) worker.join();
  }

  CookieJar& jar() { return m_jar; }

 private:
  void work(std::uint64_t rid, const HttpRequestSpec& spec, TransferControl& control, const Responder& responder) {
    auto response = perform_transfer(spec, m_jar, control);
    std::optional<Json> answer;
    {
      std::lock_guard guard(m_lock);
      m_requests.erase(rid);
      if (response) {
        std::uint64_t body_rid = m_next_rid++;
        answer = response_json(*response, body_rid);
        m_bodies.emplace(body_rid, std::move(response->body));
      }
    }
    if (answer)
      responder.resolve(std::move(*answer));
    else
      responder.reject(response.error());
    std::lock_guard guard(m_lock);
    m_finished.push_back(std::this_thread::get_id());
  }

  // Joins the workers that have answered, so that threads do not pile up in a long run.
  void reap_finished() {
    std::list<std::thread> done;
    {
      std::lock_guard guard(m_lock);
      for (auto id : m_finished) {
        for (auto it = m_workers.begin(); it != m_workers.end(); ++it) {
          if (it->get_id() == id) {
            done.splice(done.end(), m_workers, it);
            break;
          }
        }
      }
      m_finished.clear();
    }
    for (auto& worker : done) worker.join();
  }

  std::mutex m_lock;
  std::uint64_t m_next_rid = 1;
  std::map<std::uint64_t, Request> m_requests;
  std::map<std::uint64_t, std::vector<std::uint8_t>> m_bodies;
  std::list<std::thread> m_workers;
  std::vector<std::thread::id> m_finished;
  bool m_closed = false;
  CookieJar m_jar;
};

class HttpPlugin final : public Plugin {
 public:
  HttpPlugin() : m_state(std::make_shared<HttpState>()) {}
  ~HttpPlugin() override { m_state->shut_down(); }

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
        call.responder.resolve(bytes_json(*body));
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

  // The exit waits for the write; it happens whether or not a cookie changed.
  void on_exit(App&) override {
    m_state->shut_down();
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
    auto spec = read_client_config(call.args);
    if (!spec) return call.responder.reject(spec.error());
    auto url = parse_url(spec->url);
    if (!url) return call.responder.reject(url.error());
    if (url->scheme != "http" && url->scheme != "https")
      return call.responder.reject(make_error("scheme " + url->scheme + " not supported"));
    auto scope = UrlScope::from(scopes);
    if (!scope) return call.responder.reject(scope.error());
    if (!scope->allows(*url)) return call.responder.reject(make_error(std::string(kNotAllowed) + spec->url));
    if (auto valid = validate_request(*spec); !valid) return call.responder.reject(valid.error());
    // The transfer goes to the address as it was checked, not to a second reading of the text.
    spec->url = url->href;
    call.responder.resolve(m_state->add_request(std::move(*spec)));
  }

  std::shared_ptr<HttpState> m_state;
  std::optional<fs::path> m_cookie_file;
};

}  // namespace
}  // namespace shell::detail

namespace shell::plugins {

Result<std::unique_ptr<Plugin>> http() {
  detail::ensure_curl_initialised();
  return std::unique_ptr<Plugin>(std::make_unique<detail::HttpPlugin>());
}

}  // namespace shell::plugins
