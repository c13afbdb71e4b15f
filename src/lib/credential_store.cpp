// The one file that talks to the Secret Service, through libsecret's SecretService calls. Every
// command is answered: within the call bound while no prompt is shown, within the prompt bound of
// a prompt (which is then dismissed), and at once when the service leaves the bus. The token is
// handed on to the page only: it is never logged, written to a file or put into an error text.
#include "tidvara/credential_store.hpp"

#include <libsecret/secret.h>
#include <string.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "shell/arg_reader.hpp"
#include "shell/glib_holders.hpp"
#include "shell/session_bus.hpp"

namespace shell {

template <>
struct GRelease<SecretValue> {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

}  // namespace shell

namespace tidvara {
namespace {

constexpr const char* kSecrets = "org.freedesktop.secrets";
// The entry of this program: service = the bundle identifier, account = "session", and the
// schema's name, which libsecret adds as `xdg:schema`; the same as earlier builds wrote.
constexpr const char* kSchema = "com.tidvara.desktop";
constexpr const char* kAccount = "session";
constexpr const char* kLabel = "Tidvara session token";
constexpr const char* kContentType = "text/plain";
// The store takes the token in one bus message, and the bus closes a connection that sends one
// past its limit. A bearer token is a few hundred bytes and an HTTP header line at most a few
// KiB: this is ample for any, and far below what the bus carries. A stored secret past it is no
// token of this program's and is not handed to the page.
constexpr std::size_t kMaxTokenBytes = 64 * 1024;

using std::chrono::milliseconds;
using shell::GObjectPtr;
using shell::GPtr;
using shell::out_ptr;

// A command waits at most this long on the service while no prompt is shown (GDBus's own call
// time-out is 25 s; a command makes several calls), and a prompt waits on the user this long.
// Test builds take shorter ones from the environment.
milliseconds bound(const char* variable, milliseconds standard) {
#ifdef TIDVARA_AUTOMATION
  if (const char* text = std::getenv(variable); text && *text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end == '\0' && value > 0) return milliseconds(value);
  }
#else
  (void)variable;
#endif
  return standard;
}
milliseconds call_bound() { return bound("TIDVARA_TEST_STORE_TIMEOUT_MS", std::chrono::seconds(30)); }
milliseconds prompt_bound() { return bound("TIDVARA_TEST_STORE_PROMPT_TIMEOUT_MS", std::chrono::minutes(5)); }

std::string duration_text(milliseconds span) {
  const auto ms = span.count();
  if (ms % 60000 == 0) return std::to_string(ms / 60000) + (ms == 60000 ? " minute" : " minutes");
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

const SecretSchema* session_schema() {
  static const SecretSchema schema = {
      kSchema,
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

GPtr<GHashTable> entry_attributes(const std::string& service) {
  GPtr<GHashTable> attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(service.c_str()));
  g_hash_table_insert(attributes.get(), g_strdup("account"), g_strdup(kAccount));
  return attributes;
}

std::string error_text(const GError* error) {
  if (!error || !error->message || !*error->message) return "the credential store failed";
  GPtr<GError> copy(g_error_copy(error));
  g_dbus_error_strip_remote_error(copy.get());
  return copy->message;
}

enum class Kind { Lookup, Store, Clear };
class Command;

// A SecretService of this file's own, one per command, so that the command knows when its prompt
// is shown and when it ends (libsecret's documented way: its prompt methods overridden). Nothing
// caches it: it goes with the command, and with it its hold on the bus connection.
struct TidvaraStoreService {
  SecretService parent;
  std::weak_ptr<Command>* command;
};
struct TidvaraStoreServiceClass {
  SecretServiceClass parent_class;
};
G_DEFINE_TYPE(TidvaraStoreService, tidvara_store_service, SECRET_TYPE_SERVICE)

class Command : public std::enable_shared_from_this<Command> {
 public:
  Command(Kind kind, const shell::Invoke& call, std::string service)
      : m_kind(kind), m_name(call.command), m_responder(call.responder), m_service_name(std::move(service)),
        m_cancellable(g_cancellable_new()) {}

  void set_token(GPtr<SecretValue> token) { m_token = std::move(token); }
  void start();
  void prompt_shown(bool shown);

 private:
  using Held = std::shared_ptr<Command>;
  using Weak = std::weak_ptr<Command>;
  static gpointer hold(const Held& command) { return new Held(command); }
  static Held take(gpointer data) {
    std::unique_ptr<Held> held(static_cast<Held*>(data));
    return std::move(*held);
  }
  static gpointer watch(const Held& command) { return new Weak(command); }
  static void drop_watch(gpointer data) { delete static_cast<Weak*>(data); }
  static Held watched(gpointer data) { return static_cast<Weak*>(data)->lock(); }

  // Nothing thrown may run through a GLib callback.
  template <class Step>
  static void guarded(const Held& command, Step step) {
    try {
      step();
    } catch (...) {
      command->fail("the credential store's answer could not be read");
    }
  }

  void arm(milliseconds span, bool prompt);
  void on_bus(GDBusConnection* bus, const GError* error);
  void on_service(SecretService* service, const GError* error);
  void on_lookup(SecretValue* value, const GError* error);
  void on_search(GList* items, const GError* error);
  void on_done(bool ok, const GError* error);
  void succeed(shell::Json value);
  void fail(const std::string& reason);
  void finish();

  static void bus_cb(GObject*, GAsyncResult* result, gpointer data);
  static void service_cb(GObject*, GAsyncResult* result, gpointer data);
  static void lookup_cb(GObject* source, GAsyncResult* result, gpointer data);
  static void store_cb(GObject* source, GAsyncResult* result, gpointer data);
  static void search_cb(GObject* source, GAsyncResult* result, gpointer data);
  static void clear_cb(GObject* source, GAsyncResult* result, gpointer data);
  static gboolean timeout_cb(gpointer data);
  static void appeared_cb(GDBusConnection*, const gchar*, const gchar*, gpointer data);
  static void vanished_cb(GDBusConnection* bus, const gchar*, gpointer data);

  Kind m_kind;
  std::string m_name;
  shell::Responder m_responder;
  std::string m_service_name;
  GObjectPtr<GCancellable> m_cancellable;
  GPtr<SecretValue> m_token;
  GObjectPtr<SecretService> m_service;
  bool m_answered = false;
  bool m_owner_seen = false;
  guint m_timer = 0;
  std::string m_timeout_reason;
  guint m_watch = 0;
};

void Command::start() {
  arm(call_bound(), false);
  // A bus that did not answer at the start is set aside until it does; the command waits for it
  // within its bound, so that a session stored there is still read once it answers.
  shell::when_session_bus_answers([command = shared_from_this()] {
    if (command->m_answered) return;
    // Asked without waiting, so that a bus that does not answer holds up nothing but the store.
    g_bus_get(G_BUS_TYPE_SESSION, command->m_cancellable.get(), bus_cb, hold(command));
  });
}

void Command::arm(milliseconds span, bool prompt) {
  if (m_timer) g_source_remove(m_timer);
  m_timeout_reason = prompt ? "the credential store's prompt was not answered within " + duration_text(span) +
                                  " and is dismissed"
                            : "the credential store did not answer within " + duration_text(span);
  m_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(span.count()), timeout_cb,
                               watch(shared_from_this()), drop_watch);
}

// A prompt waits on the user for the longer bound; the steps after it have the call bound again.
void Command::prompt_shown(bool shown) {
  if (m_answered) return;
  arm(shown ? prompt_bound() : call_bound(), shown);
}

void Command::on_bus(GDBusConnection* bus, const GError* error) {
  if (m_answered) return;
  if (!bus) return fail(error_text(error));
  if (g_dbus_connection_is_closed(bus)) return fail("the session bus connection is closed");
  // GDBus ends the process when the bus closes its shared connection; the process goes on and the
  // connection is made anew instead.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  m_watch = g_bus_watch_name_on_connection(bus, kSecrets, G_BUS_NAME_WATCHER_FLAGS_NONE, appeared_cb, vanished_cb,
                                           watch(shared_from_this()), drop_watch);
  secret_service_open(tidvara_store_service_get_type(), nullptr, SECRET_SERVICE_NONE, m_cancellable.get(), service_cb,
                      hold(shared_from_this()));
}

void Command::on_service(SecretService* service, const GError* error) {
  if (m_answered) return;
  if (!service) return fail(error_text(error));
  m_service.reset(SECRET_SERVICE(g_object_ref(service)));
  *reinterpret_cast<TidvaraStoreService*>(service)->command = weak_from_this();
  auto attributes = entry_attributes(m_service_name);
  switch (m_kind) {
    case Kind::Lookup:
      return secret_service_lookup(service, session_schema(), attributes.get(), m_cancellable.get(), lookup_cb,
                                   hold(shared_from_this()));
    case Kind::Store:
      return secret_service_store(service, session_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, kLabel,
                                  m_token.get(), m_cancellable.get(), store_cb, hold(shared_from_this()));
    case Kind::Clear:
      // Clearing skips locked entries: they are unlocked first, with the service's prompt if it asks.
      return secret_service_search(service, session_schema(), attributes.get(),
                                   static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                   m_cancellable.get(), search_cb, hold(shared_from_this()));
  }
}

void Command::on_search(GList* items, const GError* error) {
  if (m_answered) return;
  if (error) return fail(error_text(error));
  if (!items) return succeed(nullptr);
  for (GList* each = items; each; each = each->next) {
    if (secret_item_get_locked(SECRET_ITEM(each->data))) return fail("the credential store's entry stays locked and is not removed");
  }
  auto attributes = entry_attributes(m_service_name);
  secret_service_clear(m_service.get(), session_schema(), attributes.get(), m_cancellable.get(), clear_cb,
                       hold(shared_from_this()));
}

void Command::on_lookup(SecretValue* value, const GError* error) {
  if (m_answered) return;
  if (error) return fail(error_text(error));
  if (!value) return succeed(nullptr);
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  if (length > kMaxTokenBytes) return fail("the stored session token is larger than the credential store takes (64 KiB)");
  if (!g_utf8_validate_len(data, length, nullptr)) return fail("the stored session token is not text");
  succeed(shell::Json(std::string(data, length)));
}

void Command::on_done(bool ok, const GError* error) {
  if (m_answered) return;
  if (error || !ok) return fail(error_text(error));
  succeed(nullptr);
}

void Command::succeed(shell::Json value) {
  m_answered = true;
  m_responder.resolve(std::move(value));
  finish();
}

void Command::fail(const std::string& reason) {
  if (m_answered) return;
  m_answered = true;
  std::fprintf(stderr, "credential store: %s: %s\n", m_name.c_str(), reason.c_str());
  m_responder.reject(shell::Json(reason));
  finish();
}

// Whatever the library still does for the command stops; a prompt still open is dismissed.
void Command::finish() {
  if (m_timer) g_source_remove(m_timer);
  m_timer = 0;
  if (m_watch) g_bus_unwatch_name(m_watch);
  m_watch = 0;
  g_cancellable_cancel(m_cancellable.get());
  m_service.reset();
  m_token.reset();
}

void Command::bus_cb(GObject*, GAsyncResult* result, gpointer data) {
  Held command = take(data);
  GPtr<GError> error;
  GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, out_ptr(error)));
  guarded(command, [&] { command->on_bus(bus.get(), error.get()); });
}

