#pragma once
// The tray icon as a StatusNotifierItem on the session bus, its menu over com.canonical.dbusmenu.
// Main loop only.
#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/result.hpp"
#include "shell/tray.hpp"
#include "helpers/bus_link.hpp"
#include "tray/dbus_menu.hpp"
#include "tray/menu_call_filter.hpp"
#include "shell/glib_holders.hpp"

namespace shell::detail {

class StatusNotifierItem : public TrayIcon {
 public:
  // `app_menu_handler`, when set, is also given every activation of a tray menu item, after the
  // definition's own handler. Fails when this process has no session bus address; the bus itself
  // is reached afterwards, and again whenever it closes the connection, without blocking the loop.
  static Result<std::unique_ptr<StatusNotifierItem>> create(App& app, TrayIconDefinition definition,
                                                            MenuHandler app_menu_handler = {});
  ~StatusNotifierItem() override;
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  const std::string& id() const override { return m_definition.id; }
  // Kept while the bus is not reached, and shown when it is. The title and the tooltip lose
  // their NULs and are cut to kMaxTrayTextBytes; only a text that is not UTF-8 is refused.
  Result<void> set_menu(menu::Menu menu) override;
  Result<void> set_title(std::string title) override;
  Result<void> set_tooltip(std::string tooltip) override;

  // "org.kde.StatusNotifierItem-<pid>-<n>", the name registered with the watcher; the next n when
  // another program holds it.
  const std::string& bus_name() const { return m_bus_name; }
  // Whether the icon is on the bus under bus_name().
  bool shown() const { return m_name_acquired; }
  static constexpr const char* object_path = "/StatusNotifierItem";
  // Where the menu is exported, the item's Menu property.
  const std::string& menu_object_path() const { return m_menu->object_path(); }
  // Menu calls of peers that wait for their answer, while the bus is reached.
  std::size_t menu_calls_waiting() const { return m_filter ? m_filter->waiting() : 0; }

 private:
  StatusNotifierItem(App& app, TrayIconDefinition definition, MenuHandler app_menu_handler,
                     std::vector<std::uint8_t> icon_argb);

  void connected(GObjectPtr<GDBusConnection> connection);
  void disconnect();
  Result<void> export_object();
  void own_name();
  void start_when_menu_is_exported();
  void start_naming();
  void register_with_watcher();
  void deliver_menu_event(const std::string& id);
  void deliver_click(MouseButton button, int x, int y);
  void emit_signal(const char* name, GVariant* parameters);
  GVariant* property(const char* name) const;

  static void method_call_cb(GDBusConnection* connection, const gchar* sender, const gchar* path,
                             const gchar* interface, const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* get_property_cb(GDBusConnection* connection, const gchar* sender, const gchar* path,
                                   const gchar* interface, const gchar* property, GError** error, gpointer data);
  static gboolean menu_wait_cb(gpointer data);
  static gboolean rename_cb(gpointer data);
  static void name_acquired_cb(GDBusConnection* connection, const gchar* name, gpointer data);
  static void name_lost_cb(GDBusConnection* connection, const gchar* name, gpointer data);
  static void watcher_appeared_cb(GDBusConnection* connection, const gchar* name, const gchar* owner, gpointer data);
  static void watcher_vanished_cb(GDBusConnection* connection, const gchar* name, gpointer data);

  App& m_app;
  TrayIconDefinition m_definition;
  MenuHandler m_app_menu_handler;
  GObjectPtr<GDBusConnection> m_connection;
  std::vector<std::uint8_t> m_icon_argb;
  unsigned m_serial;
  std::string m_bus_name;
  GPtr<GDBusNodeInfo> m_node_info;
  std::unique_ptr<DbusMenu> m_menu;
  // The connection and what is on it, while the bus is reached.
  guint m_registration = 0;
  std::unique_ptr<MenuCallFilter> m_filter;
  // Reaches the shared connection, and again after a close.
  std::unique_ptr<SessionBusLink> m_link;
  int m_name_tries = 0;
  guint m_rename = 0;
  guint m_menu_wait = 0;
  int m_menu_checks = 0;
  guint m_name_owner = 0;
  guint m_watcher_watch = 0;
  bool m_name_acquired = false;
  bool m_watcher_present = false;
};

}  // namespace shell::detail
