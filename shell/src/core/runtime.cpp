#include "runtime.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "fatal_stop.hpp"
#include "menu_bar.hpp"
#include "helpers/message_reader.hpp"
#include "shell/arg_reader.hpp"
#include "helpers/webkit_holders.hpp"
#include "tray/status_notifier.hpp"
#include "shell/main_loop.hpp"
#include "web_window.hpp"
#include "helpers/xdg_dirs.hpp"

namespace shell::detail {
namespace {

Result<std::string> read_event_name(const Json& value) {
  auto name = read_string(value);
  if (name && !valid_event_name(*name)) return make_error(invalid_value_text(value, "an event name"));
  return name;
}

class RefusingShortcuts final : public GlobalShortcuts {
 public:
  Result<void> register_shortcut(const Shortcut&) override {
    return make_error("global shortcuts are not available");
  }
  Result<void> unregister(const Shortcut&) override { return make_error("global shortcuts are not available"); }
  bool is_registered(const Shortcut&) const override { return false; }
};

// How long the exit waits for work out in other threads to end, and how often it looks: well
// inside the second that quitting may take, with the cookie file written.
constexpr gint64 kExitWaitMicroseconds = 500 * 1000;
constexpr gulong kExitPollMicroseconds = 2 * 1000;

gboolean start_cb(gpointer self);
gboolean quit_signal_cb(gpointer self) {
  static_cast<Runtime*>(self)->exit(0);
  return G_SOURCE_CONTINUE;
}

#ifdef SHELL_AUTOMATION
GtkWidget* automation_view_cb(WebKitAutomationSession*, gpointer self) {
  auto* app = static_cast<Runtime*>(self);
  // The driver may ask before the loop's first idle turn has created the windows.
  app->start();
  auto* window = app->gtk_window(app->context().config.windows.empty() ? "" : app->context().config.windows.front().label);
  if (!window) return nullptr;
  auto* view = gtk_bin_get_child(GTK_BIN(window));
  // The window holds a box with the menu bar and the view; hand out the view.
  if (GTK_IS_BOX(view)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(view));
    GtkWidget* found = nullptr;
    for (GList* l = children; l; l = l->next)
      if (WEBKIT_IS_WEB_VIEW(l->data)) found = GTK_WIDGET(l->data);
    g_list_free(children);
    return found;
  }
  return view;
}

// The benchmark's start-to-interactive mark: when the page's first command reaches the shell, on the
// clock that process start times count on.
void note_first_command() {
  const char* path = std::getenv("BENCH_MARKS");
  if (!path) return;
  std::FILE* file = std::fopen(path, "a");
  if (!file) return;
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  std::fprintf(file, "first-command %lld\n", static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
  std::fclose(file);
}

void automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  GPtr<WebKitApplicationInfo> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), g_get_prgname());
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view_cb), self);
}
#endif

}  // namespace

Runtime::Runtime(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins,
                         CommandDispatcher dispatcher, SetupStep setup, std::shared_ptr<GlobalShortcuts> shortcuts)
    : m_context(std::move(context)),
      m_plugins(std::move(plugins)),
      m_dispatcher(std::move(dispatcher)),
      m_setup(std::move(setup)),
      m_shortcuts(std::move(shortcuts)) {}

Runtime::~Runtime() {
  m_trays.clear();
  m_windows.clear();
}

Result<int> Runtime::run() {
  // From here to the end of the process this thread alone owns the main context: what another
  // thread hands to it waits for the loop, and once the loop has ended never runs at all, rather
  // than at once in that thread, as g_main_context_invoke does when no thread owns the context.
  g_main_context_acquire(nullptr);
  gdk_set_allowed_backends("x11");
  // The desktop finds the program's entry, name and icon by these: the window's class and the
  // program name are the application id.
  if (!m_context.config.identifier.empty()) g_set_prgname(m_context.config.identifier.c_str());
  // GTK's start sets the class from the program name with a capital, and opens the display with
  // it: only its own option gives the class before that.
  std::string class_option = "--class=" + m_context.config.identifier;
  std::string program = g_get_prgname() ? g_get_prgname() : "";
  char* gtk_args[] = {program.data(), class_option.data(), nullptr};
  int gtk_argc = m_context.config.identifier.empty() ? 1 : 2;
  char** gtk_argv = gtk_args;
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) return make_error("cannot open the display");

  const auto& identifier = m_context.config.identifier;
  const bool incognito = !m_context.config.windows.empty() && m_context.config.windows.front().incognito;
  GObjectPtr<WebKitWebsiteDataManager> data(
      incognito ? webkit_website_data_manager_new_ephemeral()
                : webkit_website_data_manager_new(
                      "base-data-directory", (xdg_base_directory("XDG_DATA_HOME", ".local/share") + "/" + identifier).c_str(),
                      "base-cache-directory", (xdg_base_directory("XDG_CACHE_HOME", ".cache") + "/" + identifier).c_str(),
                      nullptr));
  m_web_context.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  register_page_scheme(m_web_context.get(), m_context.config.page_scheme, m_context.page_files);