void Command::service_cb(GObject*, GAsyncResult* result, gpointer data) {
  Held command = take(data);
  GPtr<GError> error;
  GObjectPtr<SecretService> service(secret_service_open_finish(result, out_ptr(error)));
  guarded(command, [&] { command->on_service(service.get(), error.get()); });
}

void Command::lookup_cb(GObject* source, GAsyncResult* result, gpointer data) {
  Held command = take(data);
  GPtr<GError> error;
  GPtr<SecretValue> value(secret_service_lookup_finish(SECRET_SERVICE(source), result, out_ptr(error)));
  guarded(command, [&] { command->on_lookup(value.get(), error.get()); });
}

void Command::store_cb(GObject* source, GAsyncResult* result, gpointer data) {
  Held command = take(data);
  GPtr<GError> error;
  const bool stored = secret_service_store_finish(SECRET_SERVICE(source), result, out_ptr(error));
  guarded(command, [&] { command->on_done(stored, error.get()); });
}

void Command::search_cb(GObject* source, GAsyncResult* result, gpointer data) {
  Held command = take(data);
  GPtr<GError> error;
  GList* items = secret_service_search_finish(SECRET_SERVICE(source), result, out_ptr(error));
  guarded(command, [&] { command->on_search(items, error.get()); });
  g_list_free_full(items, g_object_unref);
}

