// System-wide shortcuts on a real X server: grabs, key events, refusals, layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "hotkeys/change_lines.hpp"
#include "hotkeys/portal_text.hpp"
#include "hotkeys/shortcut_text.hpp"
#include "hotkeys/x11_hotkeys.hpp"
#include "shell/plugins.hpp"
#include "support/fake_app.hpp"

// X headers last: their macros (None, Status, True) clash with the ones above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace {

using shell::Shortcut;
using State = shell::ShortcutEvent::State;

// Super plus alt, written "super+alt" in shortcut text; x_mask turns it into Mod4Mask | Mod1Mask.
constexpr unsigned kCmdOpt = shell::kSuper | shell::kAlt;
constexpr Shortcut kCmdOptS{kCmdOpt, 'S'};
constexpr Shortcut kCmdOptP{kCmdOpt, 'P'};
constexpr Shortcut kCmdOptX{kCmdOpt, 'X'};
// The four combinations of LockMask and Mod2Mask. An X passive grab matches its modifier state
// exactly, so each of these variants has to be grabbed or probed on its own.
const std::vector<unsigned> kLockVariants{0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// One call of the handler: which shortcut it was for and whether it was a press or a release.
struct Seen {
  Shortcut shortcut;
  State state;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// Lets gtest print Seen values in failure messages, as the shortcut's text followed by pressed or
// released.
void PrintTo(const Seen& seen, std::ostream* out) {
  *out << shell::to_string(seen.shortcut) << (seen.state == State::Pressed ? " pressed" : " released");
}

// Deleter that lets GCharPtr free the result of g_find_program_in_path with g_free.
struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// An empty DISPLAY counts as no display.
bool have_display() {
  const char* name = std::getenv("DISPLAY");
  return name && *name;
}

// Initialised once per process and then cached, so each later call, the headless test's included,
// gets the same result. The X11 backend is forced because the tests reach the X display behind
// GDK.
bool open_gdk() {
  static const bool opened = [] {
    gdk_set_allowed_backends("x11");
    return gdk_init_check(nullptr, nullptr) != FALSE;
  }();
  return opened;
}

// Runs the main context until `done` holds or five seconds have passed.
bool pump_until(const std::function<bool()>& done) {
  // The timer sets expired after 5000 ms and removes itself by returning G_SOURCE_REMOVE. Its
  // firing also wakes the blocking iteration, so the loop cannot wait forever when no other event
  // arrives.
  bool expired = false;
  const guint timer = g_timeout_add(
      5000, [](gpointer flag) -> gboolean { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  // Only a timer that has not fired is still attached; one that fired has already removed itself.
  if (!expired) g_source_remove(timer);
  // done is asked once more, so a condition met on the last iteration still counts.
  return done();
}

// Finds a key by its XKB key name, which names a physical key position independent of the layout;
// 0 means no key has that name.
int keycode_by_name(Display* display, const char* name) {
  XkbDescPtr desc = XkbGetMap(display, 0, XkbUseCoreKbd);
  int found = 0;
  if (desc && XkbGetNames(display, XkbKeyNamesMask, desc) == Success) {
    for (int code = desc->min_key_code; code <= desc->max_key_code && !found; ++code) {
      // A key name fills four bytes with no terminator when it is full. The four-byte copy's
      // c_str() is compared as a C string, so the comparison stops at the first NUL and a shorter
      // name padded with NULs still matches.
      if (std::string(desc->names->keys[code].name, XkbKeyNameLength).c_str() == std::string(name)) found = code;
    }
  }
  // Frees the whole keyboard description, including the names.
  if (desc) XkbFreeKeyboard(desc, 0, True);
  return found;
}

// Maps the shell's modifier bits to X masks: shift to ShiftMask, control to ControlMask, alt to
// Mod1Mask and super to Mod4Mask. For example, kCmdOpt gives Mod4Mask | Mod1Mask.
unsigned x_mask(unsigned modifiers) {
  return (modifiers & shell::kShift ? ShiftMask : 0) | (modifiers & shell::kControl ? ControlMask : 0) |
         (modifiers & shell::kAlt ? Mod1Mask : 0) | (modifiers & shell::kSuper ? Mod4Mask : 0);
}

// Errors of the other client's requests, which GDK's own error handler would drop.
int g_other_error = 0;
// The handler that was installed before grab swapped in record_error_cb; every error from a
// display other than the second client's goes to it.
XErrorHandler g_gdk_error_handler = nullptr;
Display* g_other_display = nullptr;

// Records errors on the second client's connection and passes the rest to the saved handler, so
// GDK still handles its own.
int record_error_cb(Display* display, XErrorEvent* error) {
  if (display == g_other_display) {
    g_other_error = error->error_code;
    return 0;
  }
  return g_gdk_error_handler ? g_gdk_error_handler(display, error) : 0;
}

// A second X client: grabs keys on its own account and types through the XTest extension.
class OtherClient {
 public:
  // Registers this display as the one whose errors record_error_cb keeps. A failed XOpenDisplay
  // leaves it null, which the fixture asserts against.
  OtherClient() : m_display(XOpenDisplay(nullptr)) { g_other_display = m_display; }
  ~OtherClient() {
    g_other_display = nullptr;
    if (m_display) XCloseDisplay(m_display);
  }
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

  Display* display() const { return m_display; }

  // The X error code of the grab, 0 when it was granted (and is kept until ungrab).
  int grab(int keycode, unsigned mask) {
    // XSync waits until the server has answered the grab, so a refusal such as BadAccess arrives
    // while record_error_cb is installed; the previous handler is put back afterwards.
    g_other_error = 0;
    g_gdk_error_handler = XSetErrorHandler(record_error_cb);
    XGrabKey(m_display, keycode, mask, DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync);
    XSync(m_display, False);
    XSetErrorHandler(g_gdk_error_handler);
    return g_other_error;
  }

  void ungrab(int keycode, unsigned mask) {
    XUngrabKey(m_display, keycode, mask, DefaultRootWindow(m_display));
    // XSync makes the ungrab take effect before the next step.
    XSync(m_display, False);
  }

  // Whether no other client holds any lock variant of the combination.
  bool all_variants_free(int keycode, unsigned mask) {
    // A variant this client can grab is free, and it is released again at once, so the probe holds
    // nothing afterwards. Any variant it cannot grab makes the result false.
    bool free = true;
    for (unsigned variant : kLockVariants) {
      if (grab(keycode, mask | variant) == 0)
        ungrab(keycode, mask | variant);
      else
        free = false;
    }
    return free;
  }

  void lock_modifiers(unsigned locked) {
    // Locks LockMask and Mod2Mask exactly as given in `locked`, clearing whichever is not in it; 0
    // clears both.
    XkbLockModifiers(m_display, XkbUseCoreKbd, LockMask | Mod2Mask, locked);
    XSync(m_display, False);
  }

  // A small script of key moves: "M+" the modifiers go down, "M-" they come up, "K+" and "K-" the key.
  void type(const std::string& script, unsigned modifiers, int keycode) {
    // Modifier keys go down in the order super, control, alt, shift and come up in reverse order.
    // Each is resolved to a keycode through this connection's current key map.
    std::vector<int> modifier_keys;
    for (auto [bit, keysym] : {std::pair{shell::kSuper, XK_Super_L}, std::pair{shell::kControl, XK_Control_L},
                               std::pair{shell::kAlt, XK_Alt_L}, std::pair{shell::kShift, XK_Shift_L}}) {
      if (modifiers & bit) modifier_keys.push_back(XKeysymToKeycode(m_display, keysym));
    }
    std::istringstream moves(script);
    for (std::string move; moves >> move;) {
      // Moves are split on whitespace, and the second character of each one decides down or up.
      const bool down = move[1] == '+';
      if (move[0] == 'K') {
        XTestFakeKeyEvent(m_display, keycode, down, CurrentTime);
      } else if (down) {
        for (int key : modifier_keys) XTestFakeKeyEvent(m_display, key, True, CurrentTime);
      } else {
        for (auto key = modifier_keys.rbegin(); key != modifier_keys.rend(); ++key)
          XTestFakeKeyEvent(m_display, *key, False, CurrentTime);
      }
    }
    // Flushes and waits, so all the fake events have reached the server when type returns.
    XSync(m_display, False);
  }

  // Modifiers down, key down, key up, modifiers up.
  void press(const Shortcut& shortcut, int keycode) { type("M+ K+ K- M-", shortcut.modifiers, keycode); }

 private:
  Display* m_display;
};

class Hotkeys : public ::testing::Test {
 protected:
  // The facility is created with a handler that appends each event to m_seen. Tests then type
  // through m_other and wait on m_seen.
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "needs an X display";
    ASSERT_TRUE(open_gdk());
    ASSERT_NE(m_other.display(), nullptr);
    // Ahead of the facility's own filter, so it sees every key event the server sends.
    gdk_window_add_filter(gdk_get_default_root_window(), count_presses_cb, this);
    auto created = shell::detail::X11Hotkeys::create(
        [this](const Shortcut& shortcut, const shell::ShortcutEvent& event) { m_seen.push_back({shortcut, event.state}); });
    ASSERT_TRUE(created) << created.error().message;
    m_hotkeys = std::move(*created);
  }

  // The facility is destroyed first, while the filter is still in place. Then the lock bits are
  // cleared so later tests start unlocked.
  void TearDown() override {
    m_hotkeys.reset();
    gdk_window_remove_filter(gdk_get_default_root_window(), count_presses_cb, this);
    if (m_other.display()) m_other.lock_modifiers(0);
  }

  // Counts each KeyPress the filter receives on the root window, auto-repeats included, and passes
  // every event on.
  static GdkFilterReturn count_presses_cb(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    if (static_cast<XEvent*>(xevent)->type == KeyPress) ++static_cast<Hotkeys*>(self)->m_raw_presses;
    return GDK_FILTER_CONTINUE;
  }

  // Only the letters S, P, X, A and Z are mapped, each to the key name at the same position in
  // kNames, so a key is found by its physical position whatever the layout.
  int keycode(char key) const {
    static constexpr const char* kNames[] = {"AC02", "AD10", "AB02", "AC01", "AB01"};
    const std::string keys = "SPXAZ";
    return keycode_by_name(m_other.display(), kNames[keys.find(key)]);
  }

  // Waits until `count` releases have been seen: everything typed before them has arrived.
  bool wait_for_releases(std::size_t count) {
    // Counting releases rather than all events lets a release act as a barrier: by the time it is
    // seen, the moves typed before it in the same script have been handled.
    return pump_until([&] {
      return static_cast<std::size_t>(std::count_if(m_seen.begin(), m_seen.end(), [](const Seen& seen) {
               return seen.state == State::Released;
             })) >= count;
    });
  }

  // What a single tap is expected to record.
  std::vector<Seen> pressed_once(const Shortcut& shortcut) { return {{shortcut, State::Pressed}, {shortcut, State::Released}}; }

  OtherClient m_other;
  std::unique_ptr<shell::detail::X11Hotkeys> m_hotkeys;
  std::vector<Seen> m_seen;
  int m_raw_presses = 0;
};

// --- Delivery: each combination, with and without Caps Lock and Num Lock ------------------------

struct DeliveryCase {
  Shortcut shortcut;
  unsigned locks;
};

void PrintTo(const DeliveryCase& value, std::ostream* out) {
  *out << shell::to_string(value.shortcut) << " locks " << value.locks;
}

class HotkeysDelivery : public Hotkeys, public ::testing::WithParamInterface<DeliveryCase> {};

// Registration must grab the physical key in the very lock state the case types with, so the
// second client's grab of that exact mask is expected to fail with BadAccess.
TEST_P(HotkeysDelivery, PressAndReleaseReachTheHandlerOnce) {
  const auto [shortcut, locks] = GetParam();
  ASSERT_TRUE(m_hotkeys->register_shortcut(shortcut));
  EXPECT_TRUE(m_hotkeys->is_registered(shortcut));
  const int code = keycode(shortcut.key);
  ASSERT_NE(code, 0);
  EXPECT_EQ(m_hotkeys->keycode_for(shortcut.key), code);
  EXPECT_EQ(m_other.grab(code, x_mask(shortcut.modifiers) | locks), BadAccess) << "the physical key is grabbed";

  // The locks are set only after the probe, so the typed press carries those lock bits.
  m_other.lock_modifiers(locks);
  m_other.press(shortcut, code);
  ASSERT_TRUE(wait_for_releases(1));
  // Exactly one press and one release are expected, whatever lock bits are set.
  EXPECT_EQ(m_seen, pressed_once(shortcut));
}

// The first six cases pair super+alt shortcuts with the lock variants; the last two use
// control+shift and all four modifiers.
INSTANTIATE_TEST_SUITE_P(
    Combinations, HotkeysDelivery,
    ::testing::Values(DeliveryCase{kCmdOptS, 0}, DeliveryCase{kCmdOptP, 0}, DeliveryCase{kCmdOptX, 0},
                      DeliveryCase{kCmdOptS, LockMask}, DeliveryCase{kCmdOptP, Mod2Mask},
                      DeliveryCase{kCmdOptX, LockMask | Mod2Mask},
                      DeliveryCase{{shell::kControl | shell::kShift, 'A'}, 0},
                      DeliveryCase{{shell::kSuper | shell::kControl | shell::kAlt | shell::kShift, 'Z'}, LockMask}));

// --- Key sequences: auto-repeat and the order keys come up in --------------------------------------

struct SequenceCase {
  const char* name;
  const char* script;
  std::size_t presses;
};

void PrintTo(const SequenceCase& value, std::ostream* out) { *out << value.script; }

class HotkeysSequence : public Hotkeys, public ::testing::WithParamInterface<SequenceCase> {};

// Each physical press must produce exactly one pressed-and-released pair, however key and modifier
// moves are interleaved.
TEST_P(HotkeysSequence, OnePressPerPhysicalPress) {
  ASSERT_TRUE(m_hotkeys->register_shortcut(kCmdOptS));
  m_other.type(GetParam().script, kCmdOpt, keycode('S'));
  ASSERT_TRUE(wait_for_releases(GetParam().presses));
  std::vector<Seen> expected;
  for (std::size_t i = 0; i < GetParam().presses; ++i) {
    for (const auto& seen : pressed_once(kCmdOptS)) expected.push_back(seen);
  }
  EXPECT_EQ(m_seen, expected);
}

// "modifiers_up_first" releases the modifiers before the key and still counts as one press. In
// "twice_while_modifiers_held" the second K+ K+ is a key going down twice without an up between,
// as a repeat does, so two presses are expected, not three.
INSTANTIATE_TEST_SUITE_P(Scripts, HotkeysSequence,
                         ::testing::Values(SequenceCase{"tap", "M+ K+ K- M-", 1},
                                           SequenceCase{"modifiers_up_first", "M+ K+ M- K-", 1},
                                           SequenceCase{"twice_while_modifiers_held", "M+ K+ K- K+ K+ K- M-", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The server's own auto-repeat, in both of the forms a client can ask for.
class HotkeysAutoRepeat : public Hotkeys, public ::testing::WithParamInterface<bool> {
 protected:
  // Restores the repeat rate only if it was read; m_saved_delay stays 0 when the test stopped
  // before reading it.
  void TearDown() override {
    if (m_other.display() && m_saved_delay)
      XkbSetAutoRepeatRate(m_other.display(), XkbUseCoreKbd, m_saved_delay, m_saved_interval);
    Hotkeys::TearDown();
  }
  unsigned m_saved_delay = 0;
  unsigned m_saved_interval = 0;
};

TEST_P(HotkeysAutoRepeat, AHeldKeyIsOnePress) {
  ASSERT_TRUE(m_hotkeys->register_shortcut(kCmdOptS));
  Bool supported = False;
  // The parameter chooses whether GDK's connection asks for repeats without intermediate releases
  // (true) or keeps the release-and-press pairs (false). Either way, one tap must come out.
  XkbSetDetectableAutoRepeat(gdk_x11_display_get_xdisplay(gdk_display_get_default()), GetParam(), &supported);
  ASSERT_TRUE(supported);
  ASSERT_TRUE(XkbGetAutoRepeatRate(m_other.display(), XkbUseCoreKbd, &m_saved_delay, &m_saved_interval));
  // A 30 ms delay and a 10 ms interval make the server repeat the held key quickly.
  XkbSetAutoRepeatRate(m_other.display(), XkbUseCoreKbd, 30, 10);

  m_other.type("M+ K+", kCmdOpt, keycode('S'));
  // Five raw presses show the server has repeated the held key before the release is typed.
  ASSERT_TRUE(pump_until([&] { return m_raw_presses >= 5; })) << "the server did not repeat the held key";
  m_other.type("K- M-", kCmdOpt, keycode('S'));
  ASSERT_TRUE(wait_for_releases(1));
  EXPECT_EQ(m_seen, pressed_once(kCmdOptS));
}

INSTANTIATE_TEST_SUITE_P(Forms, HotkeysAutoRepeat, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "detectable" : "release_press_pairs"; });

// Three combinations that do not match are typed before the one that does. The wait ends on
// kCmdOptS's release, by which point the earlier presses have been handled, and none of them may
// appear.
TEST_F(Hotkeys, OnlyTheExactCombinationFires) {
  ASSERT_TRUE(m_hotkeys->register_shortcut(kCmdOptS));
  m_other.press({kCmdOpt | shell::kShift, 'S'}, keycode('S'));
  m_other.press({shell::kSuper, 'S'}, keycode('S'));
  m_other.press({kCmdOpt, 'P'}, keycode('P'));
  m_other.press(kCmdOptS, keycode('S'));
  ASSERT_TRUE(wait_for_releases(1));
  EXPECT_EQ(m_seen, pressed_once(kCmdOptS));
}

// --- Refusals ---------------------------------------------------------------------------------------

class HotkeysGrabbedElsewhere : public Hotkeys, public ::testing::WithParamInterface<unsigned> {};

// The second client first grabs one lock variant of super+alt+S. Registration must then fail, and
// it must not keep the variants it had already grabbed before reaching the taken one.
TEST_P(HotkeysGrabbedElsewhere, IsRefusedAndLeavesNothingGrabbed) {
  const int code = keycode('S');
  // The same mask that x_mask gives for kCmdOpt.
  const unsigned mask = Mod4Mask | Mod1Mask;
  ASSERT_EQ(m_other.grab(code, mask | GetParam()), 0);

  const auto refused = m_hotkeys->register_shortcut(kCmdOptS);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "failed to register shortcut super+alt+KeyS: already grabbed by another client");
  EXPECT_FALSE(m_hotkeys->is_registered(kCmdOptS));

  m_other.ungrab(code, mask | GetParam());
  // Once the second client lets go, it must be able to grab every variant, so nothing from the
  // refused registration is still held.
  EXPECT_TRUE(m_other.all_variants_free(code, mask)) << "a variant grabbed before the refusal was kept";
  EXPECT_TRUE(m_hotkeys->register_shortcut(kCmdOptS)) << "the refusal left state behind";
}

INSTANTIATE_TEST_SUITE_P(LockVariants, HotkeysGrabbedElsewhere, ::testing::ValuesIn(kLockVariants));

// A duplicate registration fails but leaves the first one working: a press still yields one pair,
// not two.
TEST_F(Hotkeys, ASecondRegistrationIsRefused) {
  ASSERT_TRUE(m_hotkeys->register_shortcut(kCmdOptS));
  const auto again = m_hotkeys->register_shortcut(kCmdOptS);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "failed to register shortcut super+alt+KeyS: already registered");
  EXPECT_TRUE(m_hotkeys->is_registered(kCmdOptS));

  m_other.press(kCmdOptS, keycode('S'));
  ASSERT_TRUE(wait_for_releases(1));
  EXPECT_EQ(m_seen, pressed_once(kCmdOptS));
}

TEST_F(Hotkeys, KeysOutsideTheLetterRowsAreRefused) {
  // A digit, a lower-case letter and an unknown modifier bit are each refused and leave nothing
  // registered.
  for (const Shortcut shortcut : {Shortcut{kCmdOpt, '1'}, Shortcut{kCmdOpt, 's'}, Shortcut{1u << 7, 'S'}}) {
    EXPECT_FALSE(m_hotkeys->register_shortcut(shortcut)) << shell::to_string(shortcut);
    EXPECT_FALSE(m_hotkeys->is_registered(shortcut));
  }
}

// Unregistering S releases each of its lock variants, while P stays grabbed.
TEST_F(Hotkeys, UnregisterFreesTheKeyAndItCanBeRegisteredAgain) {
  ASSERT_TRUE(m_hotkeys->register_shortcut(kCmdOptS));
  ASSERT_TRUE(m_hotkeys->register_shortcut(kCmdOptP));
  ASSERT_TRUE(m_hotkeys->unregister(kCmdOptS));
  EXPECT_FALSE(m_hotkeys->is_registered(kCmdOptS));
  EXPECT_TRUE(m_hotkeys->is_registered(kCmdOptP));
  EXPECT_TRUE(m_other.all_variants_free(keycode('S'), Mod4Mask | Mod1Mask));

  const auto twice = m_hotkeys->unregister(kCmdOptS);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "failed to unregister shortcut super+alt+KeyS: not registered");

  // The S press reaches no one, so the single release waited for is P's.
  m_other.press(kCmdOptS, keycode('S'));
  m_other.press(kCmdOptP, keycode('P'));
  ASSERT_TRUE(wait_for_releases(1));
  EXPECT_EQ(m_seen, pressed_once(kCmdOptP));

  m_seen.clear();
  // S can be registered again after being unregistered, and it delivers as before.
  ASSERT_TRUE(m_hotkeys->register_shortcut(kCmdOptS));
  m_other.press(kCmdOptS, keycode('S'));
  ASSERT_TRUE(wait_for_releases(1));
  EXPECT_EQ(m_seen, pressed_once(kCmdOptS));
}

// The press of S comes through and S is unregistered while the key is still down, so its later
// release is not reported. P's pair afterwards serves as the barrier.
TEST_F(Hotkeys, UnregisteringWhileHeldDropsTheRelease) {
  ASSERT_TRUE(m_hotkeys->register_shortcut(kCmdOptS));
  ASSERT_TRUE(m_hotkeys->register_shortcut(kCmdOptP));
  m_other.type("M+ K+", kCmdOpt, keycode('S'));
  ASSERT_TRUE(pump_until([&] { return !m_seen.empty(); }));
  ASSERT_TRUE(m_hotkeys->unregister(kCmdOptS));
  m_other.type("K- M-", kCmdOpt, keycode('S'));
  m_other.press(kCmdOptP, keycode('P'));
  ASSERT_TRUE(wait_for_releases(1));
  EXPECT_EQ(m_seen, (std::vector<Seen>{{kCmdOptS, State::Pressed}, {kCmdOptP, State::Pressed}, {kCmdOptP, State::Released}}));
}

// --- Keyboard layouts ---------------------------------------------------------------------------------

bool run_setxkbmap(std::vector<const char*> args) {
  // The argument vector starts with the program name and ends with a null pointer, as g_spawn_sync
  // requires; G_SPAWN_SEARCH_PATH finds setxkbmap on PATH.
  args.insert(args.begin(), "setxkbmap");
  args.push_back(nullptr);
  gint status = 0;
  // True only when the program started and then exited with status zero.
  return g_spawn_sync(nullptr, const_cast<gchar**>(args.data()), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                      nullptr, nullptr, &status, nullptr) &&
         g_spawn_check_wait_status(status, nullptr);
}

// Under Dvorak the keysyms move, but the registered keys must stay on the same physical positions.
TEST_F(Hotkeys, ADvorakLayoutGrabsTheSamePhysicalKeys) {
  if (!run_setxkbmap({"-layout", "us", "-variant", "dvorak"})) GTEST_SKIP() << "setxkbmap cannot switch to Dvorak";
  // Its destructor switches back to the us layout on every exit from the test, including a failed
  // assertion.
  struct RestoreLayout {
    ~RestoreLayout() { run_setxkbmap({"-layout", "us"}); }
  } restore;
  {
    // A fresh connection, so its key map is the new one.
    std::unique_ptr<Display, int (*)(Display*)> fresh(XOpenDisplay(nullptr), XCloseDisplay);
    // The layout changed only if the keysym s no longer sits on the key that keycode('S') looks up
    // by name.
    ASSERT_NE(XKeysymToKeycode(fresh.get(), XK_s), keycode_by_name(fresh.get(), "AC02")) << "layout did not change";
  }

  // keycode_for must equal the key found by name, not the one found by keysym.
  for (const Shortcut& shortcut : {kCmdOptS, kCmdOptP, kCmdOptX}) {
    ASSERT_TRUE(m_hotkeys->register_shortcut(shortcut));
    EXPECT_EQ(m_hotkeys->keycode_for(shortcut.key), keycode(shortcut.key)) << shell::to_string(shortcut);
  }
  m_other.press(kCmdOptX, keycode('X'));
  ASSERT_TRUE(wait_for_releases(1));
  EXPECT_EQ(m_seen, pressed_once(kCmdOptX));
}

// The tool the end-to-end tests press the shortcuts with.
TEST_F(Hotkeys, XdotoolReachesTheHandler) {
  // The path string is freed by GCharPtr.
  GCharPtr path(g_find_program_in_path("xdotool"));
  if (!path) GTEST_SKIP() << "xdotool is not installed";
  ASSERT_TRUE(m_hotkeys->register_shortcut(kCmdOptS));
  // --clearmodifiers keeps any modifiers that are already down from mixing into the typed
  // combination.
  const gchar* argv[] = {path.get(), "key", "--clearmodifiers", "super+alt+s", nullptr};
  gint status = 0;
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                           nullptr, &status, nullptr) &&
              g_spawn_check_wait_status(status, nullptr));
  ASSERT_TRUE(wait_for_releases(1));
  EXPECT_EQ(m_seen, pressed_once(kCmdOptS));
}

