// The tray icon seen from outside, as a desktop's tray host sees it: a private session bus, a
// StatusNotifierWatcher played by the test, properties, the exported menu and clicks over D-Bus.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/fake_app.hpp"
#include "tray/icon_pixmap.hpp"
#include "tray/status_notifier.hpp"

namespace {

using shell::detail::StatusNotifierItem;
namespace menu = shell::menu;

// Environment variables that mark a process as the child started by expect_child_passes;
// PrivateBus::SetUp and the child tests read them, and the restart variable also holds the socket
// path.
constexpr const char* kNoBusChild = "TRAY_TEST_NO_BUS_CHILD";
constexpr const char* kBusRestartsChild = "TRAY_TEST_BUS_RESTARTS_CHILD";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// Deleter for VariantPtr that drops one reference and does nothing on null.
struct VariantUnref {
  void operator()(GVariant* value) const {
    if (value) g_variant_unref(value);
  }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Iterates the main context until `done` holds; the deadline only keeps a broken build from hanging.
bool pump_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A 20 ms timeout that does nothing wakes the blocking iteration, so `done` and the deadline are
  // looked at again at least that often even when no other source fires.
  const guint wake = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  // Removed before returning so no repeating source stays in the default context.
  g_source_remove(wake);
  // Asked once more, so false means the deadline passed before `done` held.
  return done();
}

// An asynchronous call answered while the main context runs, so that the tray in this process can answer it.
VariantPtr call(GDBusConnection* connection, const std::string& destination, const char* path, const char* interface,
                const char* method, GVariant* parameters, std::string* error_text = nullptr) {
  // The callback fills this through the pointer passed as user data; `done` ends the wait in
  // pump_until.
  struct Outcome {
    bool done = false;
    VariantPtr reply;
    std::string error;
  } outcome;
  // The timeout of -1 asks GDBus for its default; `parameters`, when floating, is taken by the
  // call.
  g_dbus_connection_call(
      connection, destination.c_str(), path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        g_autoptr(GError) error = nullptr;
        // The reply is null when the call failed, and then `error` carries the D-Bus error text.
        out->reply.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
        if (error) out->error = error->message;
        out->done = true;
      },
      &outcome);
  pump_until([&] { return outcome.done; });
  if (error_text) *error_text = outcome.error;
  // Null on failure; the error text reaches the caller only when error_text is given.
  return std::move(outcome.reply);
}

// Asks the bus daemon itself; a failed call leaves `owned` false, so it reads as not owned.
bool name_has_owner(GDBusConnection* connection, const std::string& name) {
  VariantPtr reply = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameHasOwner", g_variant_new("(s)", name.c_str()));
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

// A session bus of the test's own, started once per process, before GLib opens the bus.
class PrivateBus : public testing::Environment {
 public:
  // Empty until a daemon has printed its address; TrayTest and the bus-restart test skip when it
  // is empty.
  static std::optional<std::string>& address() {
    static std::optional<std::string> value;
    return value;
  }

  void SetUp() override {
    // In the no-bus child nothing starts and no address is set, so that child sees no session bus
    // at all.
    if (std::getenv(kNoBusChild)) return;
    // The child that restarts its bus listens on a path of its own, the same for both daemons.
    const char* path = std::getenv(kBusRestartsChild);
    // Without dbus-daemon on the PATH, or when it prints nothing, SetUp returns with address()
    // empty.
    if (!start_daemon(path ? std::optional<std::string>(std::string("unix:path=") + path) : std::nullopt)) return;
    // Without the daemon's guid: the next daemon on the same path has another.
    setenv("DBUS_SESSION_BUS_ADDRESS", path ? (std::string("unix:path=") + path).c_str() : address()->c_str(), 1);
    // The shared connection must outlive the daemon without taking the test process with it.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Without a connection there is nothing to hold or configure; the tests still see the address.
    if (!bus) return;
    // g_bus_get_sync hands out the process's shared session connection, so this flag holds for
    // every later get of the session bus while that connection stays open.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    // The restarting child leaves the shared connection to the tray alone, as a program does.
    if (path)
      g_object_unref(bus);
    else
      m_bus.reset(bus);
  }

  // Starts dbus-daemon, on `listen` when given; sets address() from what it prints.
  static bool start_daemon(std::optional<std::string> listen = std::nullopt) {
    g_autofree gchar* daemon = g_find_program_in_path("dbus-daemon");
    if (!daemon) return false;
    // --nofork keeps the spawned pid the daemon itself, so stop_daemon signals the right process;
    // --print-address=1 writes the address to standard output, which is the pipe read below.
    std::vector<const gchar*> argv = {daemon, "--session", "--nofork", "--print-address=1"};
    // `flag` is kept in this scope because argv stores only its c_str pointer.
    const std::string flag = listen ? "--address=" + *listen : "";
    if (listen) argv.push_back(flag.c_str());
    argv.push_back(nullptr);
    gint out = -1;
    g_autoptr(GError) error = nullptr;
    // The daemon ends with the test process, even one that crashed.
    const GSpawnChildSetupFunc die_with_parent = [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); };
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the exit status for the waitpid in stop_daemon.
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv.data()), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL),
                                  die_with_parent, nullptr, &m_daemon, nullptr, &out, nullptr, &error)) {
      return false;
    }
    // Reads one byte at a time up to the first newline, giving the address line without its
    // newline; anything printed later is not read.
    std::string line;
    char c = 0;
    while (read(out, &c, 1) == 1 && c != '\n') line += c;
    close(out);
    // Empty when the daemon ended or closed its output before printing an address.
    if (line.empty()) return false;
    // Replaced on each start, so after a restart address() names the second daemon.
    address() = line;
    return true;
  }

  void TearDown() override { stop_daemon(); }

  // Static so the restart child can stop the environment's daemon in the middle of a test and
  // start another.
  static void stop_daemon() {
    // m_daemon of 0 means no daemon, so a second call does nothing.
    if (m_daemon > 0) {
      kill(m_daemon, SIGTERM);
      // Waits for the daemon to exit before returning, so a caller that goes on to wait for the
      // tray to lose the bus is not racing a live daemon.
      waitpid(m_daemon, nullptr, 0);
      g_spawn_close_pid(m_daemon);
    }
    m_daemon = 0;
  }

 private:
  static inline GPid m_daemon = 0;
  // Keeps a reference to the shared connection in the main test process for as long as the
  // environment lives.
  shell::GObjectPtr<GDBusConnection> m_bus;
};

// gtest takes ownership of the environment; registering it during static initialisation makes its
// SetUp run before any test.
const testing::Environment* const g_private_bus = testing::AddGlobalTestEnvironment(new PrivateBus);

// Plays the desktop's StatusNotifierWatcher and host on a connection of its own.
class TestWatcher {
 public:
  explicit TestWatcher(const std::string& address) {
    // A connection of its own, not the shared one, so the watcher is a separate peer on the bus;
    // MESSAGE_BUS_CONNECTION makes it register with the bus and get a unique name.
    m_connection.reset(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    // Introspection data for the one watcher method the tray calls.
    m_node.reset(g_dbus_node_info_new_for_xml(R"(
      <node><interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
      </interface></node>)",
                                              nullptr));
  }
  ~TestWatcher() { stop(); }

  GDBusConnection* connection() const { return m_connection.get(); }

