#include "hotkeys/portal_shortcuts.hpp"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>

#include "hotkeys/portal_probe.hpp"
#include "hotkeys/portal_text.hpp"

namespace shell::detail {
namespace {

Error register_error(const Shortcut& shortcut, const std::string& reason) {
  return make_error("failed to register shortcut " + to_string(shortcut) + ": " + reason);
}

// Some portals give the session handle as an object path, others as a string.
std::string session_handle(GVariant* results) {
  GPtr<GVariant> value(g_variant_lookup_value(results, "session_handle", nullptr));
  if (!value) return {};
  if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH) || g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING))
    return g_variant_get_string(value.get(), nullptr);
  return {};
}

void line(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

constexpr const char* kShortcutList = "a(sa{sv})";

// A user who gives the shortcuts new keys changes one to three of them at a time: six changed
// triggers in 30 s are written as they come. Past that (a desktop, or a peer speaking as one,
// changing them in a loop) one note, and the latest trigger of each at the window's end: at most
// seven lines in 30 s, whatever is sent.
constexpr std::size_t kChangedTriggerLines = 6;
constexpr std::chrono::seconds kChangedTriggerWindow{30};

std::string seconds_text(std::chrono::milliseconds ms) {
  return ms.count() % 1000 == 0 ? std::to_string(ms.count() / 1000) + " s" : std::to_string(ms.count()) + " ms";
}

}  // namespace

std::string portal_trigger(const Shortcut& shortcut) {
  std::string text;
  if (shortcut.modifiers & kSuper) text += "LOGO+";
  if (shortcut.modifiers & kControl) text += "CTRL+";
  if (shortcut.modifiers & kAlt) text += "ALT+";
  if (shortcut.modifiers & kShift) text += "SHIFT+";
  text += static_cast<char>(std::tolower(static_cast<unsigned char>(shortcut.key)));
  return text;
}

std::chrono::milliseconds portal_answer_timeout() {
#ifdef SHELL_AUTOMATION
  if (const char* text = std::getenv("SHELL_TEST_PORTAL_TIMEOUT_MS"); text && *text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end == '\0' && value > 0) return std::chrono::milliseconds(value);
  }
#endif
  return std::chrono::seconds(30);
}

PortalShortcuts::PortalShortcuts(Settings settings)
    : m_settings(std::move(settings)),
      m_trigger_lines({kChangedTriggerLines, kChangedTriggerWindow,
                       "global shortcuts: the desktop portal changes the triggers more than " +
                           std::to_string(kChangedTriggerLines) + " times in " +
                           std::to_string(kChangedTriggerWindow.count()) +
                           " s; further changes are not written until then, only the latest of each",
                       line}) {
  if (m_settings.handle_token.empty()) m_settings.handle_token = "shell_shortcuts";
  // Closed since the probe: the link finds a new one, which is then probed and watched.
  if (m_settings.bus && g_dbus_connection_is_closed(m_settings.bus.get())) m_settings.bus.reset();
  m_link = std::make_unique<SessionBusLink>(
      SessionBusLink::Kind::Private, "global shortcuts",
      SessionBusLink::Handlers{[this](GDBusConnection* bus) { on_connected(bus); },
                               [this](const GError* error) { on_bus_closed(error); }});
  m_link->start(m_settings.bus.get());
}

PortalShortcuts::~PortalShortcuts() {
  m_link.reset();
  if (m_reprobe) g_cancellable_cancel(m_reprobe.get());
  if (m_gone_check) g_cancellable_cancel(m_gone_check.get());
  if (m_attempt) g_cancellable_cancel(m_attempt.get());
  if (m_listing) g_cancellable_cancel(m_listing.get());
  if (m_bind_source) g_source_remove(m_bind_source);
  if (m_timeout_source) g_source_remove(m_timeout_source);
  if (m_watch) g_bus_unwatch_name(m_watch);
  if (m_signals) g_dbus_connection_signal_unsubscribe(m_settings.bus.get(), m_signals);
  if (m_session_closed) g_dbus_connection_signal_unsubscribe(m_settings.bus.get(), m_session_closed);
}

PortalShortcuts::Bound PortalShortcuts::labelled(const Shortcut& shortcut) const {
  for (const auto& label : m_settings.labels)
    if (label.shortcut == shortcut) return {shortcut, label.id, label.description};
  return {shortcut, to_string(shortcut), to_string(shortcut)};
}

