/*
 * Puts the tray icon on the session bus as a StatusNotifierItem. create checks the texts and the
 * icon, builds the item and its menu, and starts a session bus link. Each time the link connects,
 * connected installs the menu call filter, serves the menu and registers the item object, then
 * polls until the menu is exported before owning a per-process bus name and watching for the
 * watcher. Registration with the watcher is sent only once the name is acquired and the watcher is
 * present. disconnect undoes all of this; property and the callbacks answer hosts from
 * m_definition.
 */
#include "tray/status_notifier.hpp"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "shell/main_loop.hpp"
#include "tray/bus_text.hpp"
#include "tray/export_probe.hpp"
#include "tray/icon_pixmap.hpp"

namespace shell::detail {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// How often, and how long, to wait for the menu's export before the icon is shown anyway.
constexpr guint kMenuWaitMs = 10;
// With kMenuWaitMs at 10 ms, 300 checks make about 3 s of waiting before start_naming runs without
// the menu.
constexpr int kMenuWaitChecks = 300;

// Parsed once per item in the constructor; export_object registers interfaces[0], the only
// interface in this node.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)xml";

// Bus names and menu paths differ between the icons of one process: the serial is never reused.
std::atomic<unsigned> g_next_serial{1};
// The item's object path is fixed: one icon per process at a time. Main loop only.
int g_items_shown = 0;
// Names taken by others, in a row, before the icon gives up: a policy may refuse every name.
constexpr int kMaxNameTries = 64;

// The length is passed, so all size() bytes are checked rather than stopping at a terminator.
bool is_utf8(const std::string& text) { return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr); }

std::string item_bus_name(unsigned serial) {
  // The pid keeps the names of different processes apart and the serial keeps those of one process
  // apart: pid 4242 with serial 3 gives org.kde.StatusNotifierItem-4242-3.
  return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(serial);
}

GVariant* pixmap_list(const std::vector<std::uint8_t>& argb, std::uint32_t width, std::uint32_t height) {
  // Yields one (width, height, bytes) entry, or an empty array when there are no pixels; the
  // floating ay variant is taken by the @ay in the builder format.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (!argb.empty()) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(width), static_cast<gint32>(height), bytes);
  }
  return g_variant_builder_end(&builder);
}

// An empty a(iiay) for the pixmaps the item never sets, handed floating to the variant that
// contains it.
GVariant* empty_pixmap_list() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

void registered_cb(GObject* source, GAsyncResult* result, gpointer) {
  GPtr<GError> error;
  GPtr<GVariant> reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out_ptr(error)));
  // A refusal is only logged: the item keeps its bus name and its exported object.
  if (!reply) g_warning("tray icon: the StatusNotifierWatcher refused the registration: %s", error->message);
}

// Calls an optional handler so that an exception from application code is logged under `what`
// instead of passing through a GLib callback; an empty handler does nothing.
template <class Handler, class... Args>
void call_guarded(const Handler& handler, const char* what, Args&&... args) {
  if (!handler) return;
  try {
    handler(std::forward<Args>(args)...);
  } catch (const std::exception& error) {
    g_warning("tray icon: %s failed: %s", what, error.what());
  } catch (...) {
    g_warning("tray icon: %s failed", what);
  }
}

}  // namespace

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(App& app, TrayIconDefinition definition,
                                                                        MenuHandler app_menu_handler) {
  // Every check runs before an item is built, so a failure leaves no item and no bus state. The id
  // must be UTF-8 with no NUL, while the title and tooltip are rewritten by bus_text and refused
  // only when it fails.
  if (!on_main_thread()) return make_error("a tray icon must be created on the main thread");
  if (!is_utf8(definition.id) || definition.id.find('\0') != std::string::npos)
    return make_error("tray icon text is not valid UTF-8");
  for (std::string* text : {&definition.title, &definition.tooltip}) {
    auto carried = bus_text(*text);
    if (!carried) return make_error("tray icon text is not valid UTF-8");
    *text = std::move(*carried);
  }
  auto icon_argb = to_argb32_network(definition.icon);
  if (!icon_argb) return icon_argb.error();

  // The constructor increments g_items_shown and the destructor decrements it, so a second live
  // item would collide at the fixed object_path and is refused.
  if (g_items_shown > 0) {
    return make_error(std::string("cannot show the tray icon: its object cannot be exported: another icon of this "
                                  "process is at ") + object_path);
  }
  GPtr<GError> error;
  // Only the address is looked up synchronously. The link makes the connection later, so a missing
  // address is the only bus failure that create reports.
  GPtr<gchar> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, out_ptr(error)));
  if (!address) {
    return make_error(std::string("cannot show the tray icon: no session bus can be reached: ") + error->message);
  }
  // The menu is taken out before the definition is moved, so that it goes through DbusMenu's
  // check. On failure the item is destroyed, and its destructor undoes the count.
  menu::Menu first_menu = std::move(definition.menu);
  std::unique_ptr<StatusNotifierItem> item(
      new StatusNotifierItem(app, std::move(definition), std::move(app_menu_handler), std::move(*icon_argb)));
  if (auto shown = item->set_menu(std::move(first_menu)); !shown) return shown.error();
  // Started last, once the menu is set, so connected never runs on a half-built item.
  item->m_link->start();
  return item;
}