  void start() {
    // Static because the registration keeps a pointer to the vtable; only the method-call handler
    // is set.
    static const GDBusInterfaceVTable vtable = {method_call_cb, nullptr, nullptr, {}};
    m_object = g_dbus_connection_register_object(m_connection.get(), "/StatusNotifierWatcher",
                                                 m_node->interfaces[0], &vtable, this, nullptr, nullptr);
    bool acquired = false;
    // `acquired` flips when the bus grants the name, and the wait below means the name is owned
    // once start returns.
    m_owner = g_bus_own_name_on_connection(
        m_connection.get(), kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; }, nullptr, &acquired,
        nullptr);
    pump_until([&] { return acquired; });
  }

  // Gives up the name and the object, then waits until the bus reports the name unowned, so the
  // watcher has visibly gone before a following start makes it appear again.
  void stop() {
    if (m_owner != 0) g_bus_unown_name(m_owner);
    if (m_object != 0) g_dbus_connection_unregister_object(m_connection.get(), m_object);
    if (m_owner != 0) pump_until([&] { return !name_has_owner(m_connection.get(), kWatcherName); });
    m_owner = 0;
    m_object = 0;
  }

  // Each service the tray registered, in arrival order, duplicates kept, as
  // WatcherThatAppearsLaterStillGetsTheRegistration needs.
  std::vector<std::string> registrations;

 private:
  // Only RegisterStatusNotifierItem is registered, so the handler does not look at the method
  // name; `&s` borrows the string and emplace_back copies it.
  static void method_call_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    static_cast<TestWatcher*>(data)->registrations.emplace_back(service);
    // The method answers with no values.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  shell::GObjectPtr<GDBusConnection> m_connection;
  shell::GPtr<GDBusNodeInfo> m_node;
  guint m_object = 0;
  guint m_owner = 0;
};

// The dbusmenu layout, rendered as "Label[on]", "Label[off]", "---", "Label[on]{children}", joined by " | ".
struct LayoutNode {
  // 0 is the id of the root, which parse_layout and find_id both skip.
  gint32 id = 0;
  std::string label;
  std::vector<LayoutNode> children;
};

// Walks the dbusmenu layout tuple (id, properties, boxed children) depth first, appending each
// entry's rendering as it goes; for example an enabled Alpha followed by a submenu More holding
// Gamma renders "Alpha[on] | More[on]{Gamma[on]}".
LayoutNode parse_layout(GVariant* layout, std::string& rendered) {
  LayoutNode node;
  g_autoptr(GVariant) properties = nullptr;
  g_autoptr(GVariant) children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &node.id, &properties, &children);
  const gchar* text = nullptr;
  // An entry without a label keeps an empty one.
  if (g_variant_lookup(properties, "label", "&s", &text)) node.label = text;
  const gchar* type = nullptr;
  const bool separator = g_variant_lookup(properties, "type", "&s", &type) && std::string(type) == "separator";
  gboolean enabled = TRUE;
  // An absent "enabled" property leaves `enabled` true, so the entry renders "[on]".
  g_variant_lookup(properties, "enabled", "b", &enabled);
  const gchar* display = nullptr;
  // The root is always shown as a submenu by the server; only the menu's own submenus count.
  const bool submenu = node.id != 0 && g_variant_lookup(properties, "children-display", "&s", &display) &&
                       std::string(display) == "submenu";
  // The root writes nothing of its own, so its children appear at the top level of the text.
  if (node.id != 0) rendered += separator ? "---" : node.label + (enabled ? "[on]" : "[off]");
  if (submenu) rendered += "{";
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  bool first = true;
  // Each child comes boxed in a variant (the layout's av); it is unboxed and the box released.
  while (GVariant* boxed = g_variant_iter_next_value(&iter)) {
    g_autoptr(GVariant) child = g_variant_get_variant(boxed);
    g_variant_unref(boxed);
    // The separator goes between siblings only, never before the first.
    if (!first) rendered += " | ";
    first = false;
    node.children.push_back(parse_layout(child, rendered));
  }
  if (submenu) rendered += "}";
  return node;
}

// Depth-first search skipping the root; with two entries of the same label the first in layout
// order wins, and nullopt means no match.
std::optional<gint32> find_id(const LayoutNode& node, const std::string& label) {
  if (node.id != 0 && node.label == label) return node.id;
  for (const auto& child : node.children) {
    if (auto found = find_id(child, label)) return found;
  }
  return std::nullopt;
}

menu::Entry item(const char* id, const char* text, bool enabled = true) {
  // Dereferences the result of make_item, so the text and id given must be ones it accepts.
  return *menu::make_item(id, text, enabled);
}

// Alpha, a separator, a disabled Beta, a submenu More holding Gamma and a standard Quit labelled
// "Quit it": the text MenuLayoutMirrorsTheModel expects.
menu::Menu sample_menu() {
  return *menu::make_menu({item("a", "Alpha"), *menu::make_separator(), item("b", "Beta", false),
                           *menu::make_submenu("More", true, {item("c", "Gamma")}),
                           *menu::make_standard(menu::StandardKind::Quit, "Quit it")});
}

// 32 by 32, every pixel distinct, pixel (3, 5) known.
const std::array<std::uint8_t, 32 * 32 * 4>& icon_bytes() {
  static const auto bytes = [] {
    std::array<std::uint8_t, 32 * 32 * 4> out{};
    // at * 7 is cut to a byte, so neighbouring bytes differ.
    for (std::size_t at = 0; at < out.size(); ++at) out[at] = static_cast<std::uint8_t>(at * 7);
    // (row 5 * width 32 + column 3) * 4 bytes = 652; its RGBA bytes 11 22 33 44 come back from
    // IconPixmap as 44 11 22 33.
    const std::size_t known = (5 * 32 + 3) * 4;
    out[known] = 0x11;
    out[known + 1] = 0x22;
    out[known + 2] = 0x33;
    out[known + 3] = 0x44;
    return out;
  }();
  return bytes;
}

class TrayTest : public testing::Test {
 protected:
  void SetUp() override {
    // Each TrayTest needs the private bus; without dbus-daemon the whole fixture is skipped.
    if (!PrivateBus::address()) GTEST_SKIP() << "no dbus-daemon to run a private session bus";
    m_watcher = std::make_unique<TestWatcher>(*PrivateBus::address());
    ASSERT_NE(m_watcher->connection(), nullptr);
  }

  // Unsubscribes first, then drops the item and waits until its name is gone so the next test does
  // not see it, then stops the watcher.
  void TearDown() override {
    for (guint subscription : m_subscriptions) g_dbus_connection_signal_unsubscribe(host(), subscription);
    if (m_item) {
      const std::string name = m_item->bus_name();
      m_item.reset();
      pump_until([&] { return !name_has_owner(host(), name); });
    }
    m_watcher.reset();
  }

  // The callbacks capture `this`; m_on_menu_event lets a test act from inside the click handler.
  shell::TrayIconDefinition definition() {
    shell::TrayIconDefinition out;
    out.id = "test-tray";
    out.icon = shell::Image{icon_bytes(), 32, 32};
    out.tooltip = "Tooltip text";
    out.menu = sample_menu();
    out.menu_on_left_click = false;
    out.on_menu_event = [this](shell::App&, const menu::MenuEvent& event) {
      m_menu_events.push_back(event.id);
      if (m_on_menu_event) m_on_menu_event(event.id);
    };
    out.on_icon_event = [this](shell::App&, const shell::TrayIconEvent& event) { m_icon_events.push_back(event); };
    return out;
  }

  // The callback passed as the third argument records the app-level menu events apart from the
  // definition's on_menu_event; create waits until the item is shown and the host sees its name.
  void create(shell::TrayIconDefinition def) {
    auto created = StatusNotifierItem::create(
        m_app, std::move(def), [this](shell::App&, const menu::MenuEvent& event) { m_app_events.push_back(event.id); });
    ASSERT_TRUE(created.ok()) << created.error().message;
    m_item = std::move(*created);
    ASSERT_TRUE(pump_until([&] { return m_item->shown() && name_has_owner(host(), m_item->bus_name()); }));
  }

  GDBusConnection* host() const { return m_watcher->connection(); }

