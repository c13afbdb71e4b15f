#include "hotkeys/x11_hotkeys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace shell::detail {
namespace {

// XKB key names of the letter keys by their place on a US keyboard.
constexpr std::array<const char*, 26> kLetterKeyNames{
    "AC01", "AB05", "AB03", "AC03", "AD03", "AC04", "AC05", "AC06", "AD08", "AC07", "AC08", "AC09", "AB07",
    "AB06", "AD09", "AD10", "AD01", "AD04", "AC02", "AD05", "AD07", "AB04", "AD02", "AB02", "AD06", "AB01",
};

constexpr unsigned kKnownModifiers = kShift | kControl | kAlt | kSuper;

// Caps Lock and Num Lock must not keep a shortcut from firing, so each one is grabbed with them too.
const std::vector<unsigned> kLockVariants{0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// The modifiers a grab can name; Lock and Num Lock are left out on purpose.
constexpr unsigned kComparedModifiers = ShiftMask | ControlMask | Mod1Mask | Mod3Mask | Mod4Mask | Mod5Mask;

unsigned x_mask(unsigned modifiers) {
  unsigned mask = 0;
  if (modifiers & kShift) mask |= ShiftMask;
  if (modifiers & kControl) mask |= ControlMask;
  if (modifiers & kAlt) mask |= Mod1Mask;
  if (modifiers & kSuper) mask |= Mod4Mask;
  return mask;
}

Error register_error(const Shortcut& shortcut, const std::string& reason) {
  return make_error("failed to register shortcut " + to_string(shortcut) + ": " + reason);
}

std::string grab_error_text(int code) {
  if (code == BadAccess) return "already grabbed by another client";
  return "the X server refused the grab (X error " + std::to_string(code) + ")";
}

struct XkbDescFree {
  void operator()(XkbDescPtr desc) const { XkbFreeKeyboard(desc, 0, True); }
};

}  // namespace

Result<std::unique_ptr<X11Hotkeys>> X11Hotkeys::create(KeyHandler handler) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return make_error("global shortcuts need an X11 display, and DISPLAY is not set");
    return make_error(std::string("global shortcuts need an X11 display, and none is open on \"") + name + "\"");
  }
  if (!GDK_IS_X11_DISPLAY(display))
    return make_error("global shortcuts need an X11 display, and GDK is not using its X11 backend");
  int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(gdk_x11_display_get_xdisplay(display), &opcode, &event, &error, &major, &minor))
    return make_error("global shortcuts need the X keyboard extension (XKB), and the X server lacks it");
  return std::unique_ptr<X11Hotkeys>(new X11Hotkeys(display, std::move(handler)));
}

X11Hotkeys::X11Hotkeys(GdkDisplay* display, KeyHandler handler)
    : m_display(GDK_DISPLAY(g_object_ref(display))),
      m_root(gdk_screen_get_root_window(gdk_display_get_default_screen(display))),
      m_handler(std::move(handler)) {
  // Repeats then come as presses alone. Should another part of the process turn it off, they
  // come as release-press pairs, which on_key_event folds as well.
  XkbSetDetectableAutoRepeat(gdk_x11_display_get_xdisplay(m_display.get()), True, nullptr);
  gdk_window_add_filter(m_root, filter_cb, this);
}

X11Hotkeys::~X11Hotkeys() {
  gdk_window_remove_filter(m_root, filter_cb, this);
  for (const auto& grab : m_grabs) ungrab(grab.keycode, grab.mask, kLockVariants);
}

int X11Hotkeys::keycode_for(char key) const {
  if (key < 'A' || key > 'Z') return 0;
  Display* xdisplay = gdk_x11_display_get_xdisplay(m_display.get());
  std::unique_ptr<XkbDescRec, XkbDescFree> desc(XkbGetMap(xdisplay, 0, XkbUseCoreKbd));
  if (!desc || XkbGetNames(xdisplay, XkbKeyNamesMask, desc.get()) != Success || !desc->names || !desc->names->keys)
    return 0;
  const char* wanted = kLetterKeyNames[static_cast<std::size_t>(key - 'A')];
  for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
    if (std::strncmp(desc->names->keys[code].name, wanted, XkbKeyNameLength) == 0) return code;
  }
  return 0;
}

const X11Hotkeys::Grab* X11Hotkeys::find(const Shortcut& shortcut) const {
  for (const auto& grab : m_grabs) {
    if (grab.shortcut == shortcut) return &grab;
  }
  return nullptr;
}

bool X11Hotkeys::is_registered(const Shortcut& shortcut) const { return find(shortcut) != nullptr; }

