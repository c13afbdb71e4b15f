// "global-shortcut": system-wide shortcuts, delivered to the program's handler.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "core/fatal_stop.hpp"
#include "helpers/bus_link.hpp"
#include "hotkeys/portal_probe.hpp"
#include "hotkeys/portal_shortcuts.hpp"
#include "hotkeys/shortcut_text.hpp"
#include "hotkeys/x11_hotkeys.hpp"
#include "shell/app.hpp"
#include "shell/plugins.hpp"

namespace shell::plugins {
namespace {

// Reads `key` of the arguments: one text, or (with `many`) also a list of texts.
Result<std::vector<Shortcut>> read_shortcuts(const Json& args, const char* key, bool many) {
  // The key must be present; a missing key is an error.
  const auto found = args.find(key);
  if (found == args.end()) return make_error(std::string("missing argument `") + key + "`");
  std::vector<Json> texts;
  if (found->is_string()) {
    texts.push_back(*found);
  } else if (many && found->is_array()) {
    texts.assign(found->begin(), found->end());
  } else {
    return make_error(std::string("argument `") + key + (many ? "` must be a text or a list of texts" : "` must be a text"));
  }
  std::vector<Shortcut> shortcuts;
  for (const auto& text : texts) {
    // An element that is not a text, or is a text that does not parse, fails the whole read; the
    // offending JSON is shown in the error.
    const auto shortcut = text.is_string() ? detail::parse_shortcut(text.get<std::string>()) : std::nullopt;
    if (!shortcut) return make_error("invalid shortcut " + text.dump());
    shortcuts.push_back(*shortcut);
  }
  return shortcuts;
}

class GlobalShortcutPlugin final : public Plugin {
 public:
  explicit GlobalShortcutPlugin(std::shared_ptr<HotkeyService> service) : m_hotkeys(std::move(service)) {}

  std::string_view name() const override { return "global-shortcut"; }

  // Picks and starts a backend through the shared service; the plugin keeps no state of its own.
  Result<void> setup(App& app) override { return m_hotkeys->start(app); }

  bool invoke(App&, std::string_view command, Invoke& call, const CommandScopes&) override {
    if (command != "register" && command != "unregister" && command != "is_registered") return false;
    // Every one of the three commands is answered with this rejection while the service is not
    // started.
    if (!m_hotkeys->started()) {
      call.responder.reject(Json("global shortcuts are not set up"));
      return true;
    }
    // `register` reads `shortcuts`, a text or a list, when that argument is present, and
    // `shortcut` otherwise. The other two commands read `shortcut` as a single text, so `front()`
    // always has an element.
    const auto shortcuts = read_shortcuts(call.args, command == "register" && call.args.contains("shortcuts")
                                                         ? "shortcuts" : "shortcut",
                                          command == "register");
    if (!shortcuts) {
      call.responder.reject(shortcuts.error());
      return true;
    }
    if (command == "is_registered") {
      call.responder.resolve(Json(m_hotkeys->is_registered(shortcuts->front())));
    } else if (command == "unregister") {
      const auto done = m_hotkeys->unregister(shortcuts->front());
      done ? call.responder.resolve(Json()) : call.responder.reject(done.error());
    } else {
      const auto done = register_all(*shortcuts);
      done ? call.responder.resolve(Json()) : call.responder.reject(done.error());
    }
    return true;
  }

 private:
  // All or none: a refusal undoes what this call registered.
  Result<void> register_all(const std::vector<Shortcut>& shortcuts) {
    // Every shortcut is checked before any is registered, so a refused one leaves nothing
    // registered.
    for (const auto& shortcut : shortcuts)
      if (auto allowed = detail::check_system_wide(shortcut); !allowed) return allowed;
    for (std::size_t i = 0; i < shortcuts.size(); ++i) {
      if (auto done = m_hotkeys->register_shortcut(shortcuts[i]); !done) {
        // Rollback undoes only the shortcuts this call registered, and ignores any errors from
        // unregistering them.
        for (std::size_t j = 0; j < i; ++j) (void)m_hotkeys->unregister(shortcuts[j]);
        return done;
      }
    }
    return {};
  }

  std::shared_ptr<HotkeyService> m_hotkeys;
};

}  // namespace

// The handler is required because deliver passes every key event to it.
Result<std::shared_ptr<HotkeyService>> hotkeys(ShortcutHandler handler, ShortcutLabels labels) {
  if (!handler) return make_error("the global-shortcut plugin needs a shortcut handler");
  return std::make_shared<HotkeyService>(std::move(handler), std::move(labels));
}

Result<std::unique_ptr<Plugin>> global_shortcut(std::shared_ptr<HotkeyService> service) {
  if (!service) return make_error("the global-shortcut plugin needs a hot-key service");
  return std::unique_ptr<Plugin>(std::make_unique<GlobalShortcutPlugin>(std::move(service)));
}

}  // namespace shell::plugins