  // A Properties.Get from the host's side; the reply's (v) is unboxed, and a failed call gives
  // null.
  VariantPtr item_property(const char* name) {
    VariantPtr reply = call(host(), m_item->bus_name(), StatusNotifierItem::object_path,
                            "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kItemInterface, name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    return VariantPtr(value);
  }

  std::string string_property(const char* name) {
    VariantPtr value = item_property(name);
    // "<missing>" makes a failed read show up as a mismatch in the comparison instead of a crash.
    return value ? g_variant_get_string(value.get(), nullptr) : "<missing>";
  }

  // The StatusNotifierItem ToolTip is a struct whose child 2 is the title text.
  std::string tooltip_text() {
    VariantPtr value = item_property("ToolTip");
    if (!value) return "<missing>";
    const gchar* title = nullptr;
    g_variant_get_child(value.get(), 2, "&s", &title);
    return title;
  }

  // Found as a host finds it, through the item's Menu property.
  std::string menu_path() { return string_property("Menu"); }

  // GetLayout with parent 0, depth -1 for the whole tree and no property filter; the reply is
  // (revision, layout), so child 1 is the layout.
  std::string menu_layout(LayoutNode* root = nullptr) {
    std::string error;
    VariantPtr reply =
        call(host(), m_item->bus_name(), menu_path().c_str(), kMenuInterface, "GetLayout",
             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), &error);
    // The error text is folded into the returned string so a failing comparison shows it.
    if (!reply) return "<no layout: " + error + ">";
    g_autoptr(GVariant) layout = g_variant_get_child_value(reply.get(), 1);
    std::string rendered;
    LayoutNode parsed = parse_layout(layout, rendered);
    if (root) *root = parsed;
    return rendered;
  }

  // Sends a dbusmenu Event with "clicked", an int32 0 value and timestamp 0; the empty string
  // means the call was answered without error.
  std::string click_menu(gint32 id) {
    std::string error;
    call(host(), m_item->bus_name(), menu_path().c_str(), kMenuInterface, "Event",
         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), &error);
    return error;
  }

  // Records the signals of the item and of its menu that reach the host.
  void listen(const char* path, const char* interface) {
    // No sender filter, so signals of any sender on that path and interface are recorded.
    m_subscriptions.push_back(g_dbus_connection_signal_subscribe(
        host(), nullptr, interface, nullptr, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* parameters,
           gpointer data) {
          // GDBus only lends the parameters to the callback, so a reference is taken before
          // storing them.
          static_cast<TrayTest*>(data)->m_signals.emplace_back(signal, VariantPtr(g_variant_ref(parameters)));
        },
        this, nullptr));
    // The bus has taken the match rule once a later call on the same connection is answered.
    name_has_owner(host(), "org.freedesktop.DBus");
  }

  int signal_count(const std::string& name) const {
    int count = 0;
    for (const auto& [signal, parameters] : m_signals) count += signal == name;
    return count;
  }

  fake::App m_app;
  std::unique_ptr<TestWatcher> m_watcher;
  std::unique_ptr<StatusNotifierItem> m_item;
  std::vector<std::string> m_menu_events;
  std::vector<std::string> m_app_events;
  std::vector<shell::TrayIconEvent> m_icon_events;
  std::function<void(const std::string&)> m_on_menu_event;
  std::vector<guint> m_subscriptions;
  // Signal names with their parameters, in arrival order, as signal_count and the tests read them.
  std::vector<std::pair<std::string, VariantPtr>> m_signals;
};

TEST_F(TrayTest, RegistersOnceNameAndWatcherAreThere) {
  m_watcher->start();
  create(definition());
  ASSERT_TRUE(pump_until([&] { return !m_watcher->registrations.empty(); }));
  EXPECT_EQ(m_watcher->registrations, std::vector<std::string>{m_item->bus_name()});
  // The item's bus name has the form org.kde.StatusNotifierItem-<pid>-<number>.
  const std::regex form("org\\.kde\\.StatusNotifierItem-" + std::to_string(getpid()) + "-[0-9]+");
  EXPECT_TRUE(std::regex_match(m_item->bus_name(), form)) << m_item->bus_name();
}

TEST_F(TrayTest, WatcherThatAppearsLaterStillGetsTheRegistration) {
  create(definition());
  // No watcher owns its name yet, so nothing has been registered.
  EXPECT_TRUE(m_watcher->registrations.empty());
  m_watcher->start();
  // The registration arriving after start shows the tray acts when the watcher's name appears.
  ASSERT_TRUE(pump_until([&] { return m_watcher->registrations.size() == 1; }));
  // A restarted watcher has forgotten the item: it is told again.
  m_watcher->stop();
  m_watcher->start();
  ASSERT_TRUE(pump_until([&] { return m_watcher->registrations.size() == 2; }));
  // The same bus name twice: once per watcher that appeared.
  EXPECT_EQ(m_watcher->registrations, (std::vector<std::string>{m_item->bus_name(), m_item->bus_name()}));
}

TEST_F(TrayTest, PropertiesShowTheDefinition) {
  create(definition());
  EXPECT_EQ(string_property("Id"), "test-tray");
  EXPECT_EQ(string_property("Category"), "ApplicationStatus");
  EXPECT_EQ(string_property("Status"), "Active");
  EXPECT_EQ(tooltip_text(), "Tooltip text");
  // Before any set_title the label reads as empty.
  EXPECT_EQ(string_property("XAyatanaLabel"), "");
  EXPECT_EQ(menu_path(), m_item->menu_object_path());
  VariantPtr is_menu = item_property("ItemIsMenu");
  ASSERT_TRUE(is_menu);
  EXPECT_FALSE(g_variant_get_boolean(is_menu.get()));

  VariantPtr pixmaps = item_property("IconPixmap");
  ASSERT_TRUE(pixmaps);
  ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);
  gint32 width = 0;
  gint32 height = 0;
  g_autoptr(GVariant) bytes = nullptr;
  g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &width, &height, &bytes);
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 32);
  gsize length = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &length, 1));
  ASSERT_EQ(length, 32u * 32u * 4u);
  // The same offset, 652, as in icon_bytes; alpha 0x44 moves to the front in ARGB order.
  const std::size_t known = (5 * 32 + 3) * 4;
  EXPECT_EQ((std::array<int, 4>{data[known], data[known + 1], data[known + 2], data[known + 3]}),
            (std::array<int, 4>{0x44, 0x11, 0x22, 0x33}));
}

TEST_F(TrayTest, LeftClickMenuChoiceIsToldToTheHost) {
  auto def = definition();
  def.menu_on_left_click = true;
  create(std::move(def));
  VariantPtr is_menu = item_property("ItemIsMenu");
  ASSERT_TRUE(is_menu);
  EXPECT_TRUE(g_variant_get_boolean(is_menu.get()));
}

TEST_F(TrayTest, TitleAndTooltipChangesAreSignalled) {
  create(definition());
  listen(StatusNotifierItem::object_path, kItemInterface);

  ASSERT_TRUE(m_item->set_title("00:12:34").ok());
  // One set_title emits both XAyatanaNewLabel and NewTitle.
  ASSERT_TRUE(pump_until([&] { return signal_count("XAyatanaNewLabel") == 1 && signal_count("NewTitle") == 1; }));
  const gchar* label = nullptr;
  const gchar* guide = nullptr;
  for (const auto& [signal, parameters] : m_signals) {
    // Keeps the arguments of the last XAyatanaNewLabel seen.
    if (signal == "XAyatanaNewLabel") g_variant_get(parameters.get(), "(&s&s)", &label, &guide);
  }
  EXPECT_STREQ(label, "00:12:34");
  EXPECT_STREQ(guide, "");
  EXPECT_EQ(string_property("XAyatanaLabel"), "00:12:34");
  EXPECT_EQ(string_property("Title"), "00:12:34");

  // An empty title is accepted and clears the label.
  ASSERT_TRUE(m_item->set_title("").ok());
  ASSERT_TRUE(pump_until([&] { return signal_count("XAyatanaNewLabel") == 2; }));
  EXPECT_EQ(string_property("XAyatanaLabel"), "");

  ASSERT_TRUE(m_item->set_tooltip("Busy").ok());
  ASSERT_TRUE(pump_until([&] { return signal_count("NewToolTip") == 1; }));
  EXPECT_EQ(tooltip_text(), "Busy");

  // Text that is not UTF-8 is refused and the shown text stays.
  EXPECT_FALSE(m_item->set_title("bad \xff text").ok());
  EXPECT_FALSE(m_item->set_tooltip("bad \xc3").ok());
  // Still empty from the set_title("") above, not the refused text.
  EXPECT_EQ(string_property("XAyatanaLabel"), "");
  EXPECT_EQ(tooltip_text(), "Busy");
}

// `text` is what the page sets and `carried` what the host reads back.
struct BusTextCase {
  const char* name;
  std::string text;
  std::string carried;
};

class TrayBusText : public TrayTest, public ::testing::WithParamInterface<BusTextCase> {};