const PortalShortcuts::Bound* PortalShortcuts::find_id(const std::string& id) const {
  for (const auto& bound : m_shortcuts)
    if (bound.id == id) return &bound;
  return nullptr;
}

bool PortalShortcuts::is_registered(const Shortcut& shortcut) const {
  for (const auto& bound : m_shortcuts)
    if (bound.shortcut == shortcut) return true;
  return false;
}

Result<void> PortalShortcuts::register_shortcut(const Shortcut& shortcut) {
  if (shortcut.key < 'A' || shortcut.key > 'Z') return register_error(shortcut, "the key is not a letter key A to Z");
  if (shortcut.modifiers & ~(kShift | kControl | kAlt | kSuper)) return register_error(shortcut, "unknown modifiers");
  if (is_registered(shortcut)) return register_error(shortcut, "already registered");
  if (m_bind_started) return register_error(shortcut, "the desktop portal binds a program's shortcuts once, at its start");
  m_shortcuts.push_back(labelled(shortcut));
  if (!m_bind_source) m_bind_source = g_idle_add(bind_cb, this);
  return {};
}

Result<void> PortalShortcuts::unregister(const Shortcut& shortcut) {
  if (!is_registered(shortcut)) return make_error("failed to unregister shortcut " + to_string(shortcut) + ": not registered");
  const auto id = labelled(shortcut).id;
  m_held.erase(id);
  std::erase_if(m_shortcuts, [&](const Bound& bound) { return bound.shortcut == shortcut; });
  if (m_focus_keys && m_focus_keys->is_registered(shortcut)) (void)m_focus_keys->unregister(shortcut);
  return {};
}

gboolean PortalShortcuts::bind_cb(gpointer data) {
  auto* self = static_cast<PortalShortcuts*>(data);
  self->m_bind_source = 0;
  self->m_bind_started = true;
  self->watch();
  return G_SOURCE_REMOVE;
}

void PortalShortcuts::watch() {
  if (m_watch || !m_settings.bus || !m_bind_started || m_shortcuts.empty()) return;
  // The watch reports the present owner first; every later owner gets a session of its own.
  m_watch = g_bus_watch_name_on_connection(
      m_settings.bus.get(), kPortalName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* owner, gpointer me) {
        static_cast<PortalShortcuts*>(me)->on_owner(owner);
      },
      [](GDBusConnection* bus, const gchar*, gpointer me) {
        // A bus that ends drops the portal's connection before this one: the portal is taken as
        // gone only once the bus has answered after it. Gone with the bus, it is the link's to
        // tell, once for the whole program.
        if (!bus || g_dbus_connection_is_closed(bus)) return;
        auto* self = static_cast<PortalShortcuts*>(me);
        if (self->m_gone_check) g_cancellable_cancel(self->m_gone_check.get());
        self->m_gone_check.reset(g_cancellable_new());
        g_dbus_connection_call(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
            self->m_gone_check.get(),
            [](GObject* source, GAsyncResult* result, gpointer me) {
              GPtr<GError> error;
              GPtr<GVariant> reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, OutPtr(error)));
              if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
              auto* self = static_cast<PortalShortcuts*>(me);
              self->m_gone_check.reset();
              gboolean owned = FALSE;
              if (reply) g_variant_get(reply.get(), "(b)", &owned);
              if (reply && !owned) self->on_owner(nullptr);
            },
            self);
      },
      this, nullptr);
  m_signals = g_dbus_connection_signal_subscribe(m_settings.bus.get(), kPortalName, kShortcutsInterface, nullptr,
                                                 kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, signal_cb, this,
                                                 nullptr);
}

void PortalShortcuts::on_connected(GDBusConnection* bus) {
  const bool again = m_settings.bus.get() != bus;
  m_settings.bus.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  if (!again) return;
  // The portal of the new bus may have to be started, and may speak otherwise: it is asked
  // again, then followed as a new owner.
  m_reprobe.reset(g_cancellable_new());
  probe_desktop_portal_on(bus, m_reprobe.get(), [this](PortalOffer offer) {
    m_reprobe.reset();
    if (offer.shortcuts) m_settings.registry = offer.registry;
    watch();
  });
}