#ifdef SHELL_AUTOMATION
  webkit_web_context_set_automation_allowed(m_web_context.get(), TRUE);
  g_signal_connect(m_web_context.get(), "automation-started", G_CALLBACK(automation_started_cb), this);
#endif
  if (m_context.page_files) m_context.page_files->setup();

  for (auto& plugin : m_plugins) {
    auto ready = plugin->setup(*this);
    if (!ready) return make_error("plugin " + std::string(plugin->name()) + " failed to set up: " + ready.error().message);
  }

  // Every way out of the loop lets the plugins finish their work.
  g_unix_signal_add(SIGTERM, quit_signal_cb, this);
  g_unix_signal_add(SIGINT, quit_signal_cb, this);
  g_unix_signal_add(SIGHUP, quit_signal_cb, this);
  g_idle_add(start_cb, this);
  gtk_main();
  finish();
  m_windows.clear();
  return m_exit_code;
}

namespace {
gboolean start_cb(gpointer self) {
  static_cast<Runtime*>(self)->start();
  return G_SOURCE_REMOVE;
}
}  // namespace

void Runtime::start() {
  if (m_started) return;
  m_started = true;
  if (auto created = create_windows(); !created) fatal_stop("Failed to setup app: " + created.error().message);
  if (!m_setup) return;
  Result<void> done = make_error("the setup step failed");
  try {
    done = m_setup(*this);
  } catch (const std::exception& error) {
    done = make_error(error.what());
  }
  if (!done) setup_step_failed(done.error().message);
}

Result<void> Runtime::create_windows() {
  for (const auto& definition : m_context.config.windows) {
    if (!definition.create) continue;
    auto window = WebWindow::create(*this, definition);
    if (!window) return window.error();
    if (m_app_menu) (*window)->set_menu_bar(build_menu_bar(*this, **window, *m_app_menu));
    m_windows.push_back(std::move(window).value());
  }
  return {};
}

void Runtime::stop_plugins() {
  if (m_plugins_stopped) return;
  m_plugins_stopped = true;
  for (auto& plugin : m_plugins) plugin->stop(*this);
}

bool Runtime::plugins_settled() const {
  for (const auto& plugin : m_plugins)
    if (!plugin->settled()) return false;
  return true;
}

// The exit's work after the loop, on this thread: a bounded wait for the workers, then what they
// handed in is run here, while the windows are still there. A worker stuck past the bound is left
// behind; its call was answered when the plugins stopped, and whatever it queues later is never
// run, as no other thread can turn this thread's main context.
void Runtime::finish() {
  stop_plugins();
  if (m_finished) return;
  m_finished = true;
  const gint64 deadline = g_get_monotonic_time() + kExitWaitMicroseconds;
  while (!plugins_settled() && g_get_monotonic_time() < deadline) g_usleep(kExitPollMicroseconds);
  run_queued_work();
  for (auto& plugin : m_plugins) plugin->on_exit(*this);
}

void Runtime::emit(std::string_view event, const Json& payload) {
  std::string name(event);
  for (auto& window : m_windows)
    for (const auto& listener : window->listeners().of(name)) deliver_event(window->web_view(), m_context.config.bridge_global, name, listener, payload);
}

Window* Runtime::find_window(std::string_view label) {
  for (auto& window : m_windows)
    if (window->label() == label) return window.get();
  return nullptr;
}

GtkWindow* Runtime::gtk_window(std::string_view label) {
  for (auto& window : m_windows)
    if (window->label() == label) return window->gtk_window();
  return nullptr;
}

Result<void> Runtime::set_app_menu(menu::Menu menu) {
  m_app_menu = std::move(menu);
  for (auto& window : m_windows) window->set_menu_bar(build_menu_bar(*this, *window, *m_app_menu));
  return {};
}

Result<void> Runtime::build_tray_icon(TrayIconDefinition definition) {
  if (tray_by_id(definition.id)) return make_error("a tray icon with id " + definition.id + " already exists");
  // Tray items reach the application-wide handler too; each handler acts only on its own ids.
  auto tray = StatusNotifierItem::create(*this, std::move(definition), [this](App& app, const menu::MenuEvent& event) {
    if (m_menu_handler) m_menu_handler(app, event);
  });
  if (!tray) return tray.error();
  m_trays.push_back(std::move(tray).value());
  return {};
}

