#include "shell/menu.hpp"

namespace shell::menu {
namespace {

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

Result<Entry> make_item(std::string id, std::string text, bool enabled) {
  if (id.empty()) return make_error("menu item id must not be empty");
  if (has_nul(id) || has_nul(text)) return make_error("menu item text must not contain a NUL character");
  Entry entry;
  entry.kind = Entry::Kind::Item;
  entry.id = std::move(id);
  entry.text = std::move(text);
  entry.enabled = enabled;
  return entry;
}

Result<Entry> make_standard(StandardKind kind, std::string text) {
  if (has_nul(text)) return make_error("menu item text must not contain a NUL character");
  Entry entry;
  entry.kind = Entry::Kind::Standard;
  entry.standard = kind;
  entry.text = std::move(text);
  return entry;
}

Result<Entry> make_separator() {
  Entry entry;
  entry.kind = Entry::Kind::Separator;
  return entry;
}

Result<Entry> make_submenu(std::string text, bool enabled, std::vector<Entry> children) {
  if (has_nul(text)) return make_error("submenu text must not contain a NUL character");
  Entry entry;
  entry.kind = Entry::Kind::Submenu;
  entry.text = std::move(text);
  entry.enabled = enabled;
  entry.children = std::move(children);
  return entry;
}

Result<Menu> make_menu(std::vector<Entry> entries) { return Menu{std::move(entries)}; }

}  // namespace shell::menu
