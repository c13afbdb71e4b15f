#pragma once
#include <gtk/gtk.h>

#include "shell/menu.hpp"

namespace shell::detail {

class Runtime;
class WebWindow;

// A GtkMenuBar showing `menu` in `window`; custom items report their ids to the application,
// standard items act on the window's web view with the usual accelerators.
GtkWidget* build_menu_bar(Runtime& app, WebWindow& window, const menu::Menu& menu);

}  // namespace shell::detail