void Command::clear_cb(GObject* source, GAsyncResult* result, gpointer data) {
  Held command = take(data);
  GPtr<GError> error;
  // False without an error: there was no entry, which is what was asked for.
  (void)secret_service_clear_finish(SECRET_SERVICE(source), result, out_ptr(error));
  guarded(command, [&] { command->on_done(true, error.get()); });
}

gboolean Command::timeout_cb(gpointer data) {
  if (Held command = watched(data)) {
    command->m_timer = 0;  // this source ends with the return
    command->fail(command->m_timeout_reason);
  }
  return G_SOURCE_REMOVE;
}

void Command::appeared_cb(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  if (Held command = watched(data)) command->m_owner_seen = true;
}

// The name had no owner when the watch began: the library's own calls fail, or the bus starts the
// service for them. Once it had one, a prompt it shows would be waited on for ever.
void Command::vanished_cb(GDBusConnection* bus, const gchar*, gpointer data) {
  Held command = watched(data);
  if (!command) return;
  if (!bus || g_dbus_connection_is_closed(bus)) return command->fail("the session bus connection closed");
  if (command->m_owner_seen) command->fail("the Secret Service left the session bus");
}

void prompted_cb(GObject* source, GAsyncResult* result, gpointer data) {
  GObjectPtr<GTask> task(G_TASK(data));
  auto* self = reinterpret_cast<TidvaraStoreService*>(source);
  GError* error = nullptr;
  GVariant* value = SECRET_SERVICE_CLASS(tidvara_store_service_parent_class)
                        ->prompt_finish(SECRET_SERVICE(source), result, &error);
  if (auto command = self->command->lock()) command->prompt_shown(false);
  if (error) return g_task_return_error(task.get(), error);
  // Null without an error: dismissed.
  g_task_return_pointer(task.get(), value, value ? reinterpret_cast<GDestroyNotify>(g_variant_unref) : nullptr);
}

