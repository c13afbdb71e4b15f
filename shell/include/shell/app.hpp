#pragma once
// The running application as handlers and commands see it. Main loop only.
#include <string>
#include <string_view>

#include "shell/context.hpp"
#include "shell/json.hpp"
#include "shell/menu.hpp"
#include "shell/result.hpp"
#include "shell/shortcut.hpp"
#include "shell/tray.hpp"

typedef struct _GtkWindow GtkWindow;

namespace shell {

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> set_focus() = 0;
  // What dialogs are made modal to; null when the window has no native one.
  virtual GtkWindow* gtk_window() const = 0;
};

class App {
 public:
  virtual ~App() = default;

  virtual const AppContext& context() const = 0;

  // To every listener of `event` in every window; does not wait for them.
  virtual void emit(std::string_view event, const Json& payload) = 0;

  virtual Window* find_window(std::string_view label) = 0;

  virtual Result<void> set_app_menu(menu::Menu menu) = 0;
  // One handler for the whole application, given the ids of the menu bar's custom items.
  virtual void on_menu_event(MenuHandler handler) = 0;

  virtual Result<void> build_tray_icon(TrayIconDefinition definition) = 0;
  virtual TrayIcon* tray_by_id(std::string_view id) = 0;

  virtual GlobalShortcuts& global_shortcuts() = 0;

  // Ends the event loop; the plugins' exit work runs and the process ends with `code`.
  virtual void exit(int code) = 0;
};

}  // namespace shell
