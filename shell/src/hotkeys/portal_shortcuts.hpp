#pragma once
// System-wide shortcuts bound through the desktop portal's GlobalShortcuts interface, for
// Wayland sessions, where X11 grabs see keys only while one of the program's windows has focus.
#include <gio/gio.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "hotkeys/portal_request.hpp"
#include "shell/glib_holders.hpp"
#include "shell/result.hpp"
#include "shell/shortcut.hpp"

namespace shell::detail {

// The portal's trigger notation of the shortcuts specification: "LOGO+ALT+s".
std::string portal_trigger(const Shortcut& shortcut);

// Main loop only. The portal binds a session's shortcuts once: the shortcuts registered in one
// turn of the loop are bound together on the next; later registrations are refused.
class PortalShortcuts final : public GlobalShortcuts {
 public:
  using KeyHandler = std::function<void(const Shortcut&, const ShortcutEvent&)>;
  // A shortcut the portal did not bind, found after register_shortcut had accepted it.
  using RefusalHandler = std::function<void(const Error&)>;
  // The parent window for the portal's dialog: "x11:" and the window's id, or "".
  using ParentWindow = std::function<std::string()>;

  struct Settings {
    GObjectPtr<GDBusConnection> bus;
    bool registry = false;  // register `app_id` with the host registry first
    std::string app_id;
    ShortcutLabels labels;
    ParentWindow parent_window;
    KeyHandler on_key;
    RefusalHandler on_refusal;
  };

  explicit PortalShortcuts(Settings settings);
  ~PortalShortcuts() override;
  PortalShortcuts(const PortalShortcuts&) = delete;
  PortalShortcuts& operator=(const PortalShortcuts&) = delete;

  Result<void> register_shortcut(const Shortcut& shortcut) override;
  // Only this program stops acting on it: the portal keeps a session's shortcuts bound.
  Result<void> unregister(const Shortcut& shortcut) override;
  bool is_registered(const Shortcut& shortcut) const override;

 private:
  struct Bound {
    Shortcut shortcut;
    std::string id;
    std::string description;
  };

  static gboolean bind_cb(gpointer self);
  static void signal_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                        GVariant* parameters, gpointer self);
  void register_app_id();
  void create_session();
  void bind(std::string session);
  void check_bound(const PortalAnswer& answer);
  void refuse(const Bound& shortcut, const std::string& reason);
  void refuse_first(const std::string& reason);
  void on_signal(const std::string& signal, GVariant* parameters);
  std::string next_token();
  Bound labelled(const Shortcut& shortcut) const;
  const Bound* find_id(const std::string& id) const;

  Settings m_settings;
  GObjectPtr<GCancellable> m_cancellable;
  std::vector<Bound> m_shortcuts;
  std::set<std::string> m_held;  // ids activated and not yet deactivated
  std::set<std::string> m_releases_seen;  // ids whose release the portal has reported
  std::string m_session;
  guint m_bind_source = 0;
  guint m_signals = 0;
  guint m_session_closed = 0;
  unsigned m_tokens = 0;
  bool m_bind_started = false;
};

}  // namespace shell::detail