StatusNotifierItem::StatusNotifierItem(App& app, TrayIconDefinition definition, MenuHandler app_menu_handler,
                                       std::vector<std::uint8_t> icon_argb)
    : m_app(app),
      m_definition(std::move(definition)),
      m_app_menu_handler(std::move(app_menu_handler)),
      m_icon_argb(std::move(icon_argb)),
      m_serial(g_next_serial++),
      m_bus_name(item_bus_name(m_serial)),
      m_node_info(g_dbus_node_info_new_for_xml(kIntrospection, nullptr)),
      m_menu(std::make_unique<DbusMenu>("/MenuBar/" + std::to_string(m_serial),
                                        [this](const std::string& id) { deliver_menu_event(id); })) {
  // A bus that does not answer holds up nothing but the icon.
  m_link = std::make_unique<SessionBusLink>(
      SessionBusLink::Kind::Shared, "tray icon",
      SessionBusLink::Handlers{
          [this](GDBusConnection* connection) { connected(GObjectPtr<GDBusConnection>(G_DBUS_CONNECTION(g_object_ref(connection)))); },
          // The link tells the close, once for the whole program.
          [this](const GError*) { disconnect(); }});
  // Counted here so that every constructed item, including one that create drops, is balanced by
  // the destructor.
  ++g_items_shown;
}

StatusNotifierItem::~StatusNotifierItem() {
  // No bus callback may reach this object once it is gone.
  m_link.reset();
  // Runs after the link is gone, so no new connection can arrive. m_menu is reset afterwards
  // because disconnect calls its stop_serving.
  disconnect();
  m_menu.reset();
  --g_items_shown;
}

void StatusNotifierItem::connected(GObjectPtr<GDBusConnection> connection) {
  m_connection = std::move(connection);
  // Order matters: the filter goes on first so that no menu call reaches the menu unfiltered, then
  // the menu is served, then the item object is registered. A failed registration is logged and
  // the icon stays off this connection.
  m_filter = std::make_unique<MenuCallFilter>(m_connection.get(), m_menu->answers(), m_menu->object_path());
  m_menu->serve();
  if (auto exported = export_object(); !exported) {
    g_printerr("tray icon: %s\n", exported.error().message.c_str());
    return;
  }
  // Each new connection restarts the wait for the menu's export from zero.
  m_menu_checks = 0;
  start_when_menu_is_exported();
}

// Lets go of everything on the connection, the connection last, so that GDBus can make a new one.
void StatusNotifierItem::disconnect() {
  // Each source and watch is removed only when set, and every id is zeroed, so a second call (the
  // destructor after a close) undoes nothing twice.
  if (m_menu_wait != 0) g_source_remove(m_menu_wait);
  if (m_rename != 0) g_source_remove(m_rename);
  m_rename = 0;
  if (m_watcher_watch != 0) g_bus_unwatch_name(m_watcher_watch);
  if (m_name_owner != 0) g_bus_unown_name(m_name_owner);
  m_menu_wait = m_watcher_watch = m_name_owner = 0;
  m_name_acquired = m_watcher_present = false;
  // Without a connection there is no registration, filter or served menu to undo.
  if (!m_connection) return;
  if (m_registration != 0) g_dbus_connection_unregister_object(m_connection.get(), m_registration);
  // The filter is dropped while the connection it sits on is still held.
  m_filter.reset();
  m_registration = 0;
  if (m_menu) m_menu->stop_serving();
  m_connection.reset();
}

Result<void> StatusNotifierItem::set_menu(menu::Menu menu) {
  // The menu is stored only after DbusMenu accepts it, so a refused menu leaves both the shown
  // menu and m_definition unchanged.
  if (auto shown = m_menu->set_menu(menu); !shown) return shown;
  m_definition.menu = std::move(menu);
  return {};
}

Result<void> StatusNotifierItem::set_title(std::string title) {
  auto carried = bus_text(title);
  if (!carried) return make_error("tray title is not valid UTF-8");
  m_definition.title = std::move(*carried);
  // The title goes out both as Title and as the Ayatana label with an empty guide. While
  // disconnected the signals are dropped, and a host reads the new value through property later.
  emit_signal("NewTitle", nullptr);
  emit_signal("XAyatanaNewLabel", g_variant_new("(ss)", m_definition.title.c_str(), ""));
  return {};
}