// What the host reads: without NULs, which the bus cannot carry, and cut far below the bus's
// message limit, at a character boundary.
TEST_P(TrayBusText, TitleTooltipAndLabelReachTheHostBounded) {
  auto def = definition();
  // make_item sees only the C text, which stops at the first NUL; the next line puts the whole
  // text back.
  def.menu = *menu::make_menu({item("t", GetParam().text.c_str()), item("n", "Next")});
  // make_item takes a C text here; the NUL case builds its entry whole.
  def.menu.entries[0].text = GetParam().text;
  create(std::move(def));
  ASSERT_TRUE(m_item->set_title(GetParam().text).ok());
  ASSERT_TRUE(m_item->set_tooltip(GetParam().text).ok());
  // Comparing with == inside EXPECT_TRUE keeps a failure from printing texts of up to 48 MiB.
  EXPECT_TRUE(string_property("XAyatanaLabel") == GetParam().carried);
  EXPECT_TRUE(tooltip_text() == GetParam().carried);
  EXPECT_TRUE(menu_layout() == GetParam().carried + "[on] | Next[on]") << "the label, and the entry after it";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TrayBusText,
    ::testing::Values(BusTextCase{"Nul", std::string("Kund\0AB\0", 8), "KundAB"},
                      BusTextCase{"AtTheBound", std::string(4096, 'x'), std::string(4096, 'x')},
                      BusTextCase{"FortyEightMiB", std::string(48u << 20, 'x'), std::string(4096, 'x')},
                      // "å" is two bytes: 4096 bytes end between characters, so one byte less is kept.
                      BusTextCase{"CutAtACharacter", "x" + [] {
                                    // "x" plus 3000 two-byte characters is 6001 bytes; 4096 bytes
                                    // would end halfway through the 2048th, so "x" plus 2047 of
                                    // them, 4095 bytes, is kept.
                                    std::string text;
                                    for (int i = 0; i < 3000; ++i) text += "å";
                                    return text;
                                  }(), "x" + [] {
                                    std::string text;
                                    for (int i = 0; i < 2047; ++i) text += "å";
                                    return text;
                                  }()}),
    [](const auto& info) { return std::string(info.param.name); });

// Eighty labels of 1 MiB: each is cut, so the host reads the whole menu.
TEST_F(TrayTest, EightyLabelsOfAMebibyteReachTheHostCut) {
  create(definition());
  std::vector<menu::Entry> entries;
  // Eighty entries p0 to p79, each a MiB of one letter cycling a to z; uncut they would be 80 MiB,
  // cut they are 80 labels of 4096 bytes.
  for (int i = 0; i < 80; ++i) {
    menu::Entry entry = item(("p" + std::to_string(i)).c_str(), "");
    entry.text = std::string(1u << 20, 'a' + i % 26);
    entries.push_back(std::move(entry));
  }
  ASSERT_TRUE(m_item->set_menu(*menu::make_menu(std::move(entries))).ok());
  LayoutNode root;
  menu_layout(&root);
  ASSERT_EQ(root.children.size(), 80u);
  // Every label is cut to the same 4096 bytes.
  for (const auto& child : root.children) EXPECT_EQ(child.label.size(), 4096u);
}

// An entry whose text the bus cannot carry is left out; the entries after it still come.
TEST_F(TrayTest, AnEntryTheBusCannotCarryIsLeftOut) {
  create(definition());
  // "bad \xff label" is not UTF-8 and "sub \xc3" ends inside a character; the submenu goes with
  // its child Gamma, and Delta still follows.
  ASSERT_TRUE(m_item->set_menu(*menu::make_menu({item("a", "Alpha"), item("b", "bad \xff label"),
                                                 *menu::make_submenu("sub \xc3", true, {item("c", "Gamma")}),
                                                 item("d", "Delta")}))
                  .ok());
  EXPECT_EQ(menu_layout(), "Alpha[on] | Delta[on]");
}

TEST_F(TrayTest, MenuLayoutMirrorsTheModel) {
  create(definition());
  EXPECT_EQ(menu_layout(), "Alpha[on] | --- | Beta[off] | More[on]{Gamma[on]} | Quit it[on]");
}

TEST_F(TrayTest, UnderscoresAreNotReadAsAccessKeys) {
  auto def = definition();
  def.menu = *menu::make_menu({item("p", "Kund_AB"), *menu::make_submenu("__x_", true, {item("q", "_")})});
  create(std::move(def));
  // Each underscore is doubled: "Kund_AB" becomes "Kund__AB", "__x_" becomes "____x__" and "_"
  // becomes "__".
  EXPECT_EQ(menu_layout(), "Kund__AB[on] | ____x__[on]{__[on]}");
}

TEST_F(TrayTest, ClickedReachesTheHandlersOnlyForEnabledItems) {
  create(definition());
  LayoutNode root;
  menu_layout(&root);
  // Beta is disabled and Quit it is a standard entry; only Alpha's and Gamma's ids reach the
  // recorded events.
  for (const char* label : {"Beta", "Quit it", "Alpha", "Gamma"}) {
    const auto id = find_id(root, label);
    ASSERT_TRUE(id) << label;
    EXPECT_EQ(click_menu(*id), "") << label;
  }
  ASSERT_TRUE(pump_until([&] { return m_menu_events.size() >= 2; }));
  // The clicks are handled in order, so nothing of the disabled item can still be on its way.
  EXPECT_EQ(m_menu_events, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(m_app_events, (std::vector<std::string>{"a", "c"}));
  // Menu clicks give no icon events.
  EXPECT_TRUE(m_icon_events.empty());
}

TEST_F(TrayTest, SetMenuReplacesTheLayoutWhole) {
  create(definition());
  LayoutNode old_root;
  menu_layout(&old_root);
  const auto alpha = find_id(old_root, "Alpha");
  const auto gamma = find_id(old_root, "Gamma");
  ASSERT_TRUE(alpha && gamma);
  // Listening starts after the old layout is read, so only the replacement's LayoutUpdated is
  // counted.
  listen(menu_path().c_str(), kMenuInterface);

  // Replaced from inside the click, as a handler that rebuilds the menu does.
  m_on_menu_event = [this](const std::string&) {
    // set_menu is called while the click on Alpha is still being handled.
    auto replaced = m_item->set_menu(*menu::make_menu({item("x", "Xray"), *menu::make_separator()}));
    EXPECT_TRUE(replaced.ok());
    m_on_menu_event = nullptr;
  };
  EXPECT_EQ(click_menu(*alpha), "");
  ASSERT_TRUE(pump_until([&] { return signal_count("LayoutUpdated") >= 1; }));
  LayoutNode root;
  EXPECT_EQ(menu_layout(&root), "Xray[on] | ---");
  // The replacement is announced by one LayoutUpdated only.
  EXPECT_EQ(signal_count("LayoutUpdated"), 1);

  // A menu larger than the bus may carry in one answer is refused and the shown one stays.
  std::vector<menu::Entry> many(600, item("y", std::string(4096, 'y').c_str()));
  // Six hundred labels of 4096 bytes each.
  auto refused = m_item->set_menu(*menu::make_menu(std::move(many)));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "the tray menu is larger than the session bus may carry in one answer (4 MiB)");
  // The shown menu is still the one set from the click handler.
  EXPECT_EQ(menu_layout(), "Xray[on] | ---");

  // Items of the old menu are gone; the new ones answer.
  click_menu(*gamma);
  // Xray's id is read from the layout fetched after the replacement.
  const auto xray = find_id(root, "Xray");
  ASSERT_TRUE(xray);
  EXPECT_EQ(click_menu(*xray), "");
  ASSERT_TRUE(pump_until([&] { return m_menu_events.size() >= 2; }));
  EXPECT_EQ(m_menu_events, (std::vector<std::string>{"a", "x"}));
}

