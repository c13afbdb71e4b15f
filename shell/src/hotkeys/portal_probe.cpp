/*
 * Checks, without blocking the main loop, whether the session's desktop portal object has the
 * global shortcuts and host registry interfaces. A heap Probe carries the callback and the growing
 * PortalOffer through each asynchronous step. It is handed over as raw user data and taken back
 * into a unique_ptr by each callback, and finish hands the offer to done. probe_desktop_portal
 * opens a new bus connection first, while probe_desktop_portal_on introspects a given one.
 */
#include "hotkeys/portal_probe.hpp"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "hotkeys/portal_text.hpp"

namespace shell::detail {
namespace {

struct Probe {
  std::function<void(PortalOffer)> done;
  PortalOffer offer;
};

// Exceptions thrown by done are logged instead of escaping into GLib's callback.
void finish(std::unique_ptr<Probe> probe) {
  try {
    probe->done(std::move(probe->offer));
  } catch (const std::exception& error) {
    g_warning("global shortcuts: %s", error.what());
  }
}

bool has_interface(GDBusNodeInfo* node, const char* name) {
  return g_dbus_node_info_lookup_interface(node, name) != nullptr;
}

void introspected_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
  GPtr<GError> error;
  GPtr<GVariant> reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, OutPtr(error)));
  // On cancellation the Probe is freed without calling done.
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  if (!reply) {
    probe->offer.failure = std::string("the desktop portal does not answer: ") + portal_text(error->message);
    return finish(std::move(probe));
  }
  const gchar* xml = nullptr;
  // The "&s" format borrows the string from reply, which stays alive while xml is used.
  g_variant_get(reply.get(), "(&s)", &xml);
  GPtr<GDBusNodeInfo> node(g_dbus_node_info_new_for_xml(xml, OutPtr(error)));
  if (!node) {
    probe->offer.failure = std::string("the desktop portal describes itself unreadably: ") + portal_text(error->message);
    return finish(std::move(probe));
  }
  probe->offer.shortcuts = has_interface(node.get(), kShortcutsInterface);
  probe->offer.registry = has_interface(node.get(), kRegistryInterface);
  // A missing shortcuts interface is a failure; the registry interface is only noted.
  if (!probe->offer.shortcuts) probe->offer.failure = "the desktop portal offers no global shortcuts";
  finish(std::move(probe));
}

void introspect(std::unique_ptr<Probe> probe, GCancellable* cancellable) {
  // The portal may be started by this call; its answer may take a while, the loop runs meanwhile.
  GDBusConnection* bus = probe->offer.bus.get();
  // Ownership of the Probe passes to introspected_cb through the user data.
  g_dbus_connection_call(bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Introspectable",
                         "Introspect", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
                         introspected_cb, probe.release());
}

void connected_cb(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
  GPtr<GError> error;
  probe->offer.bus.reset(g_dbus_connection_new_for_address_finish(result, OutPtr(error)));
  if (!probe->offer.bus) {
    probe->offer.failure = std::string("there is no session bus: ") + error->message;
    return finish(std::move(probe));
  }
  introspect(std::move(probe), nullptr);
}

}  // namespace

bool is_wayland_session() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (display && *display) || (type && std::strcmp(type, "wayland") == 0);
}

void probe_desktop_portal(std::function<void(PortalOffer)> done) {
  auto probe = std::make_unique<Probe>();
  probe->done = std::move(done);
  GPtr<GError> error;
  GPtr<gchar> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, OutPtr(error)));
  if (!address) {
    probe->offer.failure = std::string("there is no session bus: ") + error->message;
    // As every other answer: on the loop, after the caller has returned.
    auto* held = probe.release();
    g_idle_add_once([](gpointer data) { finish(std::unique_ptr<Probe>(static_cast<Probe*>(data))); }, held);
    return;
  }
  // Opens a new connection of its own rather than the shared session bus. The flags make it
  // authenticate as a client and register on the bus, which gives it a unique name.
  g_dbus_connection_new_for_address(address.get(),
                                    static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                    nullptr, nullptr, connected_cb, probe.release());
}

void probe_desktop_portal_on(GDBusConnection* bus, GCancellable* cancellable, std::function<void(PortalOffer)> done) {
  auto probe = std::make_unique<Probe>();
  probe->done = std::move(done);
  // Takes a reference of its own, so the caller keeps theirs.
  probe->offer.bus.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  introspect(std::move(probe), cancellable);
}

}  // namespace shell::detail