Result<void> StatusNotifierItem::set_tooltip(std::string tooltip) {
  auto carried = bus_text(tooltip);
  if (!carried) return make_error("tray tooltip is not valid UTF-8");
  m_definition.tooltip = std::move(*carried);
  emit_signal("NewToolTip", nullptr);
  return {};
}

Result<void> StatusNotifierItem::export_object() {
  // The vtable is static because GDBus keeps the pointer for as long as the registration lasts.
  // `this` is the data every callback casts back, with no free function, so disconnect must
  // unregister before the item goes.
  static const GDBusInterfaceVTable vtable = {method_call_cb, get_property_cb, nullptr, {}};
  GPtr<GError> error;
  m_registration = g_dbus_connection_register_object(m_connection.get(), object_path, m_node_info->interfaces[0],
                                                     &vtable, this, nullptr, out_ptr(error));
  if (m_registration == 0) {
    return make_error(std::string("cannot show the tray icon: its object cannot be exported: ") + error->message);
  }
  return {};
}

// A host that is told about the icon reads its menu at once, so the menu must be there first.
void StatusNotifierItem::start_when_menu_is_exported() {
  // Checked at once and then every kMenuWaitMs. m_menu_checks is incremented before the
  // comparison, so the 301st failing check gives up and names the icon anyway.
  if (is_exported_here(m_connection.get(), m_menu->object_path().c_str(), kMenuInterface)) {
    start_naming();
  } else if (++m_menu_checks > kMenuWaitChecks) {
    g_warning("tray icon: its menu is not on the session bus yet; the icon is shown without it");
    start_naming();
  } else {
    m_menu_wait = g_timeout_add(kMenuWaitMs, menu_wait_cb, this);
  }
}

gboolean StatusNotifierItem::menu_wait_cb(gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  // Cleared before the next check may set a new id; G_SOURCE_REMOVE ends this source, so
  // disconnect never removes a source that has already run.
  self->m_menu_wait = 0;
  self->start_when_menu_is_exported();
  return G_SOURCE_REMOVE;
}

void StatusNotifierItem::start_naming() {
  // Owning the name and watching for the watcher run side by side; register_with_watcher acts only
  // once both have reported.
  own_name();
  m_watcher_watch = g_bus_watch_name_on_connection(m_connection.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   watcher_appeared_cb, watcher_vanished_cb, this, nullptr);
}

void StatusNotifierItem::own_name() {
  // DO_NOT_QUEUE makes a name held by another program fail at once through name_lost_cb, instead
  // of waiting in line for it.
  m_name_owner = g_bus_own_name_on_connection(m_connection.get(), m_bus_name.c_str(),
                                              G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, name_acquired_cb, name_lost_cb,
                                              this, nullptr);
}