Result<void> X11Hotkeys::register_shortcut(const Shortcut& shortcut) {
  if (shortcut.key < 'A' || shortcut.key > 'Z') return register_error(shortcut, "the key is not a letter key A to Z");
  if (shortcut.modifiers & ~kKnownModifiers) return register_error(shortcut, "unknown modifiers");
  if (is_registered(shortcut)) return register_error(shortcut, "already registered");
  const int keycode = keycode_for(shortcut.key);
  if (keycode == 0) return register_error(shortcut, "the keyboard map has no such key");

  Display* xdisplay = gdk_x11_display_get_xdisplay(m_display.get());
  const ::Window root = gdk_x11_window_get_xid(m_root);
  const unsigned mask = x_mask(shortcut.modifiers);
  std::vector<unsigned> grabbed;
  for (unsigned variant : kLockVariants) {
    // Trapped and synchronous: a refused grab must neither end the process nor go unnoticed.
    gdk_x11_display_error_trap_push(m_display.get());
    XGrabKey(xdisplay, keycode, mask | variant, root, False, GrabModeAsync, GrabModeAsync);
    const int code = gdk_x11_display_error_trap_pop(m_display.get());
    if (code != 0) {
      ungrab(keycode, mask, grabbed);
      return register_error(shortcut, grab_error_text(code));
    }
    grabbed.push_back(variant);
  }
  m_grabs.push_back({shortcut, keycode, mask});
  return {};
}

Result<void> X11Hotkeys::unregister(const Shortcut& shortcut) {
  const Grab* grab = find(shortcut);
  if (!grab) return make_error("failed to unregister shortcut " + to_string(shortcut) + ": not registered");
  ungrab(grab->keycode, grab->mask, kLockVariants);
  std::erase_if(m_held, [&](const auto& entry) { return entry.second == shortcut; });
  std::erase_if(m_grabs, [&](const Grab& entry) { return entry.shortcut == shortcut; });
  return {};
}

void X11Hotkeys::ungrab(int keycode, unsigned mask, const std::vector<unsigned>& variants) {
  Display* xdisplay = gdk_x11_display_get_xdisplay(m_display.get());
  const ::Window root = gdk_x11_window_get_xid(m_root);
  gdk_x11_display_error_trap_push(m_display.get());
  for (unsigned variant : variants) XUngrabKey(xdisplay, keycode, mask | variant, root);
  // Synchronous, so that the key is free for other clients when this returns.
  XSync(xdisplay, False);
  gdk_x11_display_error_trap_pop_ignored(m_display.get());
}

GdkFilterReturn X11Hotkeys::filter_cb(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto& event = *static_cast<XEvent*>(xevent);
  if (event.type != KeyPress && event.type != KeyRelease) return GDK_FILTER_CONTINUE;
  try {
    return static_cast<X11Hotkeys*>(self)->on_key_event(event);
  } catch (const std::exception& error) {
    g_warning("global shortcut handler failed: %s", error.what());
  } catch (...) {
    g_warning("global shortcut handler failed");
  }
  return GDK_FILTER_REMOVE;
}

bool X11Hotkeys::next_is_repeat_of(const XEvent& release) const {
  // Without detectable auto-repeat the server sends each repeat as a release and a press
  // with the same time stamp. Checked in that mode only: scripted input can release and press
  // a key within one millisecond.
  Display* xdisplay = gdk_x11_display_get_xdisplay(m_display.get());
  if (XkbGetDetectableAutoRepeat(xdisplay, nullptr)) return false;
  if (XEventsQueued(xdisplay, QueuedAfterReading) == 0) return false;
  XEvent next;
  XPeekEvent(xdisplay, &next);
  return next.type == KeyPress && next.xkey.keycode == release.xkey.keycode && next.xkey.time == release.xkey.time;
}

GdkFilterReturn X11Hotkeys::on_key_event(XEvent& event) {
  const int keycode = static_cast<int>(event.xkey.keycode);
  Shortcut shortcut;
  ShortcutEvent key_event;
  if (event.type == KeyPress) {
    const unsigned mask = event.xkey.state & kComparedModifiers;
    const Grab* grab = nullptr;
    for (const auto& candidate : m_grabs) {
      if (candidate.keycode == keycode && candidate.mask == mask) grab = &candidate;
    }
    if (!grab) return GDK_FILTER_CONTINUE;
    if (!m_held.emplace(keycode, grab->shortcut).second) return GDK_FILTER_REMOVE;  // auto-repeat
    shortcut = grab->shortcut;
    key_event.state = ShortcutEvent::State::Pressed;
  } else {
    // Matched by key alone: the modifiers may well be let go before the key.
    const auto held = m_held.find(keycode);
    if (held == m_held.end()) return GDK_FILTER_CONTINUE;
    if (next_is_repeat_of(event)) return GDK_FILTER_REMOVE;
    shortcut = held->second;
    m_held.erase(held);
    key_event.state = ShortcutEvent::State::Released;
  }
  // The handler may unregister or destroy this object: nothing of it is touched afterwards.
  if (m_handler) {
    const KeyHandler handler = m_handler;
    handler(shortcut, key_event);
  }
  return GDK_FILTER_REMOVE;
}

}  // namespace shell::detail