// Runs only when DISPLAY is unset: GDK cannot open, and creating the facility fails with a text
// that names DISPLAY.
TEST(HotkeysHeadless, CreationFailsWithAClearText) {
  if (have_display()) GTEST_SKIP() << "runs only without DISPLAY";
  EXPECT_FALSE(open_gdk());
  const auto created = shell::detail::X11Hotkeys::create({});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message, "global shortcuts need an X11 display, and DISPLAY is not set");
}

// --- The shortcut's text -------------------------------------------------------------------------------

TEST(ShortcutText, WritesAndReadsBack) {
  // Modifiers are written in the order super, control, alt, shift, whatever order the bits were
  // built in, and parse_shortcut reads each text back to the same value. With no modifiers the
  // text is just "KeyQ".
  const std::vector<std::pair<Shortcut, std::string>> cases{
      {kCmdOptS, "super+alt+KeyS"},
      {{shell::kControl | shell::kShift, 'A'}, "control+shift+KeyA"},
      {{shell::kShift | shell::kControl | shell::kAlt | shell::kSuper, 'Z'}, "super+control+alt+shift+KeyZ"},
      {{0, 'Q'}, "KeyQ"},
  };
  for (const auto& [shortcut, text] : cases) {
    EXPECT_EQ(shell::to_string(shortcut), text);
    EXPECT_EQ(shell::detail::parse_shortcut(text), shortcut) << text;
  }
}