// The watcher only accepts a name that is already owned, and forgets the item when it restarts.
void StatusNotifierItem::register_with_watcher() {
  // Called from both the name callback and the watcher callback, so registration is sent when the
  // second of them arrives. A watcher that reappears calls it again and registers the item anew.
  if (!m_name_acquired || !m_watcher_present) return;
  g_dbus_connection_call(m_connection.get(), kWatcherName, kWatcherPath, kWatcherInterface,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", m_bus_name.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, registered_cb, nullptr);
}

void StatusNotifierItem::deliver_menu_event(const std::string& id) {
  // Copied: the handlers may replace the menu or drop this icon.
  App& app = m_app;
  const MenuHandler own = m_definition.on_menu_event;
  const MenuHandler app_wide = m_app_menu_handler;
  const menu::MenuEvent event{id};
  // The item's own handler runs before the app-wide one, both with the same event; an exception in
  // the first does not stop the second.
  call_guarded(own, "the tray menu handler", app, event);
  call_guarded(app_wide, "the application menu handler", app, event);
}

void StatusNotifierItem::deliver_click(MouseButton button, int x, int y) {
  TrayIconEvent event;
  event.kind = TrayIconEvent::Kind::Click;
  event.id = m_definition.id;
  event.x = x;
  event.y = y;
  event.button = button;
  // The host sends one call per finished click: it is delivered as the release.
  event.state = ButtonState::Up;
  App& app = m_app;
  const TrayIconHandler handler = m_definition.on_icon_event;
  call_guarded(handler, "the tray icon handler", app, event);
}

void StatusNotifierItem::emit_signal(const char* name, GVariant* parameters) {
  if (!m_connection) {
    // Read whole by the host once the icon is back.
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  GPtr<GError> error;
  // A null destination broadcasts the signal to every listener on the bus.
  if (!g_dbus_connection_emit_signal(m_connection.get(), nullptr, object_path, kItemInterface, name, parameters,
                                     out_ptr(error))) {
    g_warning("tray icon: cannot emit %s: %s", name, error->message);
  }
}

GVariant* StatusNotifierItem::property(const char* name) const {
  // Answers each property named in kIntrospection with a new floating variant: Status is Active,
  // Category is ApplicationStatus, and the name and movie properties are empty strings. An unknown
  // name gives null, which get_property_cb turns into an error.
  const auto is = [name](const char* candidate) { return std::strcmp(name, candidate) == 0; };
  if (is("Category")) return g_variant_new_string("ApplicationStatus");
  if (is("Id")) return g_variant_new_string(m_definition.id.c_str());
  if (is("Title") || is("XAyatanaLabel")) return g_variant_new_string(m_definition.title.c_str());
  if (is("Status")) return g_variant_new_string("Active");
  if (is("WindowId")) return g_variant_new_int32(0);
  if (is("IconPixmap")) return pixmap_list(m_icon_argb, m_definition.icon.width, m_definition.icon.height);
  if (is("OverlayIconPixmap") || is("AttentionIconPixmap")) return empty_pixmap_list();
  if (is("ToolTip")) {
    // The tooltip is (icon name, icon pixmap, title, description), and only the description
    // carries text.
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmap_list(), m_definition.tooltip.c_str(), "");
  }
  // A host that is told the item is a menu opens it on a left click itself.
  if (is("ItemIsMenu")) return g_variant_new_boolean(m_definition.menu_on_left_click);
  if (is("Menu")) return g_variant_new_object_path(m_menu->object_path().c_str());
  if (is("IconThemePath") || is("IconName") || is("OverlayIconName") || is("AttentionIconName") ||
      is("AttentionMovieName") || is("XAyatanaLabelGuide")) {
    return g_variant_new_string("");
  }
  return nullptr;
}

void StatusNotifierItem::method_call_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar* method, GVariant* parameters,
                                        GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  std::optional<MouseButton> button;
  // Activate, SecondaryActivate and ContextMenu become left, middle and right clicks. Scroll, and
  // any other method, is answered with no event.
  if (std::strcmp(method, "Activate") == 0) button = MouseButton::Left;
  if (std::strcmp(method, "SecondaryActivate") == 0) button = MouseButton::Middle;
  if (std::strcmp(method, "ContextMenu") == 0) button = MouseButton::Right;
  gint32 x = 0;
  gint32 y = 0;
  // Only the click methods carry (ii); Scroll's (is) is never read.
  if (button) g_variant_get(parameters, "(ii)", &x, &y);
  // Answered first: the parameters belong to the invocation, and the host need not wait for the handler.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (button) self->deliver_click(*button, x, y);
}

GVariant* StatusNotifierItem::get_property_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                              const gchar* property, GError** error, gpointer data) {
  GVariant* value = static_cast<const StatusNotifierItem*>(data)->property(property);
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return value;
}

void StatusNotifierItem::name_acquired_cb(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->m_name_acquired = true;
  // A granted name resets the tries, so kMaxNameTries counts only refusals in a row.
  self->m_name_tries = 0;
  self->register_with_watcher();
}

void StatusNotifierItem::name_lost_cb(GDBusConnection* connection, const gchar* name, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  const bool had = self->m_name_acquired;
  self->m_name_acquired = false;
  // A closed connection loses its names too; the close itself brings the icon back.
  if (!connection || g_dbus_connection_is_closed(connection)) return;
  // A name that was held and then lost is not retried, and the icon stays off the bus.
  if (had) {
    g_printerr("tray icon: the bus name %s was taken from it, the icon is not shown\n", name);
    return;
  }
  // With kMaxNameTries at 64, the 64th refusal in a row gives up without another rename.
  if (++self->m_name_tries >= kMaxNameTries) {
    g_printerr("tray icon: the bus gives none of its names to it (the last %s), the icon is not shown\n", name);
    return;
  }
  // Another program holds this name: the next number is ours. Numbers are never reused. GDBus
  // is done with the refused request only after this handler.
  if (self->m_rename == 0) self->m_rename = g_idle_add(rename_cb, self);
}

gboolean StatusNotifierItem::rename_cb(gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->m_rename = 0;
  // Drops the refused request, takes a fresh serial from the process-wide counter and asks for the
  // new name. The menu path keeps its first serial.
  g_bus_unown_name(self->m_name_owner);
  self->m_serial = g_next_serial++;
  self->m_bus_name = item_bus_name(self->m_serial);
  self->own_name();
  return G_SOURCE_REMOVE;
}

void StatusNotifierItem::watcher_appeared_cb(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->m_watcher_present = true;
  self->register_with_watcher();
}

void StatusNotifierItem::watcher_vanished_cb(GDBusConnection*, const gchar*, gpointer data) {
  // Only the flag drops. When the watcher reappears, watcher_appeared_cb registers the item again.
  static_cast<StatusNotifierItem*>(data)->m_watcher_present = false;
}

}  // namespace shell::detail
