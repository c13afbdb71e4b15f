// "global-shortcut": system-wide shortcuts, delivered to the program's handler.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hotkeys/shortcut_text.hpp"
#include "hotkeys/x11_hotkeys.hpp"
#include "shell/plugins.hpp"

namespace shell::plugins {
namespace {

// Reads `key` of the arguments: one text, or (with `many`) also a list of texts.
Result<std::vector<Shortcut>> read_shortcuts(const Json& args, const char* key, bool many) {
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

  Result<void> setup(App& app) override { return m_hotkeys->start(app); }

  bool invoke(App&, std::string_view command, Invoke& call, const CommandScopes&) override {
    if (command != "register" && command != "unregister" && command != "is_registered") return false;
    if (!m_hotkeys->started()) {
      call.responder.reject(Json("global shortcuts are not set up"));
      return true;
    }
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
    for (const auto& shortcut : shortcuts)
      if (auto allowed = detail::check_system_wide(shortcut); !allowed) return allowed;
    for (std::size_t i = 0; i < shortcuts.size(); ++i) {
      if (auto done = m_hotkeys->register_shortcut(shortcuts[i]); !done) {
        for (std::size_t j = 0; j < i; ++j) (void)m_hotkeys->unregister(shortcuts[j]);
        return done;
      }
    }
    return {};
  }

  std::shared_ptr<HotkeyService> m_hotkeys;
};

}  // namespace

Result<std::shared_ptr<HotkeyService>> hotkeys(ShortcutHandler handler) {
  if (!handler) return make_error("the global-shortcut plugin needs a shortcut handler");
  return std::make_shared<HotkeyService>(std::move(handler));
}

Result<std::unique_ptr<Plugin>> global_shortcut(std::shared_ptr<HotkeyService> service) {
  if (!service) return make_error("the global-shortcut plugin needs a hot-key service");
  return std::unique_ptr<Plugin>(std::make_unique<GlobalShortcutPlugin>(std::move(service)));
}

}  // namespace shell::plugins

namespace shell {

HotkeyService::HotkeyService(ShortcutHandler handler) : m_handler(std::move(handler)) {}
HotkeyService::~HotkeyService() = default;

Result<void> HotkeyService::start(App& app) {
  if (m_hotkeys) return make_error("the global-shortcut plugin is already set up");
  auto hotkeys = detail::X11Hotkeys::create([this, &app](const Shortcut& shortcut, const ShortcutEvent& event) {
    m_handler(app, shortcut, event);
  });
  if (!hotkeys) return hotkeys.error();
  m_hotkeys = std::move(*hotkeys);
  return {};
}

Result<void> HotkeyService::register_shortcut(const Shortcut& shortcut) {
  if (!m_hotkeys) return make_error("global shortcuts are not available");
  return m_hotkeys->register_shortcut(shortcut);
}

Result<void> HotkeyService::unregister(const Shortcut& shortcut) {
  if (!m_hotkeys) return make_error("global shortcuts are not available");
  return m_hotkeys->unregister(shortcut);
}

bool HotkeyService::is_registered(const Shortcut& shortcut) const {
  return m_hotkeys && m_hotkeys->is_registered(shortcut);
}

}  // namespace shell