void PortalShortcuts::on_bus_closed(const GError* error) {
  if (m_reprobe) g_cancellable_cancel(m_reprobe.get());
  m_reprobe.reset();
  if (m_gone_check) g_cancellable_cancel(m_gone_check.get());
  m_gone_check.reset();
  end_session();
  if (m_watch) g_bus_unwatch_name(m_watch);
  if (m_signals) g_dbus_connection_signal_unsubscribe(m_settings.bus.get(), m_signals);
  m_watch = m_signals = 0;
  m_owner.clear();
  m_settings.bus.reset();
  // The link tells the close, once for the whole program.
  (void)error;
  if (!m_bind_started || m_shortcuts.empty()) return;
  use_focus_keys();
}

void PortalShortcuts::on_owner(const char* owner) {
  if (!owner) {
    if (m_attempt) {
      const bool had_session = !m_session.empty();
      end_session();
      line(std::string("global shortcuts: the desktop portal left the session bus") +
           (had_session ? ", and its session with it" : " before it made a session") +
           "; the keys act only while the program's window has the focus");
      use_focus_keys();
    } else if (m_owner.empty() && !m_focus_keys) {
      // Gone between the probe and the bind.
      line("global shortcuts: the desktop portal is not on the session bus; the keys act only while the program's "
           "window has the focus");
      use_focus_keys();
    }
    m_owner.clear();
    return;
  }
  if (owner == m_owner) return;
  if (m_attempt) end_session();
  start_attempt(owner);
}

void PortalShortcuts::start_attempt(std::string owner) {
  m_owner = std::move(owner);
  m_attempt.reset(g_cancellable_new());
  const auto timeout = static_cast<guint>(m_settings.answer_timeout.count());
  m_timeout_source = g_timeout_add(timeout, timeout_cb, this);
  if (m_settings.registry)
    register_app_id();
  else
    create_session();
}

gboolean PortalShortcuts::timeout_cb(gpointer data) {
  auto* self = static_cast<PortalShortcuts*>(data);
  self->m_timeout_source = 0;
  const auto waited = seconds_text(self->m_settings.answer_timeout);
  if (self->m_listing)
    self->list_failed("no answer within " + waited);
  else
    self->give_up("the desktop portal did not answer the bind within " + waited);
  return G_SOURCE_REMOVE;
}

std::string PortalShortcuts::next_token() { return m_settings.handle_token + "_" + std::to_string(++m_tokens); }

void PortalShortcuts::register_app_id() {
  // The portal knows a program that runs outside a sandbox only by the id it registers, before
  // any other portal call of this connection.
  g_dbus_connection_call(
      m_settings.bus.get(), kPortalName, kPortalPath, kRegistryInterface, "Register",
      g_variant_new("(s@a{sv})", m_settings.app_id.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, m_attempt.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GPtr<GError> error;
        GPtr<GVariant> reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, OutPtr(error)));
        if (!reply && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        auto* self = static_cast<PortalShortcuts*>(data);
        if (!reply)
          line("global shortcuts: the desktop portal did not register the application id " + self->m_settings.app_id +
               ": " + portal_text(error->message));
        self->create_session();
      },
      this);
}

GVariant* PortalShortcuts::shortcut_list() const {
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE(kShortcutList));
  for (const auto& bound : m_shortcuts) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(bound.description.c_str()));
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(portal_trigger(bound.shortcut).c_str()));
    g_variant_builder_add(&shortcuts, "(s@a{sv})", bound.id.c_str(), g_variant_builder_end(&properties));
  }
  return g_variant_builder_end(&shortcuts);
}

void PortalShortcuts::create_session() {
  const auto token = next_token();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(m_settings.handle_token.c_str()));
  // The interface's earlier form, which some backends still speak, takes the shortcuts here and
  // ignores those of the bind.
  g_variant_builder_add(&options, "{sv}", "shortcuts", shortcut_list());
  call_portal_request(m_settings.bus.get(), m_attempt.get(), kShortcutsInterface, "CreateSession",
                      g_variant_new("(@a{sv})", g_variant_builder_end(&options)), token,
                      [this](Result<PortalAnswer> answer) {
                        if (!answer) return give_up(answer.error().message);
                        if (answer->response != 0)
                          return give_up("the desktop portal made no session (response " +
                                         std::to_string(answer->response) + ")");
                        auto session = session_handle(answer->results.get());
                        if (session.empty() || !g_variant_is_object_path(session.c_str()))
                          return give_up("the desktop portal gave no session handle");
                        m_session = std::move(session);
                        follow_session();
                        list();
                      });
}

