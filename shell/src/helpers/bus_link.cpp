#include "helpers/bus_link.hpp"

#include "shell/session_bus.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace shell::detail {
namespace {

// What the links know of the one session bus of the process.
struct BusWide {
  std::vector<SessionBusLink*> links;  // every live link, oldest first
  bool waiting = false;                // not answered since the start
  std::string told_close;              // the server id of the bus whose close was told last
  bool told_unreachable = false;       // since a link last had a connection
  std::vector<std::function<void()>> on_answer;  // waiting for `waiting` to end
};

BusWide& bus_wide() {
  static BusWide wide;
  return wide;
}

}  // namespace

SessionBusLink::SessionBusLink(Kind kind, std::string who, Handlers handlers)
    : m_kind(kind), m_who(std::move(who)), m_handlers(std::move(handlers)) {
  bus_wide().links.push_back(this);
}

SessionBusLink::~SessionBusLink() {
  std::erase(bus_wide().links, this);
  // No bus callback may reach this object once it is gone.
  if (m_lookup) g_cancellable_cancel(m_lookup.get());
  if (m_retry != 0) g_source_remove(m_retry);
  if (m_closed_handler != 0) g_signal_handler_disconnect(m_connection.get(), m_closed_handler);
}

void SessionBusLink::wait_for_bus() { bus_wide().waiting = true; }

bool SessionBusLink::waiting() { return bus_wide().waiting; }

void SessionBusLink::bus_answers() {
  auto& wide = bus_wide();
  wide.waiting = false;
  // Copied: a handler may make or drop links.
  for (SessionBusLink* link : std::vector<SessionBusLink*>(wide.links)) {
    if (std::find(wide.links.begin(), wide.links.end(), link) == wide.links.end()) continue;
    if (link->m_connection || link->m_lookup) continue;
    if (link->m_retry != 0) g_source_remove(link->m_retry);
    link->m_retry = 0;
    link->look_up();
  }
  for (auto& ready : std::exchange(wide.on_answer, {})) ready();
}

void SessionBusLink::start(GDBusConnection* first) {
  if (first && !g_dbus_connection_is_closed(first)) return take(first);
  look_up();
}

void SessionBusLink::look_up() {
  // Asked again when it answers.
  if (bus_wide().waiting) return;
  m_lookup.reset(g_cancellable_new());
  if (m_kind == Kind::Shared) return g_bus_get(G_BUS_TYPE_SESSION, m_lookup.get(), shared_found_cb, this);
  // Read each time: the address may have been set aside while the bus did not answer.
  GPtr<GError> error;
  GPtr<gchar> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, out_ptr(error)));
  if (!address) {
    g_printerr("%s: no session bus can be reached (%s)\n", m_who.c_str(), error->message);
    m_lookup.reset();
    return;
  }
  g_dbus_connection_new_for_address(address.get(),
                                    static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                    nullptr, m_lookup.get(), private_found_cb, this);
}

// The two kinds finish differently; neither may touch `data` when cancelled: it is gone then.
void SessionBusLink::shared_found_cb(GObject*, GAsyncResult* result, gpointer data) {
  GPtr<GError> error;
  GObjectPtr<GDBusConnection> connection(g_bus_get_finish(result, out_ptr(error)));
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  static_cast<SessionBusLink*>(data)->found(std::move(connection), error.get());
}

void SessionBusLink::private_found_cb(GObject*, GAsyncResult* result, gpointer data) {
  GPtr<GError> error;
  GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_finish(result, out_ptr(error)));
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  static_cast<SessionBusLink*>(data)->found(std::move(connection), error.get());
}

void SessionBusLink::found(GObjectPtr<GDBusConnection> connection, const GError* error) {
  m_lookup.reset();
  if (connection && !g_dbus_connection_is_closed(connection.get())) {
    m_failures = 0;
    return take(connection.get());
  }
  // GDBus hands out the closed shared connection until every part of the process has let go of it.
  auto& wide = bus_wide();
  if (++m_failures >= kFailuresBeforeReport && !wide.told_unreachable) {
    wide.told_unreachable = true;
    const std::string who = users();
    g_printerr("the session bus cannot be reached yet (%s); %s back once it can\n",
               error ? error->message : "the closed connection is still held in this process", who.c_str());
  }
  look_up_later();
}

void SessionBusLink::take(GDBusConnection* connection) {
  auto& wide = bus_wide();
  wide.told_unreachable = false;
  // The bus whose close was told is still there: it was this link's connection that closed, and
  // the bus's own end is news again.
  if (wide.told_close == g_dbus_connection_get_guid(connection)) wide.told_close.clear();
  m_connection.reset(G_DBUS_CONNECTION(g_object_ref(connection)));
  // GDBus ends the process when the bus closes its shared connection (it does so to one that
  // passes its message limit); it is made anew instead.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  m_closed_handler = g_signal_connect(connection, "closed", G_CALLBACK(closed_cb), this);
  if (m_handlers.connected) m_handlers.connected(connection);
}

// Every link sees the close of the bus on a connection of its own; the first tells it for all,
// known by the id the bus gave its connections.
void SessionBusLink::tell_close(GDBusConnection* connection, const GError* error) const {
  auto& wide = bus_wide();
  const char* bus = g_dbus_connection_get_guid(connection);
  if (wide.told_close == bus) return;
  wide.told_close = bus;
  const std::string who = users();
  g_printerr("the session bus closed the connection (%s); %s back on a new one\n", error ? error->message : "closed",
             who.c_str());
}

// "a comes", "a, b and c come": the users of the live links, each once.
std::string SessionBusLink::users() {
  std::vector<std::string> names;
  for (const SessionBusLink* link : bus_wide().links)
    if (std::find(names.begin(), names.end(), link->m_who) == names.end()) names.push_back(link->m_who);
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text + (names.size() == 1 ? " comes" : " come");
}

void SessionBusLink::closed_cb(GDBusConnection* connection, gboolean, GError* error, gpointer data) {
  auto* self = static_cast<SessionBusLink*>(data);
  self->tell_close(connection, error);
  g_signal_handler_disconnect(self->m_connection.get(), self->m_closed_handler);
  self->m_closed_handler = 0;
  if (self->m_handlers.closed) self->m_handlers.closed(error);
  self->m_connection.reset();
  self->look_up_later();
}

void SessionBusLink::look_up_later() {
  if (m_retry == 0) m_retry = g_timeout_add(kRetryMs, retry_cb, this);
}

gboolean SessionBusLink::retry_cb(gpointer data) {
  auto* self = static_cast<SessionBusLink*>(data);
  self->m_retry = 0;
  self->look_up();
  return G_SOURCE_REMOVE;
}

}  // namespace shell::detail

namespace shell {

void when_session_bus_answers(std::function<void()> ready) {
  auto& wide = detail::bus_wide();
  if (!wide.waiting) return ready();
  wide.on_answer.push_back(std::move(ready));
}

}  // namespace shell
