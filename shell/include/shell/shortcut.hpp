#pragma once
#include <functional>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace shell {

class App;

enum Modifier : unsigned {
  kShift = 1u << 0,
  kControl = 1u << 1,
  kAlt = 1u << 2,    // Option
  kSuper = 1u << 3,  // Command
};

// A system-wide key combination. `key` names a physical key by its place on a US keyboard
// ('A' to 'Z'), whatever layout is active.
struct Shortcut {
  unsigned modifiers = 0;
  char key = 0;
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

std::string to_string(const Shortcut& shortcut);  // e.g. "super+alt+KeyS"

// How a shortcut is named to a desktop that binds shortcuts itself (the desktop portal): a
// stable id and a text the desktop shows the user.
struct ShortcutLabel {
  Shortcut shortcut;
  std::string id;
  std::string description;
};
using ShortcutLabels = std::vector<ShortcutLabel>;

struct ShortcutEvent {
  enum class State { Pressed, Released };
  State state = State::Pressed;
};

using ShortcutHandler = std::function<void(App&, const Shortcut&, const ShortcutEvent&)>;

// Main loop only.
class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Refused when the combination is already registered, by this or another program.
  virtual Result<void> register_shortcut(const Shortcut& shortcut) = 0;
  virtual Result<void> unregister(const Shortcut& shortcut) = 0;
  virtual bool is_registered(const Shortcut& shortcut) const = 0;
};

}  // namespace shell