void PortalShortcuts::follow_session() {
  m_session_closed = g_dbus_connection_signal_subscribe(
      m_settings.bus.get(), kPortalName, "org.freedesktop.portal.Session", "Closed", m_session.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant*, gpointer me) {
        auto* self = static_cast<PortalShortcuts*>(me);
        if (self->m_owner != sender) return;
        self->end_session();
        line("global shortcuts: the desktop portal closed the session; the keys act only while the program's window "
             "has the focus");
        self->use_focus_keys();
      },
      this, nullptr);
}

// A session may hold its shortcuts from the start (the interface's earlier form takes them with
// CreateSession) or from an earlier run of the program.
void PortalShortcuts::list() {
  m_listing.reset(g_cancellable_new());
  const auto token = next_token();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  call_portal_request(m_settings.bus.get(), m_listing.get(), kShortcutsInterface, "ListShortcuts",
                      g_variant_new("(o@a{sv})", m_session.c_str(), g_variant_builder_end(&options)), token,
                      [this](Result<PortalAnswer> answer) {
                        m_listing.reset();
                        on_listed(std::move(answer));
                      });
}

void PortalShortcuts::on_listed(Result<PortalAnswer> answer) {
  if (!answer) return list_failed(answer.error().message);
  if (answer->response != 0) return list_failed("response " + std::to_string(answer->response));
  GPtr<GVariant> list(g_variant_lookup_value(answer->results.get(), "shortcuts", nullptr));
  if (list && !g_variant_is_of_type(list.get(), G_VARIANT_TYPE(kShortcutList)))
    return list_failed(std::string("its shortcuts are of type ") + portal_text(g_variant_get_type_string(list.get())));
  const auto held = triggers_of(list.get());
  for (const auto& bound : m_shortcuts)
    if (!held.count(bound.id)) return bind();
  use_answer(list.get());
}

// The keys should be bound all the same: the desktop is asked, as without the list.
void PortalShortcuts::list_failed(const std::string& reason) {
  if (m_listing) g_cancellable_cancel(m_listing.get());
  m_listing.reset();
  line("global shortcuts: the desktop portal did not list the session's shortcuts (" + reason +
       "); it is asked to bind them");
  if (m_timeout_source) g_source_remove(m_timeout_source);
  m_timeout_source = g_timeout_add(static_cast<guint>(m_settings.answer_timeout.count()), timeout_cb, this);
  bind();
}

void PortalShortcuts::bind() {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  const auto token = next_token();
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  const auto parent = m_settings.parent_window ? m_settings.parent_window() : std::string();
  call_portal_request(m_settings.bus.get(), m_attempt.get(), kShortcutsInterface, "BindShortcuts",
                      g_variant_new("(o@a(sa{sv})s@a{sv})", m_session.c_str(), shortcut_list(), parent.c_str(),
                                    g_variant_builder_end(&options)),
                      token, [this](Result<PortalAnswer> answer) {
                        if (!answer) return give_up(answer.error().message);
                        on_bound(*answer);
                      });
}

void PortalShortcuts::on_bound(const PortalAnswer& answer) {
  if (answer.response != 0)
    return give_up("the desktop portal refused the shortcuts (response " + std::to_string(answer.response) + ")");
  GPtr<GVariant> list(g_variant_lookup_value(answer.results.get(), "shortcuts", nullptr));
  if (list && !g_variant_is_of_type(list.get(), G_VARIANT_TYPE(kShortcutList)))
    return give_up(std::string("the desktop portal's answer is malformed: its shortcuts are of type ") +
                   portal_text(g_variant_get_type_string(list.get())));
  use_answer(list.get());
}

// The session's shortcuts as the bind or the list gave them: the triggers the desktop chose, in
// registration order; a shortcut the answer leaves out is one the user has not given keys yet.
void PortalShortcuts::use_answer(GVariant* shortcuts) {
  if (m_timeout_source) g_source_remove(m_timeout_source);
  m_timeout_source = 0;
  // The portal acts on the keys again: the window's own would give each press twice.
  m_focus_keys.reset();
  const auto triggers = triggers_of(shortcuts);
  for (const auto& bound : m_shortcuts) {
    const auto found = triggers.find(bound.id);
    m_trigger_lines.show(bound.id, found == triggers.end() ? "global shortcut " + bound.description +
                                                                 ": no keys yet; the desktop's shortcut settings can give it some"
                                                           : trigger_line(bound, found->second));
  }
}

