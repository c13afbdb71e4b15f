#include "hotkeys/portal_shortcuts.hpp"

#include <cctype>
#include <cstdio>
#include <exception>
#include <map>

#include "hotkeys/portal_probe.hpp"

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

GVariant* options_with_token(const std::string& token, const char* session_token = nullptr) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  if (session_token) g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token));
  return g_variant_builder_end(&options);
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

PortalShortcuts::PortalShortcuts(Settings settings)
    : m_settings(std::move(settings)), m_cancellable(g_cancellable_new()) {}

PortalShortcuts::~PortalShortcuts() {
  g_cancellable_cancel(m_cancellable.get());
  if (m_bind_source) g_source_remove(m_bind_source);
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
  return {};
}

gboolean PortalShortcuts::bind_cb(gpointer data) {
  auto* self = static_cast<PortalShortcuts*>(data);
  self->m_bind_source = 0;
  self->m_bind_started = true;
  if (self->m_shortcuts.empty()) return G_SOURCE_REMOVE;
  if (self->m_settings.registry)
    self->register_app_id();
  else
    self->create_session();
  return G_SOURCE_REMOVE;
}

std::string PortalShortcuts::next_token() { return "shell_shortcuts_" + std::to_string(++m_tokens); }

void PortalShortcuts::register_app_id() {
  // The portal knows a program that runs outside a sandbox only by the id it registers, before
  // any other portal call of this connection.
  g_dbus_connection_call(
      m_settings.bus.get(), kPortalName, kPortalPath, kRegistryInterface, "Register",
      g_variant_new("(s@a{sv})", m_settings.app_id.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GPtr<GError> error;
        GPtr<GVariant> reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, OutPtr(error)));
        if (!reply && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        auto* self = static_cast<PortalShortcuts*>(data);
        if (!reply)
          std::fprintf(stderr, "global shortcuts: the desktop portal did not register the application id %s: %s\n",
                       self->m_settings.app_id.c_str(), error->message);
        self->create_session();
      },
      this);
}

void PortalShortcuts::create_session() {
  const auto token = next_token();
  const auto session_token = next_token();
  call_portal_request(m_settings.bus.get(), m_cancellable.get(), kShortcutsInterface, "CreateSession",
                      g_variant_new("(@a{sv})", options_with_token(token, session_token.c_str())), token,
                      [this](Result<PortalAnswer> answer) {
                        if (!answer) return refuse_first("the desktop portal failed: " + answer.error().message);
                        if (answer->response != 0)
                          return refuse_first("the desktop portal made no session (response " +
                                              std::to_string(answer->response) + ")");
                        auto session = session_handle(answer->results.get());
                        if (session.empty() || !g_variant_is_object_path(session.c_str()))
                          return refuse_first("the desktop portal gave no session handle");
                        bind(std::move(session));
                      });
}

void PortalShortcuts::bind(std::string session) {
  m_session = std::move(session);
  // Listening before the bind, so that no press after it is missed.
  m_signals = g_dbus_connection_signal_subscribe(m_settings.bus.get(), kPortalName, kShortcutsInterface, nullptr,
                                                 kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, signal_cb, this, nullptr);
  m_session_closed = g_dbus_connection_signal_subscribe(
      m_settings.bus.get(), kPortalName, "org.freedesktop.portal.Session", "Closed", m_session.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer) {
        std::fprintf(stderr, "global shortcuts: the desktop portal closed the session; the shortcuts no longer act\n");
      },
      this, nullptr);

  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& bound : m_shortcuts) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(bound.description.c_str()));
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(portal_trigger(bound.shortcut).c_str()));
    g_variant_builder_add(&shortcuts, "(s@a{sv})", bound.id.c_str(), g_variant_builder_end(&properties));
  }
  const auto parent = m_settings.parent_window ? m_settings.parent_window() : std::string();
  const auto token = next_token();
  call_portal_request(m_settings.bus.get(), m_cancellable.get(), kShortcutsInterface, "BindShortcuts",
                      g_variant_new("(o@a(sa{sv})s@a{sv})", m_session.c_str(), g_variant_builder_end(&shortcuts),
                                    parent.c_str(), options_with_token(token)),
                      token, [this](Result<PortalAnswer> answer) {
                        if (!answer) return refuse_first("the desktop portal failed: " + answer.error().message);
                        check_bound(*answer);
                      });
}

void PortalShortcuts::check_bound(const PortalAnswer& answer) {
  if (m_shortcuts.empty()) return;
  if (answer.response != 0)
    return refuse(m_shortcuts.front(),
                  "the desktop portal refused the shortcuts (response " + std::to_string(answer.response) + ")");
  std::map<std::string, std::string> triggers;
  GPtr<GVariant> list(g_variant_lookup_value(answer.results.get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
  if (list) {
    GVariantIter iter;
    g_variant_iter_init(&iter, list.get());
    const gchar* id = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
      GPtr<GVariant> held(properties);
      const gchar* trigger = nullptr;
      triggers[id] = g_variant_lookup(properties, "trigger_description", "&s", &trigger) ? trigger : "";
    }
  }
  // In registration order: the first one left unbound is the one refused.
  for (const auto& bound : m_shortcuts)
    if (!triggers.contains(bound.id)) return refuse(bound, "the desktop portal left it unbound");
  for (const auto& bound : m_shortcuts) {
    const auto& trigger = triggers[bound.id];
    std::fprintf(stderr, "global shortcut %s: %s\n", bound.description.c_str(),
                 trigger.empty() ? "bound, the desktop portal names no keys" : trigger.c_str());
  }
  std::fflush(stderr);
}

void PortalShortcuts::refuse(const Bound& shortcut, const std::string& reason) {
  if (m_settings.on_refusal) m_settings.on_refusal(register_error(shortcut.shortcut, reason));
}

// A failure before the bind refuses the first shortcut; with every shortcut given up while the
// portal answered, there is none left to refuse.
void PortalShortcuts::refuse_first(const std::string& reason) {
  if (!m_shortcuts.empty()) refuse(m_shortcuts.front(), reason);
}

void PortalShortcuts::signal_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                GVariant* parameters, gpointer self) {
  try {
    static_cast<PortalShortcuts*>(self)->on_signal(signal, parameters);
  } catch (const std::exception& error) {
    g_warning("global shortcut handler failed: %s", error.what());
  }
}

void PortalShortcuts::on_signal(const std::string& signal, GVariant* parameters) {
  const bool activated = signal == "Activated";
  if (!activated && signal != "Deactivated") return;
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
