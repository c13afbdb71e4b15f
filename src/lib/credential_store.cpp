// The one file that talks to libsecret. The token is handed on to the page only: it is never
// logged, written to a file or put into an error text.
#include "tidvara/credential_store.hpp"

#include <libsecret/secret.h>

#include <cstddef>
#include <memory>
#include <string>

#include "shell/arg_reader.hpp"
#include "shell/glib_holders.hpp"

namespace tidvara {
namespace {

const SecretSchema* session_schema() {
  static const SecretSchema schema = {
      "com.tidvara.desktop",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

constexpr const char* kAccount = "session";
constexpr const char* kLabel = "Tidvara session token";
// The store takes the token in one bus message, and the bus closes a connection that sends one
// past its limit. A bearer token is a few hundred bytes and an HTTP header line at most a few
// KiB: this is ample for any, and far below what the bus carries.
constexpr std::size_t kMaxTokenBytes = 64 * 1024;

using Attributes = shell::GPtr<GHashTable>;
using ErrorHolder = shell::GPtr<GError>;

// The store's secrets are wiped as they are freed, so they are not held as plain texts.
struct PasswordRelease {
  void operator()(gchar* password) const { secret_password_free(password); }
};
using PasswordHolder = std::unique_ptr<gchar, PasswordRelease>;

// The entry of this program: service = the bundle identifier, account = "session".
Attributes entry_attributes(const std::string& service) {
  Attributes attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(service.c_str()));
  g_hash_table_insert(attributes.get(), g_strdup("account"), g_strdup(kAccount));
  return attributes;
}

// The call being answered, owned by the store's callback from the request on.
struct PendingCall {
  shell::Responder responder;
};

std::unique_ptr<PendingCall> take_pending(gpointer data) { return std::unique_ptr<PendingCall>(static_cast<PendingCall*>(data)); }

void reject_with(const PendingCall& pending, const GError* error) {
  pending.responder.reject(shell::Json(error && error->message ? error->message : "the credential store failed"));
}

void lookup_done_cb(GObject*, GAsyncResult* result, gpointer data) {
  auto pending = take_pending(data);
  try {
    ErrorHolder error;
    PasswordHolder token(secret_password_lookup_finish(result, shell::out_ptr(error)));
    if (error) return reject_with(*pending, error.get());
    pending->responder.resolve(token ? shell::Json(std::string(token.get())) : shell::Json(nullptr));
  } catch (...) {
    pending->responder.reject(shell::Json("the credential store's answer could not be read"));
  }
}

void store_done_cb(GObject*, GAsyncResult* result, gpointer data) {
  auto pending = take_pending(data);
  try {
    ErrorHolder error;
    const bool stored = secret_password_store_finish(result, shell::out_ptr(error));
    if (!stored || error) return reject_with(*pending, error.get());
    pending->responder.resolve(nullptr);
  } catch (...) {
    pending->responder.reject(shell::Json("the credential store's answer could not be read"));
  }
}

void clear_done_cb(GObject*, GAsyncResult* result, gpointer data) {
  auto pending = take_pending(data);
  try {
    ErrorHolder error;
    // False without an error: there was no entry, which is what was asked for.
    (void)secret_password_clear_finish(result, shell::out_ptr(error));
    if (error) return reject_with(*pending, error.get());
    pending->responder.resolve(nullptr);
  } catch (...) {
    pending->responder.reject(shell::Json("the credential store's answer could not be read"));
  }
}

gpointer pending_for(const shell::Invoke& call) { return new PendingCall{call.responder}; }

// The store talks over the connection GDBus shares in this process, which GDBus hands out
// closed, once the bus has closed it, until every part of the process has let go of it: the
// store's proxy lets go at the close, and the next call reaches the bus on a new connection.
// A proxy made on the closed connection meanwhile is let go before the next call.
bool g_service_stale = false;
GDBusConnection* g_watched_bus = nullptr;  // not held: only compared, and forgotten at its close

// The shell's tray says on standard error that the bus closed the connection; a store call that
// fails for it rejects with the bus's text.
void bus_closed_cb(GDBusConnection* bus, gboolean, GError*, gpointer) {
  g_signal_handlers_disconnect_by_func(bus, reinterpret_cast<gpointer>(bus_closed_cb), nullptr);
  g_watched_bus = nullptr;
  secret_service_disconnect();
}

// GDBus ends the process when the bus closes the shared connection: the store's calls fail with
// the bus's error text instead, as any store failure does. Asked without waiting, so that a bus
// that does not answer holds up nothing but the store.
void bus_cb(GObject*, GAsyncResult* result, gpointer) {
  shell::GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, nullptr));
  if (!bus || bus.get() == g_watched_bus) return;
  if (g_dbus_connection_is_closed(bus.get())) {
    g_service_stale = true;
    return;
  }
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  g_signal_connect(bus.get(), "closed", G_CALLBACK(bus_closed_cb), nullptr);
  g_watched_bus = bus.get();
}

void prepare_store() {
  if (g_service_stale) {
    g_service_stale = false;
    secret_service_disconnect();
  }
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, bus_cb, nullptr);
}

}  // namespace

bool dispatch_credential_command(shell::App& app, shell::Invoke& call) {
  const std::string& service = app.context().config.identifier;
  if (call.command == "get_session_token") {
    prepare_store();
    auto attributes = entry_attributes(service);
    secret_password_lookupv(session_schema(), attributes.get(), nullptr, lookup_done_cb,
                            pending_for(call));
  } else if (call.command == "set_session_token") {
    auto token = shell::read_required_arg(call, "token", shell::read_text);
    if (!token) return true;
    if (token->size() > kMaxTokenBytes) {
      call.responder.reject(shell::Json("the session token is larger than the credential store takes (64 KiB)"));
      return true;
    }
    prepare_store();
    auto attributes = entry_attributes(service);
    secret_password_storev(session_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, kLabel,
                           token->c_str(), nullptr, store_done_cb, pending_for(call));
  } else if (call.command == "delete_session_token") {
    prepare_store();
    auto attributes = entry_attributes(service);
    secret_password_clearv(session_schema(), attributes.get(), nullptr, clear_done_cb,
                           pending_for(call));
  } else {
    return false;
  }
  return true;
}

}  // namespace tidvara