// "name0", "name1"...; with `bytes`, each name that long.
GVariant* names(std::size_t count, bool repeat_one = false, std::size_t bytes = 0) {
  // For example names(2, false, 4096) gives "name0" and "name1", each padded with 'n' to 4096
  // bytes.
  std::vector<std::string> texts;
  for (std::size_t at = 0; at < count; ++at) {
    // With repeat_one the second name is "name0" again, a duplicate.
    std::string text = repeat_one && at == 1 ? "name0" : "name" + std::to_string(at);
    // A `bytes` shorter than the name leaves the name as it is.
    if (bytes > text.size()) text += std::string(bytes - text.size(), 'n');
    texts.push_back(std::move(text));
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const auto& text : texts) g_variant_builder_add(&builder, "s", text.c_str());
  return g_variant_builder_end(&builder);
}

GVariant* ids(std::size_t count, bool repeat_one = false) {
  std::vector<gint32> values;
  // With repeat_one the second id is 0, the same as the first.
  for (std::size_t at = 0; at < count; ++at) values.push_back(repeat_one && at == 1 ? 0 : static_cast<gint32>(at));
  return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, values.data(), values.size(), sizeof(gint32));
}

// Each event with an int32 0, as hosts send it, or with a text of `value_bytes`.
GVariant* events(std::size_t count, std::size_t value_bytes = 0) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(isvu)"));
  const std::string text(value_bytes, 'v');
  for (std::size_t at = 0; at < count; ++at) {
    // A text value only when value_bytes is not zero; otherwise the int32 0 that hosts send.
    GVariant* value = value_bytes ? g_variant_new_string(text.c_str()) : g_variant_new_int32(0);
    g_variant_builder_add(&builder, "(isvu)", 0, "hovered", value, 0u);
  }
  return g_variant_builder_end(&builder);
}

struct MenuCallCase {
  const char* name;
  const char* method;
  // Built anew for each call because the floating GVariant is consumed by the call.
  std::function<GVariant*()> parameters;
  bool refused;
};