TEST(ShortcutText, ReadsAliasesAndRefusesTheRest) {
  // "Command" and "Option" are read as super and alt. A bare lower-case letter and "CTRL" in
  // capitals are accepted too.
  EXPECT_EQ(shell::detail::parse_shortcut("Command+Option+s"), kCmdOptS);
  EXPECT_EQ(shell::detail::parse_shortcut("alt+CTRL+KeyP"), (Shortcut{shell::kAlt | shell::kControl, 'P'}));
  // Refused: empty text, a '+' with no key after it or no modifier before it, an unknown modifier,
  // a digit, two letters, a key placed before a modifier, and a function key.
  for (const char* bad : {"", "super+", "+KeyS", "hyper+KeyS", "super+alt+Key1", "super+alt+KeySS", "KeyS+super",
                          "super+alt+F5"}) {
    EXPECT_EQ(shell::detail::parse_shortcut(bad), std::nullopt) << bad;
  }
}

// --- What the desktop portal says, on standard error ----------------------------------------------------

TEST(PortalText, KeepsEachTextToItsLineAndItsLength) {
  const std::string dots = "\xE2\x80\xA6";
  const std::string bad = "\xEF\xBF\xBD";
  // Repeats a text count times to build long inputs.
  auto times = [](const std::string& text, std::size_t count) {
    std::string all;
    for (std::size_t i = 0; i < count; ++i) all += text;
    return all;
  };
  // The default limit is 120 characters: 120 stay as they are, while 121 characters or a megabyte
  // become 119 followed by `dots`, 120 in all. The multi-byte cases show that characters are
  // counted, not bytes. Each newline, carriage return, tab, escape, NUL and invalid byte, and the
  // three-byte sequence before "f", becomes one `bad`; only the escape byte is replaced, so "[2J"
  // stays.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Meta+Alt+S", "Meta+Alt+S"},
      {"", ""},
      {std::string(120, 'a'), std::string(120, 'a')},
      {std::string(121, 'a'), std::string(119, 'a') + dots},
      {std::string(1 << 20, 'a'), std::string(119, 'a') + dots},
      // Cut between characters, never inside one: two bytes, four bytes.
      {times("\xC3\xA9", 200), times("\xC3\xA9", 119) + dots},
      {times("\xF0\x9F\x98\x80", 121), times("\xF0\x9F\x98\x80", 119) + dots},
      // Nothing that starts a new line or steers the terminal; nothing that is not UTF-8.
      {"a\nb\rc\td\x1B[2Je\xE2\x80\xA8" "f", "a" + bad + "b" + bad + "c" + bad + "d" + bad + "[2Je" + bad + "f"},
      {std::string("a\0b", 3), "a" + bad + "b"},
      {"a\xFF" "b\xC3", "a" + bad + "b" + bad},
  };
  // Only the first 40 bytes of a failing input are printed, which keeps the message short for the
  // megabyte case.
  for (const auto& [text, shown] : cases) EXPECT_EQ(shell::detail::portal_text(text), shown) << text.substr(0, 40);
  // With a limit of 5, seven characters become four followed by `dots`.
  EXPECT_EQ(shell::detail::portal_text("abcdefg", 5), "abcd" + dots);
}

