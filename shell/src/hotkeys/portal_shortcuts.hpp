#pragma once
// System-wide shortcuts bound through the desktop portal's GlobalShortcuts interface, for
// Wayland sessions, where X11 grabs see keys only while one of the program's windows has focus.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "helpers/bus_link.hpp"
#include "hotkeys/change_lines.hpp"
#include "hotkeys/portal_request.hpp"
#include "shell/glib_holders.hpp"
#include "shell/result.hpp"
#include "shell/shortcut.hpp"

namespace shell::detail {

// The portal's trigger notation of the shortcuts specification: "LOGO+ALT+s".
std::string portal_trigger(const Shortcut& shortcut);

// How long the bind may wait for the portal, which may be asking the user: 30 s; test builds
// take a shorter time from SHELL_TEST_PORTAL_TIMEOUT_MS.
std::chrono::milliseconds portal_answer_timeout();

// Main loop only. The portal binds a session's shortcuts once: the shortcuts registered in one
// turn of the loop are bound together on the next; later registrations are refused. The desktop
// is asked to bind them only when the session does not hold them all already (some desktops
// answer every bind with their shortcut settings, over the program's window): the session's
// shortcuts are listed first.
//
// Nothing the portal says ends the program: a refusal, an error, a malformed answer, no answer
// in time or a portal that leaves gives one line on standard error, and the keys then act
// through `focus_keys` (which see them while the program's window has the focus). The portal's
// owner is followed: a new owner gets a new session and the bind again. So is the connection:
// when the bus closes it, everything on it is let go at once, and on a new one the portal is
// probed and bound again. What the portal says is written cut to a bounded length, and changed
// triggers in a bounded number of lines.
class PortalShortcuts final : public GlobalShortcuts {
 public:
  using KeyHandler = std::function<void(const Shortcut&, const ShortcutEvent&)>;
  // The parent window for the portal's dialog: "x11:" and the window's id, or "".
  using ParentWindow = std::function<std::string()>;
  using FocusKeys = std::function<Result<std::unique_ptr<GlobalShortcuts>>()>;

  struct Settings {
    // The portal's own connection (PortalOffer::bus), not the shared one.
    GObjectPtr<GDBusConnection> bus;
    bool registry = false;  // register `app_id` with the host registry first
    std::string app_id;
    // The session's handle token: some desktops list the program's shortcuts under it.
    std::string handle_token;
    ShortcutLabels labels;
    ParentWindow parent_window;
    KeyHandler on_key;
    FocusKeys focus_keys;
    std::chrono::milliseconds answer_timeout{30000};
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
  void watch();
  void on_connected(GDBusConnection* bus);
  void on_bus_closed(const GError* error);
  static gboolean timeout_cb(gpointer self);
  static void signal_cb(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* signal,
                        GVariant* parameters, gpointer self);
  void on_owner(const char* owner);
  void start_attempt(std::string owner);
  void register_app_id();
  void create_session();
  void follow_session();
  void list();
  void on_listed(Result<PortalAnswer> answer);
  void list_failed(const std::string& reason);
  void bind();
  void on_bound(const PortalAnswer& answer);
  void use_answer(GVariant* shortcuts);
  std::map<std::string, std::string> triggers_of(GVariant* shortcuts) const;
  std::string trigger_line(const Bound& bound, const std::string& trigger) const;
  void give_up(const std::string& reason);
  void end_session();
  void use_focus_keys();
  void on_signal(const std::string& sender, const std::string& signal, GVariant* parameters);
  void on_key_signal(bool activated, GVariant* parameters);
  std::string next_token();
  GVariant* shortcut_list() const;
  Bound labelled(const Shortcut& shortcut) const;
  const Bound* find_id(const std::string& id) const;

  Settings m_settings;  // its `bus` is the present connection, null while there is none
  std::unique_ptr<SessionBusLink> m_link;
  GObjectPtr<GCancellable> m_reprobe;  // the probe of a new connection
  GObjectPtr<GCancellable> m_gone_check;  // whether the portal left a bus that stays
  GObjectPtr<GCancellable> m_attempt;  // the calls to the current owner; cancelled when it ends
  GObjectPtr<GCancellable> m_listing;  // the listing of the session's shortcuts, while it runs
  std::vector<Bound> m_shortcuts;
  std::set<std::string> m_held;  // ids activated and not yet deactivated
  std::set<std::string> m_releases_seen;  // ids whose release the portal has reported
  std::unique_ptr<GlobalShortcuts> m_focus_keys;
  ChangeLines m_trigger_lines;
  std::string m_owner;    // the portal's unique name the current attempt is with
  std::string m_session;  // its session, once made; "" when there is none
  guint m_bind_source = 0;
  guint m_timeout_source = 0;
  guint m_watch = 0;
  guint m_signals = 0;
  guint m_session_closed = 0;
  unsigned m_tokens = 0;
  bool m_bind_started = false;
};

}  // namespace shell::detail
