/*
 * Tells whether an interface is already registered at a path on a connection in this process by
 * trying to register a one-interface object there: a G_IO_ERROR_EXISTS refusal means yes, while
 * success means no and the probe is unregistered at once. The probe's only method answers any call
 * with a D-Bus failure.
 */
#include "tray/export_probe.hpp"

#include <string>

#include "shell/glib_holders.hpp"

namespace shell::detail {
namespace {

// Only reached if a call slips in while the probe is registered; the caller may ask again.
void not_ready_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                  GDBusMethodInvocation* invocation, gpointer) {
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "not ready yet");
}

}  // namespace

bool is_exported_here(GDBusConnection* connection, const char* path, const char* interface) {
  const std::string xml = std::string("<node><interface name='") + interface + "'/></node>";
  GPtr<GDBusNodeInfo> info(g_dbus_node_info_new_for_xml(xml.c_str(), nullptr));
  if (!info) return false;
  static const GDBusInterfaceVTable vtable = {not_ready_cb, nullptr, nullptr, {}};
  GPtr<GError> error;
  const guint probe =
      g_dbus_connection_register_object(connection, path, info->interfaces[0], &vtable, nullptr, nullptr, out_ptr(error));
  // Any other failure counts as not exported.
  if (probe == 0) return g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_EXISTS);
  g_dbus_connection_unregister_object(connection, probe);
  return false;
}

}  // namespace shell::detail
