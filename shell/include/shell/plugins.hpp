#pragma once
// The built-in facilities a program can add to the shell.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "shell/picked_files.hpp"
#include "shell/plugin.hpp"
#include "shell/result.hpp"
#include "shell/shortcut.hpp"

namespace shell {

// The most bytes one answer hands to a page: an HTTP body, a file.
inline constexpr std::size_t kMaxAnswerBytes = 64u << 20;

// What one HTTP request may take: a page can neither hang itself nor fill the memory.
struct HttpLimits {
  std::size_t max_body_bytes = kMaxAnswerBytes;  // decoded
  // All bodies together, those being received and those not yet read: four of the largest, a
  // small part of a desktop's memory. Past it a send is refused until a body is read or dropped.
  std::size_t max_held_body_bytes = 4 * kMaxAnswerBytes;
  std::size_t max_header_bytes = 1u << 20;
  long connect_timeout_seconds = 30;
  // A transfer slower than this for this long is ended.
  long low_speed_bytes_per_second = 16;
  long low_speed_seconds = 30;
  int max_redirects = 20;
};

namespace detail {
struct PortalOffer;
}

// The program's system-wide shortcuts: one service for the "global-shortcut" facility's page
// commands and for App::global_shortcuts(). It chooses its backend when the facility is set up
// (until then it refuses): on a Wayland session whose desktop portal offers global shortcuts,
// the portal, named with the application id, the configuration's `portal_handle_token` and
// `labels`; everywhere else X11 key grabs. On a Wayland session whose bus did not answer at the
// start, X11 key grabs until it answers, and then the portal, if it offers them.
// Main loop only.
class HotkeyService final : public GlobalShortcuts {
 public:
  explicit HotkeyService(ShortcutHandler handler, ShortcutLabels labels = {});
  ~HotkeyService() override;
  HotkeyService(const HotkeyService&) = delete;
  HotkeyService& operator=(const HotkeyService&) = delete;

  // Once; every press and release then goes to the handler, with `app`. The portal is asked
  // without waiting: shortcuts registered meanwhile are accepted. With X11 grabs (also where a
  // Wayland session has no portal) a grab refused at start-up ends the process as a refused
  // shortcut of the setup step does; nothing the portal answers later ends it (see
  // PortalShortcuts).
  Result<void> start(App& app);
  bool started() const { return m_app != nullptr; }

  Result<void> register_shortcut(const Shortcut& shortcut) override;
  Result<void> unregister(const Shortcut& shortcut) override;
  bool is_registered(const Shortcut& shortcut) const override;

 private:
  Result<void> use_x11();
  void choose_backend(const detail::PortalOffer& offer);
  std::unique_ptr<GlobalShortcuts> make_portal_backend(const detail::PortalOffer& offer);
  Result<void> wait_for_portal();
  void take_late_portal(const detail::PortalOffer& offer);
  void deliver(const Shortcut& shortcut, const ShortcutEvent& event);

  ShortcutHandler m_handler;
  ShortcutLabels m_labels;
  App* m_app = nullptr;
  std::unique_ptr<GlobalShortcuts> m_backend;
  // Registered while the backend is being chosen; handed to it once it is.
  std::vector<Shortcut> m_pending;
  std::string m_unavailable;  // why no backend could be had, once that is known
  // While the X11 grabs stand in for a portal on a bus that has not answered yet.
  struct LatePortal;
  std::unique_ptr<LatePortal> m_late;
};

}  // namespace shell

namespace shell::plugins {

// "http": requests with a cookie store kept in "<cache dir>/<identifier>/.cookies".
Result<std::unique_ptr<Plugin>> http();
Result<std::unique_ptr<Plugin>> http(const HttpLimits& limits);
// "shell": `open`, for addresses that match the opener's rule.
Result<std::unique_ptr<Plugin>> opener();
// "dialog": `open` (one file, recorded in `picked`) and `confirm` (yes/no), modal to the window
// labelled `parent`.
Result<std::unique_ptr<Plugin>> dialog(std::shared_ptr<PickedFiles> picked, std::string parent);
// "fs": `read_file`, for files in `picked`, up to `max_bytes`.
Result<std::unique_ptr<Plugin>> fs(std::shared_ptr<PickedFiles> picked, std::size_t max_bytes = kMaxAnswerBytes);
// The service behind "global-shortcut"; every press and release goes to `handler`. `labels`
// name the shortcuts to a desktop portal.
Result<std::shared_ptr<HotkeyService>> hotkeys(ShortcutHandler handler, ShortcutLabels labels = {});
// "global-shortcut": the page's commands on `service`, which its setup starts.
Result<std::unique_ptr<Plugin>> global_shortcut(std::shared_ptr<HotkeyService> service);

}  // namespace shell::plugins
