#pragma once
// Menus as data: the menu bar and the tray menu are built from these and shown by the shell.
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace shell::menu {

// The platform's predefined items: their action and accelerator are the shell's own.
enum class StandardKind { Quit, Undo, Redo, Cut, Copy, Paste, SelectAll };

struct Entry {
  enum class Kind { Item, Standard, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;    // Item
  std::string text;  // Item, Standard, Submenu
  bool enabled = true;
  StandardKind standard = StandardKind::Quit;
  std::vector<Entry> children;  // Submenu
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Menu {
  std::vector<Entry> entries;
  friend bool operator==(const Menu&, const Menu&) = default;
};

// Refused: an empty id, or an id holding a NUL character. A text is kept without its NULs.
Result<Entry> make_item(std::string id, std::string text, bool enabled = true);
Result<Entry> make_standard(StandardKind kind, std::string text);
Result<Entry> make_separator();
Result<Entry> make_submenu(std::string text, bool enabled, std::vector<Entry> children);
Result<Menu> make_menu(std::vector<Entry> entries);

struct MenuEvent {
  std::string id;
};

}  // namespace shell::menu