struct ChangeLinesTest : ::testing::Test {
  std::vector<std::string> written;
  // The lines object gets a budget of 2, a 200 ms window, "note" as its overflow text, and a
  // writer that appends to `written`.
  shell::detail::ChangeLines lines{{2, std::chrono::milliseconds(200), "note", [this](const std::string& line) {
                                      written.push_back(line);
                                    }}};
  // Waits, up to pump_until's five seconds, until `count` lines have been written in all.
  bool window_ended(std::size_t count) {
    return pump_until([&] { return written.size() >= count; });
  }
};

TEST_F(ChangeLinesTest, WritesOnlyChangesAndTheLatestOfThoseOverTheBudgetAtTheWindowsEnd) {
  // show writes A1 at once. The change to A1 repeats a's last line and is dropped. A2 and B1 are
  // real changes, and they spend the budget of two.
  lines.show("a", "A1");
  lines.change("a", "A1");
  lines.change("a", "A2");
  lines.change("b", "B1");
  EXPECT_EQ(written, (std::vector<std::string>{"A1", "A2", "B1"}));
  // The budget of two is spent: one note, then the latest of each key at the window's end, in
  // the order the keys were first met; none for a key that came back to what was written last.
  lines.change("c", "C1");
  lines.change("b", "B2");
  lines.change("a", "A3");
  lines.change("a", "A4");
  lines.change("b", "B1");
  // Over budget, C1 brings the single note and is held. b goes to B2 and then back to B1, its last
  // written line, so nothing stays held for b. a is held at A4, its latest value.
  EXPECT_EQ(written, (std::vector<std::string>{"A1", "A2", "B1", "note"}));
  ASSERT_TRUE(window_ended(6));
  // At the window's end A4 comes before C1, because a was met before c.
  EXPECT_EQ(written, (std::vector<std::string>{"A1", "A2", "B1", "note", "A4", "C1"}));
  // An answer the program asked for is written whatever the budget.
  lines.show("b", "B3");
  // show writes even though the budget is spent.
  EXPECT_EQ(written.back(), "B3");
}

