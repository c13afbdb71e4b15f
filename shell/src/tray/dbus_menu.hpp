#pragma once
// A menu::Menu exported over com.canonical.dbusmenu on the session bus. Main loop only.
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/menu.hpp"
#include "shell/result.hpp"
#include "shell/glib_holders.hpp"
#include "tray/menu_answers.hpp"

namespace shell::detail {

class DbusMenu {
 public:
  // Given the id of an enabled item the user chose. It may replace the menu while it runs.
  using ActivationHandler = std::function<void(const std::string& id)>;

  DbusMenu(std::string object_path, ActivationHandler on_activate);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  const std::string& object_path() const { return m_object_path; }
  // The server's answers as hosts asked for them, forgotten whenever the menu or its revision
  // changes; for the bus's filter to answer from.
  const std::shared_ptr<MenuAnswers>& answers() const { return m_answers; }

  // Replaces the whole menu in one step; a menu past kMaxTrayMenuBytes is refused and the old
  // one stays. NULs are left out of the labels, a label is cut to kMaxTrayTextBytes, and an
  // entry whose text is not UTF-8 is left out. Kept while the menu is not served.
  Result<void> set_menu(const menu::Menu& menu);

  // Serves the menu on the session bus connection GDBus shares in this process, as it is now;
  // stop_serving() lets go of that connection, so that a closed one can be replaced.
  void serve();
  void stop_serving();

 private:
  // One activatable item: the handler is disconnected before the binding goes, since a click
  // already queued by the server may still reach the item afterwards.
  struct Binding {
    DbusMenu* owner = nullptr;
    std::string id;
    bool enabled = true;
    GObjectPtr<DbusmenuMenuitem> item;
    gulong handler = 0;
    Binding() = default;
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;
    ~Binding();
  };

  struct Tree {
    GObjectPtr<DbusmenuMenuitem> root;
    std::vector<std::unique_ptr<Binding>> bindings;
  };

  Result<void> add_entries(DbusmenuMenuitem* parent, const std::vector<menu::Entry>& entries, Tree& tree);
  void bind(DbusmenuMenuitem* item, const menu::Entry& entry, Tree& tree);
  static void item_activated_cb(DbusmenuMenuitem* item, guint timestamp, gpointer data);
  static void layout_updated_cb(DbusmenuServer* server, guint revision, gint parent, gpointer data);
  static void property_updated_cb(DbusmenuServer* server, gint id, gchar* property, GVariant* value, gpointer data);

  std::string m_object_path;
  ActivationHandler m_on_activate;
  std::shared_ptr<MenuAnswers> m_answers = std::make_shared<MenuAnswers>();
  GObjectPtr<DbusmenuServer> m_server;
  std::vector<gulong> m_server_handlers;
  Tree m_tree;
};

}  // namespace shell::detail