// A peer's call that asks for more than any host does is answered with an error before the menu
// server builds its answer, which would pass the bus's limit; the tray stays on the bus, and
// what a host does send is answered.
TEST_F(TrayTest, MenuCallsBeyondWhatAHostSendsAreRefusedAndTheTrayStays) {
  // The watcher is started so the final check can show a single registration: the tray never had
  // to register again.
  m_watcher->start();
  create(definition());
  // The bounds seen here: 64 names pass, 65 do not; 16384 ids or events pass, 16385 do not; a
  // repeated name or id is refused except in AboutToShowGroup; names of 4 KiB, an Event value of 1
  // KiB and a 1 MiB id text are refused, names of 60 bytes pass.
  const std::vector<MenuCallCase> cases = {
      {"GetLayout, 200000 names", "GetLayout", [] { return g_variant_new("(ii@as)", 0, -1, names(200000)); }, true},
      {"GetLayout, 65 names", "GetLayout", [] { return g_variant_new("(ii@as)", 0, -1, names(65)); }, true},
      {"GetLayout, a name twice", "GetLayout", [] { return g_variant_new("(ii@as)", 0, -1, names(3, true)); }, true},
      {"GetLayout, 64 names", "GetLayout", [] { return g_variant_new("(ii@as)", 0, -1, names(64)); }, false},
      {"GetGroupProperties, 16385 ids", "GetGroupProperties",
       [] { return g_variant_new("(@ai@as)", ids(16385), names(0)); }, true},
      {"GetGroupProperties, an id twice", "GetGroupProperties",
       [] { return g_variant_new("(@ai@as)", ids(3, true), names(0)); }, true},
      {"GetGroupProperties, 65 names", "GetGroupProperties", [] { return g_variant_new("(@ai@as)", ids(1), names(65)); },
       true},
      {"GetGroupProperties, 16384 ids and 64 names", "GetGroupProperties",
       [] { return g_variant_new("(@ai@as)", ids(16384), names(64)); }, false},
      {"EventGroup, 16385 events", "EventGroup", [] { return g_variant_new("(@a(isvu))", events(16385)); }, true},
      {"EventGroup, 3 events", "EventGroup", [] { return g_variant_new("(@a(isvu))", events(3)); }, false},
      {"AboutToShowGroup, 16385 ids", "AboutToShowGroup", [] { return g_variant_new("(@ai)", ids(16385)); }, true},
      {"AboutToShowGroup, an id twice", "AboutToShowGroup", [] { return g_variant_new("(@ai)", ids(2, true)); }, false},
      // By size: each of these takes more of the main loop than a host's whole menu.
      {"GetLayout, 64 names of 128 KiB", "GetLayout",
       [] { return g_variant_new("(ii@as)", 0, -1, names(64, false, 128u << 10)); }, true},
      {"GetLayout, 2 names of 4 KiB", "GetLayout", [] { return g_variant_new("(ii@as)", 0, -1, names(2, false, 4096)); },
       true},
      {"GetLayout, 64 names of 60 bytes", "GetLayout",
       [] { return g_variant_new("(ii@as)", 0, -1, names(64, false, 60)); }, false},
      {"GetGroupProperties, 16384 ids and 64 names of 60 bytes", "GetGroupProperties",
       [] { return g_variant_new("(@ai@as)", ids(16384), names(64, false, 60)); }, false},
      {"GetGroupProperties, 2 names of 4 KiB", "GetGroupProperties",
       [] { return g_variant_new("(@ai@as)", ids(1), names(2, false, 4096)); }, true},
      {"EventGroup, 16384 events", "EventGroup", [] { return g_variant_new("(@a(isvu))", events(16384)); }, false},
      {"EventGroup, an event of 2 MiB", "EventGroup", [] { return g_variant_new("(@a(isvu))", events(1, 2u << 20)); },
       true},
      {"Event, a value of 1 KiB", "Event",
       [] { return g_variant_new("(isvu)", 0, "clicked", g_variant_new_string(std::string(1024, 'v').c_str()), 0u); },
       true},
      {"Event, as hosts send it", "Event", [] { return g_variant_new("(isvu)", 0, "opened", g_variant_new_int32(0), 0u); },
       false},
      {"AboutToShow, 1 MiB in place of its id", "AboutToShow",
       [] { return g_variant_new("(s)", std::string(1u << 20, 'i').c_str()); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    VariantPtr reply = call(host(), m_item->bus_name(), menu_path().c_str(), kMenuInterface, c.method, c.parameters(),
                            &error);
    if (c.refused) {
      EXPECT_FALSE(reply);
      // The refusal is a D-Bus error whose name contains LimitsExceeded.
      EXPECT_NE(error.find("LimitsExceeded"), std::string::npos) << error;
    } else {
      EXPECT_TRUE(reply) << error;
    }
  }
  // The tray's shared session connection is still open after the refused calls.
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  EXPECT_FALSE(g_dbus_connection_is_closed(bus));
  EXPECT_TRUE(name_has_owner(host(), m_item->bus_name()));
  EXPECT_EQ(menu_layout(), "Alpha[on] | --- | Beta[off] | More[on]{Gamma[on]} | Quit it[on]");
  EXPECT_EQ(m_watcher->registrations, std::vector<std::string>{m_item->bus_name()});
}

// Menu calls sent at once, without waiting, from a connection of their own. The replies are
// counted as they arrive, on the bus's worker thread, so that what the tray's filter answers from
// there is seen while the tray's main loop, where the menu's server answers, does not turn.
class Peer {
 public:
  // The peer's own connection, so the tray sees a separate sender.
  Peer() {
    m_connection.reset(g_dbus_connection_new_for_address_sync(
        PrivateBus::address()->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    // The filter holds its own heap copy of the shared_ptr, freed by the destroy notify once the
    // filter is removed, so Replies lives as long as the filter can still be called.
    m_filter = g_dbus_connection_add_filter(m_connection.get(), filter_cb, new std::shared_ptr<Replies>(m_replies),
                                            [](gpointer data) { delete static_cast<std::shared_ptr<Replies>*>(data); });
  }
  // The filter goes before the connection is closed.
  ~Peer() {
    g_dbus_connection_remove_filter(m_connection.get(), m_filter);
    close();
  }

  // Sends without waiting; any reply is seen only by filter_cb, and NO_REPLY_EXPECTED can be
  // passed in `flags`.
  void send(const std::string& destination, const std::string& path, const char* method, GVariant* parameters,
            GDBusMessageFlags flags = G_DBUS_MESSAGE_FLAGS_NONE) {
    shell::GObjectPtr<GDBusMessage> message(
        g_dbus_message_new_method_call(destination.c_str(), path.c_str(), kMenuInterface, method));
    g_dbus_message_set_body(message.get(), parameters);
    g_dbus_message_set_flags(message.get(), flags);
    g_dbus_connection_send_message(m_connection.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  }

  // Under the lock, as filter_cb writes from the bus's worker thread.
  std::size_t answers() const {
    std::lock_guard guard(m_replies->lock);
    return m_replies->answers.size();
  }
  // at() throws when no answer has come at that index; the caller gets its own reference.
  VariantPtr answer(std::size_t at) const {
    std::lock_guard guard(m_replies->lock);
    return VariantPtr(g_variant_ref(m_replies->answers.at(at).get()));
  }
  std::vector<std::string> errors() const {
    std::lock_guard guard(m_replies->lock);
    return m_replies->errors;
  }
  // Every reply seen, answers and errors together.
  std::size_t replies() const { return answers() + errors().size(); }

  void close() {
    if (!g_dbus_connection_is_closed(m_connection.get())) g_dbus_connection_close_sync(m_connection.get(), nullptr, nullptr);
  }

 private:
  struct Replies {
    std::mutex lock;
    std::vector<VariantPtr> answers;
    std::vector<std::string> errors;
  };

  // Runs on GDBus's worker thread for each message; outgoing ones pass untouched, incoming returns
  // and errors are recorded, and each message is handed back so normal dispatch goes on.
  static GDBusMessage* filter_cb(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming) return message;
    auto& replies = **static_cast<std::shared_ptr<Replies>*>(data);
    std::lock_guard guard(replies.lock);
    const auto type = g_dbus_message_get_message_type(message);
    if (type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN) {
      GVariant* body = g_dbus_message_get_body(message);
      // A return without a body is stored as "()" so each stored answer is a real value.
      replies.answers.emplace_back(body ? g_variant_ref(body) : g_variant_ref_sink(g_variant_new("()")));
    }
    if (type == G_DBUS_MESSAGE_TYPE_ERROR) replies.errors.emplace_back(g_dbus_message_get_error_name(message));
    return message;
  }

  shell::GObjectPtr<GDBusConnection> m_connection;
  // Shared with the filter's copy so the replies outlive this object if the filter is still
  // running.
  std::shared_ptr<Replies> m_replies = std::make_shared<Replies>();
  guint m_filter = 0;
};

// Waits without turning the tray's main loop.
bool wait_on_worker(const std::function<bool()>& done) {
  // Sleeps 1 ms between checks without iterating the main context, so whatever arrives came from
  // another thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_usleep(1000);
  return done();
}

// AboutToShow for the root id 0.
GVariant* about_to_show() { return g_variant_new("(i)", 0); }

constexpr std::size_t kWaitBound = shell::detail::kMaxMenuCallsWaitingPerSender;

// A peer that sends more calls than a host, without waiting: past the bound, each is refused at
// once, from the bus's thread, while the main loop has answered none; other senders are not held
// up; and once the answers have gone out the sender may call again.
TEST_F(TrayTest, MenuCallsWaitingPerSenderAreBoundedAndCountedAsTheyAreAnswered) {
  create(definition());
  const std::string path = menu_path();
  Peer flood;
  // kWaitBound + 4 calls with no main-loop iteration: the first kWaitBound wait for the main loop
  // and the last 4 are refused from the worker thread.
  for (std::size_t at = 0; at < kWaitBound + 4; ++at) flood.send(m_item->bus_name(), path, "AboutToShow", about_to_show());
  ASSERT_TRUE(wait_on_worker([&] { return flood.errors().size() == 4; }));
  EXPECT_EQ(flood.errors(), std::vector<std::string>(4, "org.freedesktop.DBus.Error.LimitsExceeded"));
  EXPECT_EQ(flood.answers(), 0u);
  // Exactly the bound is counted as waiting.
  EXPECT_EQ(m_item->menu_calls_waiting(), kWaitBound);

  // The host's connection is another sender and is answered, even with this sender at its bound;
  // the call also turns the main loop.
  EXPECT_EQ(menu_layout(), "Alpha[on] | --- | Beta[off] | More[on]{Gamma[on]} | Quit it[on]") << "another sender";
  // Once the main loop turns, all waiting calls are answered and the count returns to zero.
  ASSERT_TRUE(pump_until([&] { return flood.answers() == kWaitBound && m_item->menu_calls_waiting() == 0; }));

  // A second batch of exactly the bound is all answered, and no new errors come.
  for (std::size_t at = 0; at < kWaitBound; ++at) flood.send(m_item->bus_name(), path, "AboutToShow", about_to_show());
  ASSERT_TRUE(pump_until([&] { return flood.answers() == 2 * kWaitBound; }));
  EXPECT_EQ(flood.errors().size(), 4u);
}

// A sender that goes with its calls unanswered: the answers still go out, to nobody, and its
// count goes with them.
TEST_F(TrayTest, ASenderThatVanishesLeavesNoWaitingCalls) {
  create(definition());
  const std::string path = menu_path();
  {
    // The peer's connection closes at the end of this block while its calls still wait.
    Peer gone;
    for (std::size_t at = 0; at < kWaitBound; ++at) gone.send(m_item->bus_name(), path, "AboutToShow", about_to_show());
    // The count rises without the main loop turning.
    ASSERT_TRUE(wait_on_worker([&] { return m_item->menu_calls_waiting() == kWaitBound; }));
  }
  // Answered into the void once the main loop turns, and the count drops to zero all the same.
  ASSERT_TRUE(pump_until([&] { return m_item->menu_calls_waiting() == 0; }));
  EXPECT_EQ(menu_layout(), "Alpha[on] | --- | Beta[off] | More[on]{Gamma[on]} | Quit it[on]");
}

// A click sent as a notice, wanting no answer, still clicks, and is not left waiting for one; a
// question sent so is dropped before the server.
TEST_F(TrayTest, AMenuCallWithoutAnAnswerClicksButAsksNothing) {
  create(definition());
  LayoutNode root;
  menu_layout(&root);
  const auto alpha = find_id(root, "Alpha");
  ASSERT_TRUE(alpha);
  Peer peer;
  // Twenty GetLayout calls wanting no answer are dropped before the menu server and never counted
  // as waiting.
  for (int i = 0; i < 20; ++i)
    peer.send(m_item->bus_name(), menu_path(), "GetLayout", g_variant_new("(ii@as)", 0, -1, names(0)),
              G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
  peer.send(m_item->bus_name(), menu_path(), "Event", g_variant_new("(isvu)", *alpha, "clicked", g_variant_new_int32(0), 0u),
            G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
  // Calls are taken in order: once this one is answered, the ones before it were seen.
  peer.send(m_item->bus_name(), menu_path(), "AboutToShow", about_to_show());
  // Waits for the one AboutToShow answer and the click on Alpha.
  ASSERT_TRUE(pump_until([&] { return peer.answers() == 1 && !m_menu_events.empty(); }));
  EXPECT_EQ(m_menu_events, std::vector<std::string>{"a"});
  // One reply in all: none for the GetLayouts or for the Event.
  EXPECT_EQ(peer.replies(), 1u);
  EXPECT_EQ(m_item->menu_calls_waiting(), 0u);
}

// libdbusmenu's own answer to a question, kept until the menu changes: asked again, it comes from
// the bus's thread while the main loop does not turn, the same in every byte; each question its
// own (the answers of different questions differ); and a changed menu is answered anew, with the
// revision its LayoutUpdated told.
TEST_F(TrayTest, AQuestionAskedAgainGetsTheServersOwnAnswerUntilTheMenuChanges) {
  create(definition());
  LayoutNode root;
  menu_layout(&root);
  const auto alpha = find_id(root, "Alpha");
  const auto more = find_id(root, "More");
  const auto gamma = find_id(root, "Gamma");
  ASSERT_TRUE(alpha && more && gamma);
  // Property names a client asks for; the questions below take the first 6, 2 or 3 of them.
  const std::vector<const char*> client_names = {"type", "label", "visible", "enabled", "children-display", "accessible-desc"};
  // Seven questions: the whole layout, with a filter, depth 0, More's children one level deep,
  // Alpha's subtree, no ids and two ids.
  const std::vector<std::pair<const char*, std::function<GVariant*()>>> questions = {
      {"GetLayout", [] { return g_variant_new("(ii@as)", 0, -1, names(0)); }},
      {"GetLayout", [&] { return g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(client_names.data(), 6)); }},
      {"GetLayout", [] { return g_variant_new("(ii@as)", 0, 0, names(0)); }},
      {"GetLayout", [&] { return g_variant_new("(ii@as)", *more, 1, g_variant_new_strv(client_names.data(), 2)); }},
      {"GetLayout", [&] { return g_variant_new("(ii@as)", *alpha, -1, names(0)); }},
      {"GetGroupProperties", [&] { return g_variant_new("(@ai@as)", ids(0), names(0)); }},
      {"GetGroupProperties",
       [&] {
         const gint32 both[] = {*alpha, *gamma};
         return g_variant_new("(@ai@as)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, both, 2, sizeof(gint32)),
                              g_variant_new_strv(client_names.data(), 3));
       }},
  };
  std::set<std::string> distinct;
  for (const auto& [method, parameters] : questions) {
    // `asked` is built only to print the question in the trace; ref_sink takes its floating
    // reference.
    const VariantPtr asked(g_variant_ref_sink(parameters()));
    SCOPED_TRACE(std::string(method) + shell::GPtr<gchar>(g_variant_print(asked.get(), FALSE)).get());
    std::string error;
    // The first answer comes through the main loop; parameters() builds a fresh value because each
    // call consumes its own.
    VariantPtr first = call(host(), m_item->bus_name(), menu_path().c_str(), kMenuInterface, method, parameters(), &error);
    ASSERT_TRUE(first) << error;
    Peer again;
    again.send(m_item->bus_name(), menu_path(), method, parameters());
    // The second answer arrives while only the worker thread runs.
    ASSERT_TRUE(wait_on_worker([&] { return again.answers() == 1; })) << "answered again only by the main loop";
    // Equal in value to the main loop's answer.
    EXPECT_TRUE(g_variant_equal(again.answer(0).get(), first.get()));
    distinct.insert(shell::GPtr<gchar>(g_variant_print(first.get(), FALSE)).get());
  }
  // Seven different printed answers: no question got another's answer.
  EXPECT_EQ(distinct.size(), questions.size());

  listen(menu_path().c_str(), kMenuInterface);
  ASSERT_TRUE(m_item->set_menu(*menu::make_menu({item("n", "New")})).ok());
  EXPECT_EQ(menu_layout(), "New[on]");
  ASSERT_TRUE(pump_until([&] { return signal_count("LayoutUpdated") >= 1; }));
  // The revision carried by the last LayoutUpdated seen.
  guint32 told = 0;
  for (const auto& [signal, parameters] : m_signals)
    if (signal == "LayoutUpdated") g_variant_get_child(parameters.get(), 0, "u", &told);
  const auto whole = [] { return g_variant_new("(ii@as)", 0, -1, names(0)); };
  VariantPtr first = call(host(), m_item->bus_name(), menu_path().c_str(), kMenuInterface, "GetLayout", whole());
  ASSERT_TRUE(first);
  guint32 revision = 0;
  // Child 0 of GetLayout's reply is the layout's revision.
  g_variant_get_child(first.get(), 0, "u", &revision);
  EXPECT_EQ(revision, told);
  Peer again;
  // The same question again gets the new answer from the worker.
  again.send(m_item->bus_name(), menu_path(), "GetLayout", whole());
  ASSERT_TRUE(wait_on_worker([&] { return again.answers() == 1; }));
  EXPECT_TRUE(g_variant_equal(again.answer(0).get(), first.get()));
}

// Another program holds the name the item would take, and the one after it: the item takes the
// next free number and registers that.
TEST_F(TrayTest, ATakenNameGivesWayToTheNextNumber) {
  create(definition());
  const std::string first = m_item->bus_name();
  m_item.reset();
  ASSERT_TRUE(pump_until([&] { return !name_has_owner(host(), first); }));
  // The number after the last '-'; name_for puts another number in its place, so with number 7 it
  // gives "...-<pid>-8" and "...-<pid>-9" for the two names taken below.
  const auto number = std::stoul(first.substr(first.rfind('-') + 1));
  const auto name_for = [&](unsigned long n) { return first.substr(0, first.rfind('-') + 1) + std::to_string(n); };
  std::vector<guint> taken;
  // The host takes the next two names, so the item must pass over both.
  for (unsigned long n : {number + 1, number + 2}) {
    bool acquired = false;
    taken.push_back(g_bus_own_name_on_connection(
        host(), name_for(n).c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; }, nullptr, &acquired,
        nullptr));
    ASSERT_TRUE(pump_until([&] { return acquired; }));
  }
  m_watcher->start();
  create(definition());
  // The third number after the first name, the first one free.
  EXPECT_EQ(m_item->bus_name(), name_for(number + 3));
  ASSERT_TRUE(pump_until([&] { return !m_watcher->registrations.empty(); }));
  EXPECT_EQ(m_watcher->registrations, std::vector<std::string>{name_for(number + 3)});
  // The names taken by the host are released before the fixture's teardown.
  for (guint owner : taken) g_bus_unown_name(owner);
}

TEST_F(TrayTest, IconCallsGiveReleasedClicks) {
  create(definition());
  struct Case {
    const char* method;
    shell::MouseButton button;
  };
  // Activate, SecondaryActivate and ContextMenu each give one released click of the left, middle
  // or right button at the x, y sent.
  const std::vector<Case> cases = {{"Activate", shell::MouseButton::Left},
                                   {"SecondaryActivate", shell::MouseButton::Middle},
                                   {"ContextMenu", shell::MouseButton::Right}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    m_icon_events.clear();
    // Scrolling is not a click: it goes first and must leave nothing behind.
    call(host(), m_item->bus_name(), StatusNotifierItem::object_path, kItemInterface, "Scroll",
         g_variant_new("(is)", 3, "vertical"));
    call(host(), m_item->bus_name(), StatusNotifierItem::object_path, kItemInterface, c.method,
         g_variant_new("(ii)", 10, 20));
    ASSERT_TRUE(pump_until([&] { return !m_icon_events.empty(); }));
    // Exactly one event, so the Scroll before it added none.
    ASSERT_EQ(m_icon_events.size(), 1u);
    const auto& event = m_icon_events.front();
    EXPECT_EQ(event.kind, shell::TrayIconEvent::Kind::Click);
    EXPECT_EQ(event.button, c.button);
    EXPECT_EQ(event.state, shell::ButtonState::Up);
    EXPECT_EQ(event.id, "test-tray");
    EXPECT_EQ(event.x, 10);
    EXPECT_EQ(event.y, 20);
  }
  // Icon calls give no menu events.
  EXPECT_TRUE(m_menu_events.empty());
}

TEST_F(TrayTest, RefusesAnIconWhoseBytesDoNotFitItsSize) {
  auto def = definition();
  // 32 by 31 needs 3968 bytes, and the 4096 given do not fit.
  def.icon.height = 31;
  auto created = StatusNotifierItem::create(m_app, std::move(def));
  ASSERT_FALSE(created.ok());
  EXPECT_NE(created.error().message.find("32x31"), std::string::npos) << created.error().message;
}

TEST_F(TrayTest, ASecondIconAtTheSameTimeIsRefusedAndTheFirstStays) {
  create(definition());
  // A second item while the first is alive.
  auto second = StatusNotifierItem::create(m_app, definition());
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().message.find("cannot be exported"), std::string::npos) << second.error().message;
  // The first item's properties and menu are unchanged by the refused second.
  EXPECT_EQ(string_property("Id"), "test-tray");
  EXPECT_EQ(menu_layout(), "Alpha[on] | --- | Beta[off] | More[on]{Gamma[on]} | Quit it[on]");
}

TEST_F(TrayTest, ARemovedIconLeavesNothingOnTheBus) {
  create(definition());
  const std::string menu = menu_path();
  const std::string name = m_item->bus_name();
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // The unique name of the process's shared connection, so the paths can be called directly after
  // the item's well-known name has gone.
  const std::string process = g_dbus_connection_get_unique_name(bus);
  m_item.reset();
  ASSERT_TRUE(pump_until([&] { return !name_has_owner(host(), name); }));
  std::string error;
  EXPECT_FALSE(call(host(), process, menu.c_str(), kMenuInterface, "GetLayout",
                    g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), &error));
  // UnknownMethod: nothing is exported on the menu path any more.
  EXPECT_NE(error.find("UnknownMethod"), std::string::npos) << error;
  EXPECT_FALSE(call(host(), process, StatusNotifierItem::object_path, "org.freedesktop.DBus.Properties", "GetAll",
                    g_variant_new("(s)", kItemInterface), &error));
  EXPECT_NE(error.find("UnknownMethod"), std::string::npos) << error;
}

TEST(TrayPixmap, ConvertsRgbaToArgbInNetworkOrder) {
  // Pixels (1, 2, 3, 4) and (ff, 80, 00, 7f) become (4, 1, 2, 3) and (7f, ff, 80, 00): alpha
  // first, then red, green, blue.
  const std::array<std::uint8_t, 8> rgba = {1, 2, 3, 4, 0xff, 0x80, 0x00, 0x7f};
  auto argb = shell::detail::to_argb32_network(shell::Image{rgba, 2, 1});
  ASSERT_TRUE(argb.ok());
  EXPECT_EQ(*argb, (std::vector<std::uint8_t>{4, 1, 2, 3, 0x7f, 0xff, 0x80, 0x00}));

  // An empty image converts to no bytes and is not an error.
  auto empty = shell::detail::to_argb32_network(shell::Image{});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // 2 by 2 needs 16 bytes and 8 are given; 7 by 1 needs 28 and 7 are given.
  EXPECT_FALSE(shell::detail::to_argb32_network(shell::Image{rgba, 2, 2}).ok());
  EXPECT_FALSE(shell::detail::to_argb32_network(shell::Image{std::span(rgba).first(7), 7, 1}).ok());
}

// Runs the one test `filter` names in a fresh process of this program with `changes` to the
// environment, and expects it to pass.
void expect_child_passes(const char* filter, const std::vector<std::pair<const char*, const char*>>& changes) {
  // The path of this test program, so the child runs the same binary.
  g_autofree gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  ASSERT_NE(self, nullptr);
  const std::string filter_flag = std::string("--gtest_filter=") + filter;
  const gchar* argv[] = {self, filter_flag.c_str(), nullptr};
  // The child starts from this process's environment with the changes applied.
  g_auto(GStrv) env = g_get_environ();
  // A change without a value takes the variable away.
  for (const auto& [name, value] : changes)
    env = value ? g_environ_setenv(env, name, value, TRUE) : g_environ_unsetenv(env, name);
  g_autofree gchar* out = nullptr;
  gint status = 0;
  g_autoptr(GError) error = nullptr;
  // Standard output is kept for the messages below; standard error is dropped.
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr,
                           &out, nullptr, &status, &error))
      << error->message;
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "status " << status << "\n" << out;
  // A filter that matches nothing also exits with success, so the summary must show that one test
  // ran and passed.
  EXPECT_NE(std::string(out).find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// Run by the test below in a fresh process whose bus is stopped and started again on its path, as
// a bus restart does; GDBus's shared connection is the tray's alone.
TEST(TrayBusRestartsChild, TheIconComesBackOnANewConnectionWithItsState) {
  // Skipped in a normal run; only expect_child_passes sets the variable.
  if (!std::getenv(kBusRestartsChild)) GTEST_SKIP() << "runs only as the child of TrayBusRestarts";
  // SetUp has started the daemon on the socket path given in the variable.
  ASSERT_TRUE(PrivateBus::address());
  fake::App app;
  shell::TrayIconDefinition def;
  def.id = "test-tray";
  def.icon = shell::Image{icon_bytes(), 32, 32};
  def.menu = sample_menu();
  auto created = StatusNotifierItem::create(app, std::move(def));
  ASSERT_TRUE(created.ok()) << created.error().message;
  // `created` owns the item for the rest of the test.
  auto& tray = **created;
  ASSERT_TRUE(pump_until([&] { return tray.shown(); }));
  // Stopping the environment's daemon closes the tray's connection, and the item stops being
  // shown.
  PrivateBus::stop_daemon();
  ASSERT_TRUE(pump_until([&] { return !tray.shown(); }));
  // While the bus is away the page's changes are kept.
  ASSERT_TRUE(tray.set_title("00:01").ok());
  ASSERT_TRUE(tray.set_tooltip("Away").ok());
  ASSERT_TRUE(tray.set_menu(*menu::make_menu({item("n", "New")})).ok());

  // A new daemon on the same socket path; start_daemon replaces address() with its address.
  ASSERT_TRUE(PrivateBus::start_daemon(std::string("unix:path=") + std::getenv(kBusRestartsChild)));
  // A watcher on the new daemon, which the tray must register with again.
  TestWatcher watcher(*PrivateBus::address());
  ASSERT_NE(watcher.connection(), nullptr);
  watcher.start();
  ASSERT_TRUE(pump_until([&] { return watcher.registrations.size() == 1; }));
  // The item comes back under the same bus name.
  EXPECT_EQ(watcher.registrations.front(), tray.bus_name());
  VariantPtr reply = call(watcher.connection(), tray.bus_name(), StatusNotifierItem::object_path,
                          "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kItemInterface, "XAyatanaLabel"));
  ASSERT_TRUE(reply);
  g_autoptr(GVariant) title = nullptr;
  g_variant_get(reply.get(), "(v)", &title);
  // The title set while the bus was away.
  EXPECT_STREQ(g_variant_get_string(title, nullptr), "00:01");
  std::string error;
  VariantPtr layout = call(watcher.connection(), tray.bus_name(), tray.menu_object_path().c_str(), kMenuInterface,
                           "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), &error);
  ASSERT_TRUE(layout) << error;
  g_autoptr(GVariant) root = g_variant_get_child_value(layout.get(), 1);
  std::string rendered;
  parse_layout(root, rendered);
  // The menu set while the bus was away.
  EXPECT_EQ(rendered, "New[on]");
}

TEST(TrayBusRestarts, TheIconComesBackOnANewConnectionWithItsState) {
  if (!PrivateBus::address()) GTEST_SKIP() << "no dbus-daemon to run a private session bus";
  // A fresh directory holds the child's socket, whose path goes to the child through the
  // environment.
  g_autofree gchar* dir = g_dir_make_tmp("tray-bus-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  const std::string path = std::string(dir) + "/bus";
  expect_child_passes("TrayBusRestartsChild.*", {{kBusRestartsChild, path.c_str()}});
  // The socket and directory are removed after the child has finished.
  g_remove(path.c_str());
  g_rmdir(dir);
}

// Run by the test below in a fresh process that has no session bus address at all.
TEST(TrayWithoutBusChild, CreateFailsWithAClearText) {
  // Skipped in a normal run; only expect_child_passes sets the variable.
  if (!std::getenv(kNoBusChild)) GTEST_SKIP() << "runs only as the child of TrayWithoutBus";
  fake::App app;
  shell::TrayIconDefinition def;
  def.id = "test-tray";
  auto created = StatusNotifierItem::create(app, std::move(def));
  ASSERT_FALSE(created.ok());
  // The error names the cause: "no session bus".
  EXPECT_NE(created.error().message.find("no session bus"), std::string::npos) << created.error().message;
}

TEST(TrayWithoutBus, CreateFailsWithAClearText) {
  // Besides removing the address, no DISPLAY and a runtime directory that does not exist leave
  // GDBus no other way to find a session bus.
  expect_child_passes("TrayWithoutBusChild.*", {{kNoBusChild, "1"},
                                                {"DBUS_SESSION_BUS_ADDRESS", nullptr},
                                                {"DISPLAY", nullptr},
                                                {"XDG_RUNTIME_DIR", "/nonexistent"}});
}

}  // namespace
