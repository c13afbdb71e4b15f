#pragma once
// System-wide shortcuts as passive key grabs on the X root window, by physical key position.
#include <gdk/gdk.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "shell/glib_holders.hpp"
#include "shell/result.hpp"
#include "shell/shortcut.hpp"

union _XEvent;

namespace shell::detail {

// Main loop only. Uses GDK's own X connection, so GDK must be open on its X11 backend.
class X11Hotkeys final : public GlobalShortcuts {
 public:
  // Called on the main loop: one Pressed per physical press (auto-repeat is folded), then Released.
  using KeyHandler = std::function<void(const Shortcut&, const ShortcutEvent&)>;

  // Fails with a readable text when there is no X11 display or no XKB keyboard map.
  static Result<std::unique_ptr<X11Hotkeys>> create(KeyHandler handler);
  ~X11Hotkeys() override;
  X11Hotkeys(const X11Hotkeys&) = delete;
  X11Hotkeys& operator=(const X11Hotkeys&) = delete;

  Result<void> register_shortcut(const Shortcut& shortcut) override;
  Result<void> unregister(const Shortcut& shortcut) override;
  bool is_registered(const Shortcut& shortcut) const override;

  // The keycode of the key at `key`'s place on a US keyboard ('A' to 'Z') in the current
  // keyboard map, or 0.
  int keycode_for(char key) const;

 private:
  struct Grab {
    Shortcut shortcut;
    int keycode = 0;
    unsigned mask = 0;
  };

  X11Hotkeys(GdkDisplay* display, KeyHandler handler);
  static GdkFilterReturn filter_cb(GdkXEvent* xevent, GdkEvent* event, gpointer self);
  GdkFilterReturn on_key_event(_XEvent& event);
  bool next_is_repeat_of(const _XEvent& release) const;
  const Grab* find(const Shortcut& shortcut) const;
  void ungrab(int keycode, unsigned mask, const std::vector<unsigned>& variants);

  GObjectPtr<GdkDisplay> m_display;
  GdkWindow* m_root;
  KeyHandler m_handler;
  std::vector<Grab> m_grabs;
  std::map<int, Shortcut> m_held;  // keycode -> the shortcut it pressed, until released
};

}  // namespace shell::detail