TEST_F(ChangeLinesTest, AFloodWritesTheBudgetOneNoteAndTheLatest) {
  // 100000 changes on each of two keys.
  for (int i = 0; i < 100000; ++i) {
    lines.change("a", "A" + std::to_string(i));
    lines.change("b", "B" + std::to_string(i));
  }
  // Only the first two changes and one note are written at once, however many changes follow.
  EXPECT_EQ(written, (std::vector<std::string>{"A0", "B0", "note"}));
  ASSERT_TRUE(window_ended(5));
  // Then only the latest value of each key is written.
  EXPECT_EQ(written, (std::vector<std::string>{"A0", "B0", "note", "A99999", "B99999"}));
  // The held ones counted in the window that followed: it is spent too.
  lines.change("a", "A");
  // Those two held lines were written at the start of the next window and spent its budget, so
  // this change brings a new note instead of "A". The window after that writes "A".
  EXPECT_EQ(written.back(), "note");
  ASSERT_TRUE(window_ended(7));
  EXPECT_EQ(written.back(), "A");
}

// --- The "global-shortcut" plugin -------------------------------------------------------------------------

struct Answer {
  // handled is invoke's return value; answered, ok and value are filled in by the responder.
  bool handled = false;
  bool answered = false;
  bool ok = false;
  shell::Json value;
};

