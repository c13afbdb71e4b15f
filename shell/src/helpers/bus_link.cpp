#include "helpers/bus_link.hpp"

#include <utility>

namespace shell::detail {

SessionBusLink::SessionBusLink(Kind kind, std::string who, Handlers handlers)
    : m_kind(kind), m_who(std::move(who)), m_handlers(std::move(handlers)) {}

SessionBusLink::~SessionBusLink() {
  // No bus callback may reach this object once it is gone.
  if (m_lookup) g_cancellable_cancel(m_lookup.get());
  if (m_retry != 0) g_source_remove(m_retry);
  if (m_closed_handler != 0) g_signal_handler_disconnect(m_connection.get(), m_closed_handler);
}

void SessionBusLink::start(GDBusConnection* first) {
  if (first && !g_dbus_connection_is_closed(first)) return take(first);
  look_up();
}

void SessionBusLink::look_up() {
  m_lookup.reset(g_cancellable_new());
  if (m_kind == Kind::Shared) return g_bus_get(G_BUS_TYPE_SESSION, m_lookup.get(), shared_found_cb, this);
  GPtr<GError> error;
  if (!m_address) m_address.reset(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, out_ptr(error)));
  if (!m_address) {
    g_printerr("%s: no session bus can be reached (%s)\n", m_who.c_str(), error->message);
    m_lookup.reset();
    return;
  }
  g_dbus_connection_new_for_address(m_address.get(),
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
  if (++m_failures == kFailuresBeforeReport) {
    g_printerr("%s: the session bus cannot be reached yet (%s); still trying\n", m_who.c_str(),
               error ? error->message : "the closed connection is still held in this process");
  }
  look_up_later();
}

void SessionBusLink::take(GDBusConnection* connection) {
  m_connection.reset(G_DBUS_CONNECTION(g_object_ref(connection)));
  // GDBus ends the process when the bus closes its shared connection (it does so to one that
  // passes its message limit); it is made anew instead.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  m_closed_handler = g_signal_connect(connection, "closed", G_CALLBACK(closed_cb), this);
  if (m_handlers.connected) m_handlers.connected(connection);
}

void SessionBusLink::closed_cb(GDBusConnection*, gboolean, GError* error, gpointer data) {
  auto* self = static_cast<SessionBusLink*>(data);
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
