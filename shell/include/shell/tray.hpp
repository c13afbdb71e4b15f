/*
 * Describes a tray icon as data. TrayIconDefinition carries the icon, tooltip, title, menu and two
 * handlers, one given menu events and one given TrayIconEvent values. TrayIcon is the interface
 * through which an icon's menu, title and tooltip are replaced later, each change returning a
 * Result that may fail.
 */
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "shell/image.hpp"
#include "shell/menu.hpp"
#include "shell/result.hpp"

namespace shell {

// Declared only: the handlers take App by reference, so no full definition is needed here.
class App;

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  std::string id;
  double x = 0;
  double y = 0;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

using MenuHandler = std::function<void(App&, const menu::MenuEvent&)>;
using TrayIconHandler = std::function<void(App&, const TrayIconEvent&)>;

struct TrayIconDefinition {
  std::string id;
  Image icon;
  bool icon_as_template = false;
  std::string tooltip;
  std::string title;
  menu::Menu menu;
  bool menu_on_left_click = true;
  MenuHandler on_menu_event;
  TrayIconHandler on_icon_event;
};

// Main loop only.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  virtual Result<void> set_menu(menu::Menu menu) = 0;
  virtual Result<void> set_title(std::string title) = 0;
  virtual Result<void> set_tooltip(std::string tooltip) = 0;
};

}  // namespace shell
