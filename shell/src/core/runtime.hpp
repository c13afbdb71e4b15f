#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/plugin.hpp"
#include "bridge.hpp"
#include "shell/glib_holders.hpp"
#include "shell/builder.hpp"

namespace shell::detail {

class WebWindow;

// The shell's one implementation of `App`: the GTK main loop, its windows, trays and plugins.
class Runtime final : public App {
 public:
  Runtime(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins, CommandDispatcher dispatcher,
              SetupStep setup, std::shared_ptr<GlobalShortcuts> shortcuts);
  ~Runtime() override;

  Result<int> run();
  // Creates the windows, then runs the setup step, once; from the loop's first idle turn.
  void start();

  // App
  const AppContext& context() const override { return m_context; }
  void emit(std::string_view event, const Json& payload) override;
  Window* find_window(std::string_view label) override;
  Result<void> set_app_menu(menu::Menu menu) override;
  void on_menu_event(MenuHandler handler) override { m_menu_handler = std::move(handler); }
  Result<void> build_tray_icon(TrayIconDefinition definition) override;
  TrayIcon* tray_by_id(std::string_view id) override;
  GlobalShortcuts& global_shortcuts() override;
  void exit(int code) override;

  // The GTK window of a window label, or null.
  GtkWindow* gtk_window(std::string_view label);

  // From the windows.
  void handle_message(WebWindow& window, const std::string& message, Responder responder);
  void menu_activated(const std::string& id);
  void window_closed(WebWindow& window);
  WebKitWebContext* web_context() const { return m_web_context.get(); }
  const menu::Menu* app_menu() const { return m_app_menu ? &*m_app_menu : nullptr; }

 private:
  Result<void> create_windows();
  void dispatch(WebWindow& window, Invoke call);
  bool invoke_core(WebWindow& window, std::string_view plugin, std::string_view command, Invoke& call);
  void stop_plugins();
  bool plugins_settled() const;
  // The plugins' stop, if not yet, a bounded wait for their workers, and their last work; once.
  void finish();

  AppContext m_context;
  std::vector<std::unique_ptr<Plugin>> m_plugins;
  CommandDispatcher m_dispatcher;
  SetupStep m_setup;
  GObjectPtr<WebKitWebContext> m_web_context;
  std::vector<std::unique_ptr<WebWindow>> m_windows;
  std::optional<menu::Menu> m_app_menu;
  MenuHandler m_menu_handler;
  std::vector<std::unique_ptr<TrayIcon>> m_trays;
  std::shared_ptr<GlobalShortcuts> m_shortcuts;
  int m_exit_code = 0;
  bool m_started = false;
  bool m_exiting = false;
#ifdef SHELL_AUTOMATION
  bool m_first_command_seen = false;
#endif
  bool m_plugins_stopped = false;
  bool m_finished = false;
};

}  // namespace shell::detail