TrayIcon* Runtime::tray_by_id(std::string_view id) {
  for (auto& tray : m_trays)
    if (tray->id() == id) return tray.get();
  return nullptr;
}

GlobalShortcuts& Runtime::global_shortcuts() {
  static RefusingShortcuts refusing;
  return m_shortcuts ? *m_shortcuts : refusing;
}

// One sequence on the main thread: no new work, every call still out answered while the loop
// runs, the loop ended, a bounded wait for the workers, the plugins' last work (the cookie file),
// and then the windows torn down. The loop ends at once, as a page or an automation session that
// closed the window expects of a program that quits.
void Runtime::exit(int code) {
  m_exit_code = code;
  if (m_exiting) return;
  m_exiting = true;
  stop_plugins();
  if (gtk_main_level() > 0) {
    gtk_main_quit();
    return;
  }
  // Not inside the loop: the exit work runs at once.
  finish();
  m_windows.clear();
  std::fflush(nullptr);
  _exit(code);
}

void Runtime::menu_activated(const std::string& id) {
  if (m_menu_handler) m_menu_handler(*this, menu::MenuEvent{id});
}

void Runtime::window_closed(WebWindow& window) {
  (void)window;
  // The shell's default: closing the last window ends the application.
  exit(0);
}

void Runtime::handle_message(WebWindow& window, const std::string& message, Responder responder) {
#ifdef SHELL_AUTOMATION
  if (!m_first_command_seen) note_first_command();
  m_first_command_seen = true;
#endif
  if (m_exiting) {
    responder.reject(Json("the application is exiting"));
    return;
  }
  auto read = read_page_message(message);
  if (!read) {
    responder.reject(read.error());
    return;
  }
  auto url = window.page_url();
  Invoke call{std::move(read->cmd), std::move(read->args),
              Caller{window.label(), window.label(), is_own_page(url, m_context.config.page_scheme), url}, std::move(responder)};
  dispatch(window, std::move(call));
}

void Runtime::dispatch(WebWindow& window, Invoke call) {
  try {
    std::string_view name = call.command;
    if (!name.starts_with("plugin:")) {
      if (m_dispatcher && m_dispatcher(*this, call)) return;
      call.responder.reject(Json(command_not_found_text(name)));
      return;
    }
    auto grants = m_context.authority.check(name, call.caller);
    if (!grants) {
      call.responder.reject(grants.error());
      return;
    }
    if (auto object = check_facility_args(call.args); !object) {
      call.responder.reject(object.error());
      return;
    }
    auto rest = name.substr(std::string_view("plugin:").size());
    auto bar = rest.find('|');
    if (bar != std::string_view::npos) {
      auto plugin_name = rest.substr(0, bar);
      auto command = rest.substr(bar + 1);
      if (invoke_core(window, plugin_name, command, call)) return;
      for (auto& plugin : m_plugins) {
        if (plugin->name() != plugin_name) continue;
        if (plugin->invoke(*this, command, call, m_context.authority.scopes(*grants, plugin_name))) return;
      }
    }
    call.responder.reject(Json(command_not_found_text(name)));
  } catch (const std::exception& error) {
    call.responder.reject(Json(error.what()));
  }
}

bool Runtime::invoke_core(WebWindow& window, std::string_view plugin, std::string_view command, Invoke& call) {
  const auto& args = call.args;
  if (plugin == "event" && command == "listen") {
    auto event = read_arg(args, command, "event", read_event_name);
    auto handler = read_arg(args, command, "handler", read_u64);
    if (!event)
      call.responder.reject(event.error());
    else if (!handler)
      call.responder.reject(handler.error());
    else
      call.responder.resolve(window.listeners().add(*event, *handler));
    return true;
  }
  if (plugin == "event" && command == "unlisten") {
    auto event = read_optional_arg(args, command, "event", read_string);
    auto id = read_arg(args, command, "eventId", read_u64);
    if (!event) {
      call.responder.reject(event.error());
    } else if (!id) {
      call.responder.reject(id.error());
    } else {
      window.listeners().remove(event->value_or(std::string()), *id);
      call.responder.resolve(nullptr);
    }
    return true;
  }
  if (plugin == "window" && (command == "show" || command == "set_focus")) {
    Window* target = &window;
    if (args.contains("label") && args["label"].is_string()) target = find_window(args["label"].get<std::string>());
    if (!target) {
      call.responder.reject(Json("window not found"));
      return true;
    }
    auto done = command == "show" ? target->show() : target->set_focus();
    if (done)
      call.responder.resolve(nullptr);
    else
      call.responder.reject(done.error());
    return true;
  }
  return false;
}

}  // namespace shell::detail