// The Answer is copied out right after plugin.invoke returns, so only answers given before then
// are seen. The shared_ptr keeps the Answer alive for a responder that is called later.
Answer call(shell::Plugin& plugin, shell::App& app, const std::string& command, shell::Json args) {
  auto answer = std::make_shared<Answer>();
  shell::Invoke invoke{command, std::move(args), {}, shell::Responder([answer](bool ok, const shell::Json& value) {
                         answer->answered = true;
                         answer->ok = ok;
                         answer->value = value;
                       })};
  answer->handled = plugin.invoke(app, command, invoke, {});
  return *answer;
}

class GlobalShortcutPlugin : public Hotkeys {
 protected:
  void SetUp() override {
    Hotkeys::SetUp();
    // The base SetUp may have skipped the test or failed an assertion, and then there is nothing
    // to build.
    if (IsSkipped() || HasFatalFailure()) return;
    m_hotkeys.reset();  // the plugin makes its own
    auto service = shell::plugins::hotkeys(
        [this](shell::App& app, const Shortcut& shortcut, const shell::ShortcutEvent& event) {
          m_handler_app = &app;
          m_seen.push_back({shortcut, event.state});
        });
    ASSERT_TRUE(service) << service.error().message;
    // The service is shared: the plugin holds it, and the test reaches it directly.
    m_service = *service;
    auto plugin = shell::plugins::global_shortcut(m_service);
    ASSERT_TRUE(plugin) << plugin.error().message;
    m_plugin = std::move(*plugin);
  }

