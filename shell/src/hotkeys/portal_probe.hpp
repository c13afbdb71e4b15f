#pragma once
// Whether the session's desktop portal binds global shortcuts, asked without blocking the loop.
#include <gio/gio.h>

#include <functional>
#include <string>

#include "shell/glib_holders.hpp"

namespace shell::detail {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr const char* kRegistryInterface = "org.freedesktop.host.portal.Registry";

struct PortalOffer {
  // A connection of the portal's own, null when there is no session bus: nothing the portal
  // holds keeps the shared one, which the tray's menu needs made anew after a close.
  GObjectPtr<GDBusConnection> bus;
  bool shortcuts = false;           // the portal object has the GlobalShortcuts interface
  bool registry = false;            // and the host registry (portal 1.19 and later)
  std::string failure;              // why there is no offer, for the user
};

// A Wayland session: WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland".
bool is_wayland_session();

// Looks at the portal object on a new connection to the session bus; `done` runs once, on the
// main loop.
void probe_desktop_portal(std::function<void(PortalOffer)> done);
// The same on `bus` (whose portal may have been started anew); `done` never runs once
// `cancellable` is cancelled.
void probe_desktop_portal_on(GDBusConnection* bus, GCancellable* cancellable, std::function<void(PortalOffer)> done);

}  // namespace shell::detail
