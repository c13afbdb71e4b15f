/*
 * Builds validated menu entries. Every builder returns a Result, but only make_item can fail, on
 * an empty id or an id containing NUL. Text loses its NULs instead, so "Op\0en" becomes "Open".
 */
#include "shell/menu.hpp"

#include <string>

namespace shell::menu {
namespace {

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// No menu of the platform can show a NUL: the text is kept without it.
std::string without_nul(std::string text) {
  std::erase(text, '\0');
  return text;
}

}  // namespace

Result<Entry> make_item(std::string id, std::string text, bool enabled) {
  // An id is rejected rather than stripped, because an id with its NUL removed would be a
  // different id when reported back.
  if (id.empty()) return make_error("menu item id must not be empty");
  if (has_nul(id)) return make_error("menu item id must not contain a NUL character");
  Entry entry;
  entry.kind = Entry::Kind::Item;
  entry.id = std::move(id);
  entry.text = without_nul(std::move(text));
  entry.enabled = enabled;
  return entry;
}

Result<Entry> make_standard(StandardKind kind, std::string text) {
  Entry entry;
  entry.kind = Entry::Kind::Standard;
  entry.standard = kind;
  entry.text = without_nul(std::move(text));
  return entry;
}

Result<Entry> make_separator() {
  Entry entry;
  entry.kind = Entry::Kind::Separator;
  return entry;
}

Result<Entry> make_submenu(std::string text, bool enabled, std::vector<Entry> children) {
  Entry entry;
  entry.kind = Entry::Kind::Submenu;
  entry.text = without_nul(std::move(text));
  entry.enabled = enabled;
  entry.children = std::move(children);
  return entry;
}

// Adds no checks of its own: the entries are taken as they are.
Result<Menu> make_menu(std::vector<Entry> entries) { return Menu{std::move(entries)}; }

}  // namespace shell::menu