  void TearDown() override {
    // The plugin is released before the service it uses, and both before the base fixture removes
    // its filter.
    m_plugin.reset();
    m_service.reset();
    Hotkeys::TearDown();
  }

  std::shared_ptr<shell::HotkeyService> m_service;
  std::unique_ptr<shell::Plugin> m_plugin;
  fake::App m_app;
  shell::App* m_handler_app = nullptr;
};

TEST_F(GlobalShortcutPlugin, StartsItsServiceAndForwardsKeyEventsWithTheApp) {
  EXPECT_EQ(m_plugin->name(), "global-shortcut");
  // setup starts the service, and the handler is then called with the same App.
  ASSERT_TRUE(m_plugin->setup(m_app));
  ASSERT_TRUE(m_service->started());
  ASSERT_TRUE(m_service->register_shortcut(kCmdOptS));

  m_other.press(kCmdOptS, keycode('S'));
  ASSERT_TRUE(wait_for_releases(1));
  EXPECT_EQ(m_seen, pressed_once(kCmdOptS));
  EXPECT_EQ(m_handler_app, &m_app);
}

TEST_F(GlobalShortcutPlugin, PageCommandsAnswerThroughTheResponder) {
  ASSERT_TRUE(m_plugin->setup(m_app));
  using shell::Json;
  struct Step {
    const char* command;
    Json args;
    bool ok;
    Json value;
  };
  // The steps run in order, and each depends on the state left by the ones before it.
  const std::vector<Step> steps{
      {"register", {{"shortcuts", {"super+alt+KeyS", "super+alt+KeyP"}}}, true, nullptr},
      {"is_registered", {{"shortcut", "super+alt+KeyP"}}, true, true},
      {"is_registered", {{"shortcut", "super+alt+KeyX"}}, true, false},
      {"register", {{"shortcut", "super+alt+KeyP"}}, false, "failed to register shortcut super+alt+KeyP: already registered"},
      // All or none: X is undone when S is refused.
      {"register", {{"shortcuts", {"super+alt+KeyX", "super+alt+KeyS"}}}, false,
       "failed to register shortcut super+alt+KeyS: already registered"},
      {"is_registered", {{"shortcut", "super+alt+KeyX"}}, true, false},
      {"unregister", {{"shortcut", "super+alt+KeyS"}}, true, nullptr},
      {"is_registered", {{"shortcut", "super+alt+KeyS"}}, true, false},
      {"unregister", {{"shortcut", "super+alt+KeyS"}}, false, "failed to unregister shortcut super+alt+KeyS: not registered"},
      {"register", {{"shortcut", "hyper+KeyS"}}, false, "invalid shortcut \"hyper+KeyS\""},
      {"register", {{"shortcuts", {"super+alt+KeyX", 7}}}, false, "invalid shortcut 7"},
      {"is_registered", Json::object(), false, "missing argument `shortcut`"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.command) + " " + step.args.dump());
    const auto answer = call(*m_plugin, m_app, step.command, step.args);
    EXPECT_TRUE(answer.handled);
    EXPECT_TRUE(answer.answered);
    EXPECT_EQ(answer.ok, step.ok);
    EXPECT_EQ(answer.value, step.value);
  }
  // unregister_all is not a command of this plugin, so invoke reports it as unhandled.
  EXPECT_FALSE(call(*m_plugin, m_app, "unregister_all", Json::object()).handled);
}