namespace shell {
namespace {

// The portal's parent-window form of the first window: "x11:" and its id in hexadecimal.
std::string parent_window_of(App& app) {
  // Only the first configured window serves as the parent, looked up by its label.
  const auto& windows = app.context().config.windows;
  shell::Window* window = windows.empty() ? nullptr : app.find_window(windows.front().label);
  GtkWindow* gtk = window ? window->gtk_window() : nullptr;
  GdkWindow* gdk = gtk ? gtk_widget_get_window(GTK_WIDGET(gtk)) : nullptr;
  // The result is empty when there is no such window, when it is not realized yet, or when GDK is
  // not on X11.
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return {};
  // "x11:" plus at most 16 hex digits and the terminator fits in 32 bytes.
  char text[32];
  std::snprintf(text, sizeof text, "x11:%lx", static_cast<unsigned long>(gdk_x11_window_get_xid(gdk)));
  return text;
}

}  // namespace

// The portal is asked on the link's first connection, and given what is registered by then.
struct HotkeyService::LatePortal {
  std::unique_ptr<detail::SessionBusLink> link;
  GObjectPtr<GCancellable> probe;
  // A copy of what was registered on the X11 grabs while the portal is awaited, kept so it can be
  // moved to the portal.
  std::vector<Shortcut> registered;
  // The link is dropped first so that no new connection starts a probe, and then any probe still
  // running is cancelled.
  ~LatePortal() {
    link.reset();
    if (probe) g_cancellable_cancel(probe.get());
  }
};

HotkeyService::HotkeyService(ShortcutHandler handler, ShortcutLabels labels)
    : m_handler(std::move(handler)), m_labels(std::move(labels)) {}
// Defined here, where LatePortal is complete, so the unique_ptr that holds it can destroy it.
HotkeyService::~HotkeyService() = default;

// m_app is set only once, so a second call fails. Without Wayland the X11 grabs are used at once;
// otherwise the backend is chosen when the probe answers, and registrations made meanwhile wait in
// m_pending.
Result<void> HotkeyService::start(App& app) {
  if (m_app) return make_error("the global-shortcut plugin is already set up");
  m_app = &app;
  if (!detail::is_wayland_session()) return use_x11();
  if (detail::SessionBusLink::waiting()) return wait_for_portal();
  detail::probe_desktop_portal([this](detail::PortalOffer offer) { choose_backend(offer); });
  return {};
}

Result<void> HotkeyService::wait_for_portal() {
  std::fprintf(stderr,
               "global shortcuts: X11 key grabs, which under Wayland act only while the program's window has the "
               "focus, until the session bus answers and its desktop portal can be asked\n");
  // The X11 backend is in place before the link starts, so registrations succeed while the bus is
  // awaited.
  if (auto made = use_x11(); !made) return made;
  m_late = std::make_unique<LatePortal>();
  m_late->link = std::make_unique<detail::SessionBusLink>(
      detail::SessionBusLink::Kind::Private, "global shortcuts",
      detail::SessionBusLink::Handlers{
          [this](GDBusConnection* bus) {
            // Asked once: a later connection is the portal backend's own business.
            if (m_late->probe) return;
            m_late->probe.reset(g_cancellable_new());
            detail::probe_desktop_portal_on(bus, m_late->probe.get(),
                                            [this](detail::PortalOffer offer) { take_late_portal(offer); });
          },
          nullptr});
  m_late->link->start();
  return {};
}

// The X11 grabs give way to the portal with everything registered on them.
void HotkeyService::take_late_portal(const detail::PortalOffer& offer) {
  // Taken out before the reset destroys LatePortal. The reset also ends the mirroring, because
  // m_late becomes null.
  const auto registered = std::move(m_late->registered);
  m_late.reset();
  if (!offer.shortcuts) {
    std::fprintf(stderr, "global shortcuts: X11 key grabs stay: the session bus answers now, but %s\n",
                 offer.failure.empty() ? "its desktop portal offers no global shortcuts" : offer.failure.c_str());
    return;
  }
  // The portal replaces the X11 backend, and every mirrored shortcut is registered again; a
  // failure here is only logged.
  m_backend = make_portal_backend(offer);
  for (const auto& shortcut : registered)
    if (auto done = m_backend->register_shortcut(shortcut); !done)
      std::fprintf(stderr, "global shortcuts: %s\n", done.error().message.c_str());
}

// On failure m_backend stays as it was; keys from the grabs go through deliver.
Result<void> HotkeyService::use_x11() {
  auto hotkeys = detail::X11Hotkeys::create([this](const Shortcut& shortcut, const ShortcutEvent& event) {
    deliver(shortcut, event);
  });
  if (!hotkeys) return hotkeys.error();
  m_backend = std::move(*hotkeys);
  return {};
}

std::unique_ptr<GlobalShortcuts> HotkeyService::make_portal_backend(const detail::PortalOffer& offer) {
  detail::PortalShortcuts::Settings settings;
  // The settings take a reference of their own to the bus.
  settings.bus.reset(G_DBUS_CONNECTION(g_object_ref(offer.bus.get())));
  settings.registry = offer.registry;
  settings.app_id = m_app->context().config.identifier;
  settings.labels = m_labels;
  // The parent window is worked out at the time of the portal request, not now.
  settings.parent_window = [this] { return parent_window_of(*m_app); };
  settings.handle_token = m_app->context().config.portal_handle_token;
  settings.on_key = [this](const Shortcut& shortcut, const ShortcutEvent& event) { deliver(shortcut, event); };
  // What the keys do when the portal will not bind them: as on a Wayland session without one.
  settings.focus_keys = [this]() -> Result<std::unique_ptr<GlobalShortcuts>> {
    auto hotkeys = detail::X11Hotkeys::create([this](const Shortcut& shortcut, const ShortcutEvent& event) {
      deliver(shortcut, event);
    });
    if (!hotkeys) return hotkeys.error();
    return std::unique_ptr<GlobalShortcuts>(std::move(*hotkeys));
  };
  settings.answer_timeout = detail::portal_answer_timeout();
  return std::make_unique<detail::PortalShortcuts>(std::move(settings));
}

void HotkeyService::choose_backend(const detail::PortalOffer& offer) {
  if (offer.shortcuts) {
    m_backend = make_portal_backend(offer);
  } else {
    std::fprintf(stderr,
                 "global shortcuts: X11 key grabs, which under Wayland act only while the program's window has the "
                 "focus (%s)\n",
                 offer.failure.c_str());
    if (auto made = use_x11(); !made) {
      // A failure counts as a setup step failure only when registrations were waiting. Either way
      // it is remembered, so later registrations fail with the same message.
      if (!m_pending.empty()) detail::setup_step_failed(made.error().message);
      m_unavailable = made.error().message;
      return;
    }
  }
  // The queue is emptied as it is taken, and each waiting shortcut goes to the chosen backend.
  for (const auto& shortcut : std::exchange(m_pending, {})) {
    if (auto done = m_backend->register_shortcut(shortcut); !done) detail::setup_step_failed(done.error().message);
  }
}

void HotkeyService::deliver(const Shortcut& shortcut, const ShortcutEvent& event) {
  if (m_handler) m_handler(*m_app, shortcut, event);
}

// Before start there is nothing to register on. A successful registration is mirrored only while
// the portal is being awaited.
Result<void> HotkeyService::register_shortcut(const Shortcut& shortcut) {
  if (!m_app) return make_error("global shortcuts are not available");
  if (m_backend) {
    auto done = m_backend->register_shortcut(shortcut);
    if (done && m_late) m_late->registered.push_back(shortcut);
    return done;
  }
  // While the probe is out, a duplicate is refused and anything else is queued and reported as
  // done; its real result comes in choose_backend.
  if (!m_unavailable.empty()) return make_error(m_unavailable);
  if (is_registered(shortcut)) return make_error("failed to register shortcut " + to_string(shortcut) + ": already registered");
  m_pending.push_back(shortcut);
  return {};
}

Result<void> HotkeyService::unregister(const Shortcut& shortcut) {
  if (!m_app) return make_error("global shortcuts are not available");
  if (m_backend) {
    auto done = m_backend->unregister(shortcut);
    if (done && m_late) std::erase(m_late->registered, shortcut);
    return done;
  }
  // With no backend yet, unregistering only removes the shortcut from the queue; a shortcut not in
  // it is an error.
  if (std::erase(m_pending, shortcut) == 0)
    return make_error("failed to unregister shortcut " + to_string(shortcut) + ": not registered");
  return {};
}

bool HotkeyService::is_registered(const Shortcut& shortcut) const {
  if (m_backend) return m_backend->is_registered(shortcut);
  return std::find(m_pending.begin(), m_pending.end(), shortcut) != m_pending.end();
}

}  // namespace shell
