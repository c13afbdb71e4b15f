#include "tray/dbus_menu.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "helpers/byte_size.hpp"
#include "tray/bus_text.hpp"

namespace shell::detail {
namespace {

// The menu protocol reads "_" as the mark of an access key; a label shows its own underscores.
std::string protocol_label(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

}  // namespace

DbusMenu::Binding::~Binding() {
  if (handler != 0) g_signal_handler_disconnect(item.get(), handler);
}

DbusMenu::DbusMenu(std::string object_path, ActivationHandler on_activate)
    : m_object_path(std::move(object_path)),
      m_on_activate(std::move(on_activate)) {}

DbusMenu::~DbusMenu() {
  // The server goes first so that no new click reaches the items; the tree then disconnects them.
  stop_serving();
}

Result<void> DbusMenu::set_menu(const menu::Menu& menu) {
  if (menu_bus_bytes(menu.entries) > kMaxTrayMenuBytes)
    return make_error("the tray menu is larger than the session bus may carry in one answer (" +
                      byte_size_text(kMaxTrayMenuBytes) + ")");
  Tree tree;
  tree.root.reset(dbusmenu_menuitem_new());
  if (auto added = add_entries(tree.root.get(), menu.entries, tree); !added) return added;
  m_answers->forget();
  if (m_server) dbusmenu_server_set_root(m_server.get(), tree.root.get());
  m_tree = std::move(tree);
  return {};
}

void DbusMenu::serve() {
  stop_serving();
  // The server looks up the shared connection itself, when it is made.
  m_server.reset(dbusmenu_server_new(m_object_path.c_str()));
  // A new revision is in every later layout, and a property changed in every later answer.
  m_server_handlers = {
      g_signal_connect(m_server.get(), DBUSMENU_SERVER_SIGNAL_LAYOUT_UPDATED, G_CALLBACK(layout_updated_cb), m_answers.get()),
      g_signal_connect(m_server.get(), DBUSMENU_SERVER_SIGNAL_ID_PROP_UPDATE, G_CALLBACK(property_updated_cb),
                       m_answers.get())};
  if (m_tree.root) dbusmenu_server_set_root(m_server.get(), m_tree.root.get());
}

void DbusMenu::stop_serving() {
  m_answers->forget();
  if (!m_server) return;
  for (gulong handler : m_server_handlers) g_signal_handler_disconnect(m_server.get(), handler);
  m_server_handlers.clear();
  m_server.reset();
}

void DbusMenu::layout_updated_cb(DbusmenuServer*, guint, gint, gpointer data) { static_cast<MenuAnswers*>(data)->forget(); }

void DbusMenu::property_updated_cb(DbusmenuServer*, gint, gchar*, GVariant*, gpointer data) {
  static_cast<MenuAnswers*>(data)->forget();
}

Result<void> DbusMenu::add_entries(DbusmenuMenuitem* parent, const std::vector<menu::Entry>& entries, Tree& tree) {
  using Kind = menu::Entry::Kind;
  for (const auto& entry : entries) {
    std::optional<std::string> label;
    // An entry whose text the bus cannot carry (not UTF-8) is left out; the next ones still come.
    if (entry.kind != Kind::Separator && !(label = bus_text(entry.text))) continue;
    GObjectPtr<DbusmenuMenuitem> item(dbusmenu_menuitem_new());
    if (entry.kind == Kind::Separator) {
      dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL, protocol_label(*label).c_str());
      dbusmenu_menuitem_property_set_bool(item.get(), DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
    }
    if (entry.kind == Kind::Submenu) {
      dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                     DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
      if (auto added = add_entries(item.get(), entry.children, tree); !added) return added;
    }
    // Standard items carry no id of the program's own: in a tray menu they only show their text.
    if (entry.kind == Kind::Item) bind(item.get(), entry, tree);
    dbusmenu_menuitem_child_append(parent, item.get());
  }
  return {};
}

void DbusMenu::bind(DbusmenuMenuitem* item, const menu::Entry& entry, Tree& tree) {
  auto binding = std::make_unique<Binding>();
  binding->owner = this;
  binding->id = entry.id;
  binding->enabled = entry.enabled;
  binding->item.reset(DBUSMENU_MENUITEM(g_object_ref(item)));
  binding->handler = g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(item_activated_cb),
                                      binding.get());
  tree.bindings.push_back(std::move(binding));
}

void DbusMenu::item_activated_cb(DbusmenuMenuitem*, guint, gpointer data) {
  const auto* binding = static_cast<const Binding*>(data);
  // The server passes on clicks on disabled items as well.
  if (!binding->enabled) return;
  // Copied: the handler may replace the menu, and with it this binding.
  const std::string id = binding->id;
  const ActivationHandler handler = binding->owner->m_on_activate;
  try {
    if (handler) handler(id);
  } catch (const std::exception& error) {
    g_warning("tray menu handler failed: %s", error.what());
  } catch (...) {
    g_warning("tray menu handler failed");
  }
}

}  // namespace shell::detail