// A page may register shortcuts, but none that takes plain letters from every other program.
TEST_F(GlobalShortcutPlugin, RefusesACombinationWithoutAModifierOtherThanShift) {
  ASSERT_TRUE(m_plugin->setup(m_app));
  using shell::Json;
  const auto refusal = [](const char* shortcut) {
    return std::string("shortcut ") + shortcut +
           " has no modifier other than Shift: as a global shortcut it would take the key from every other application";
  };
  struct Step {
    Json args;
    bool ok;
    Json value;
  };
  // "A" is read as KeyA. Shift alone does not count as a modifier, but control, or alt together
  // with shift, does.
  const std::vector<Step> steps{
      {{{"shortcut", "A"}}, false, refusal("KeyA")},
      {{{"shortcut", "KeyQ"}}, false, refusal("KeyQ")},
      {{{"shortcut", "shift+KeyA"}}, false, refusal("shift+KeyA")},
      // All or none: nothing of the list is registered.
      {{{"shortcuts", {"super+alt+KeyX", "A"}}}, false, refusal("KeyA")},
      {{{"shortcut", "control+KeyA"}}, true, nullptr},
      {{{"shortcut", "alt+shift+KeyB"}}, true, nullptr},
      {{{"shortcuts", {"super+alt+KeyS", "super+alt+KeyP", "super+alt+KeyX"}}}, true, nullptr},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args.dump());
    const auto answer = call(*m_plugin, m_app, "register", step.args);
    EXPECT_TRUE(answer.answered);
    EXPECT_EQ(answer.ok, step.ok);
    EXPECT_EQ(answer.value, step.value);
  }
  // The refused shortcuts stay unregistered, including "A" from the list that also named
  // super+alt+KeyX.
  for (const char* refused : {"KeyA", "KeyQ", "shift+KeyA"})
    EXPECT_FALSE(m_service->is_registered(*shell::detail::parse_shortcut(refused))) << refused;
}

TEST_F(GlobalShortcutPlugin, RefusesUntilSetUpAndIsSetUpOnce) {
  // Before setup, the plugin answers commands with an error, and the service refuses registration
  // with a text of its own.
  EXPECT_EQ(call(*m_plugin, m_app, "is_registered", {{"shortcut", "super+alt+KeyS"}}).value,
            "global shortcuts are not set up");
  const auto early = m_service->register_shortcut(kCmdOptS);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message, "global shortcuts are not available");
  ASSERT_TRUE(m_plugin->setup(m_app));
  const auto again = m_plugin->setup(m_app);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "the global-shortcut plugin is already set up");
}

TEST(GlobalShortcutPluginBuild, NeedsAHandler) {
  // An empty handler is refused when the service is built.
  const auto built = shell::plugins::hotkeys({});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message, "the global-shortcut plugin needs a shortcut handler");
}

}  // namespace