// The triggers of this program's shortcuts in `shortcuts` (of kShortcutList's type, or null),
// each cut for its line; whatever else a portal lists is not looked at.
std::map<std::string, std::string> PortalShortcuts::triggers_of(GVariant* shortcuts) const {
  std::map<std::string, std::string> triggers;
  if (!shortcuts) return triggers;
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const gchar* id = nullptr;
  GVariant* properties = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    GPtr<GVariant> held(properties);
    if (!find_id(id)) continue;
    const gchar* trigger = nullptr;
    triggers[id] = g_variant_lookup(properties, "trigger_description", "&s", &trigger) ? portal_text(trigger) : "";
  }
  return triggers;
}

std::string PortalShortcuts::trigger_line(const Bound& bound, const std::string& trigger) const {
  return "global shortcut " + bound.description + ": " +
         (trigger.empty() ? "bound, the desktop portal names no keys" : trigger);
}

void PortalShortcuts::give_up(const std::string& reason) {
  if (!m_attempt) return;
  // The portal may still hold the session: it is closed, so that its keys do nothing elsewhere.
  if (!m_session.empty())
    g_dbus_connection_call(m_settings.bus.get(), kPortalName, m_session.c_str(), "org.freedesktop.portal.Session",
                           "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  end_session();
  line("global shortcuts: " + reason + "; the keys act only while the program's window has the focus");
  use_focus_keys();
}

void PortalShortcuts::end_session() {
  if (m_attempt) g_cancellable_cancel(m_attempt.get());
  m_attempt.reset();
  if (m_listing) g_cancellable_cancel(m_listing.get());
  m_listing.reset();
  if (m_timeout_source) g_source_remove(m_timeout_source);
  m_timeout_source = 0;
  if (m_session_closed) g_dbus_connection_signal_unsubscribe(m_settings.bus.get(), m_session_closed);
  m_session_closed = 0;
  m_session.clear();
  m_held.clear();
}

void PortalShortcuts::use_focus_keys() {
  if (m_focus_keys || !m_settings.focus_keys) return;
  auto made = m_settings.focus_keys();
  if (!made) return line("global shortcuts: " + made.error().message);
  m_focus_keys = std::move(*made);
  for (const auto& bound : m_shortcuts)
    if (auto done = m_focus_keys->register_shortcut(bound.shortcut); !done) line("global shortcuts: " + done.error().message);
}

void PortalShortcuts::signal_cb(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* signal,
                                GVariant* parameters, gpointer self) {
  try {
    static_cast<PortalShortcuts*>(self)->on_signal(sender ? sender : "", signal, parameters);
  } catch (const std::exception& error) {
    g_warning("global shortcut handler failed: %s", error.what());
  }
}

void PortalShortcuts::on_signal(const std::string& sender, const std::string& signal, GVariant* parameters) {
  // Only the portal this program has a session with speaks for it, and only on that session.
  if (m_session.empty() || sender != m_owner) return;
  if (signal == "Activated" || signal == "Deactivated") return on_key_signal(signal == "Activated", parameters);
  if (signal != "ShortcutsChanged" || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
  const gchar* session = nullptr;
  GVariant* shortcuts = nullptr;
  g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &shortcuts);
  GPtr<GVariant> held(shortcuts);
  if (m_session != session) return;
  // Only what changed: a desktop may list every shortcut each time.
  const auto triggers = triggers_of(shortcuts);
  for (const auto& bound : m_shortcuts)
    if (const auto found = triggers.find(bound.id); found != triggers.end())
      m_trigger_lines.change(bound.id, trigger_line(bound, found->second));
}

void PortalShortcuts::on_key_signal(bool activated, GVariant* parameters) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
  const gchar* session = nullptr;
  const gchar* id = nullptr;
  g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
  if (m_session != session) return;
  const Bound* bound = find_id(id);
  if (!bound) return;
  ShortcutEvent event;
  if (activated) {
    // A held key that the portal reports again is one press; but a portal that has never reported
    // this key's release may not report releases at all, and then every activation is a press.
    const bool repeat = !m_held.insert(bound->id).second;
    if (repeat && m_releases_seen.count(bound->id)) return;
    event.state = ShortcutEvent::State::Pressed;
  } else {
    if (m_held.erase(bound->id) == 0) return;
    m_releases_seen.insert(bound->id);
    event.state = ShortcutEvent::State::Released;
  }
  // The handler may unregister or destroy this object: nothing of it is touched afterwards.
  const Shortcut shortcut = bound->shortcut;
  const KeyHandler handler = m_settings.on_key;
  if (handler) handler(shortcut, event);
}

}  // namespace shell::detail