void store_service_prompt_async(SecretService* service, SecretPrompt* prompt, const GVariantType* return_type,
                                GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  auto* self = reinterpret_cast<TidvaraStoreService*>(service);
  GTask* task = g_task_new(service, cancellable, callback, user_data);
  if (auto command = self->command->lock()) command->prompt_shown(true);
  SECRET_SERVICE_CLASS(tidvara_store_service_parent_class)
      ->prompt_async(service, prompt, return_type, cancellable, prompted_cb, task);
}

GVariant* store_service_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void store_service_finalize(GObject* object) {
  delete reinterpret_cast<TidvaraStoreService*>(object)->command;
  G_OBJECT_CLASS(tidvara_store_service_parent_class)->finalize(object);
}

void tidvara_store_service_class_init(TidvaraStoreServiceClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = store_service_finalize;
  klass->parent_class.prompt_async = store_service_prompt_async;
  klass->parent_class.prompt_finish = store_service_prompt_finish;
}

void tidvara_store_service_init(TidvaraStoreService* self) { self->command = new std::weak_ptr<Command>(); }

}  // namespace

bool dispatch_credential_command(shell::App& app, shell::Invoke& call) {
  const std::string& service = app.context().config.identifier;
  std::shared_ptr<Command> command;
  if (call.command == "get_session_token") {
    command = std::make_shared<Command>(Kind::Lookup, call, service);
  } else if (call.command == "set_session_token") {
    auto token = shell::read_required_arg(call, "token", shell::read_text);
    if (!token) return true;
    if (token->size() > kMaxTokenBytes) {
      call.responder.reject(shell::Json("the session token is larger than the credential store takes (64 KiB)"));
      return true;
    }
    command = std::make_shared<Command>(Kind::Store, call, service);
    // libsecret keeps its copy in memory that is wiped when freed; this one is wiped now.
    command->set_token(GPtr<SecretValue>(secret_value_new(token->data(), static_cast<gssize>(token->size()), kContentType)));
    explicit_bzero(token->data(), token->size());
  } else if (call.command == "delete_session_token") {
    command = std::make_shared<Command>(Kind::Clear, call, service);
  } else {
    return false;
  }
  command->start();
  return true;
}

}  // namespace tidvara
