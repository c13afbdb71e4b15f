/*
 * Turns a menu::Menu into GTK menu widgets for one WebWindow, building submenus recursively. Each
 * item that can be activated gets a heap ItemTarget holding the runtime, the window and a copy of
 * its entry. GLib frees the target when the signal handler is disconnected. On activation, custom
 * items go to Runtime::menu_activated with their id, Quit calls exit(0), and other standard kinds
 * run the matching WebKit editing command on the window's view.
 */
#include "menu_bar.hpp"

#include <webkit2/webkit2.h>

#include "runtime.hpp"
#include "web_window.hpp"

namespace shell::detail {
namespace {

// The entry is copied, so the widget does not depend on the Menu staying alive. The runtime and
// window are raw pointers and must outlive the widgets.
struct ItemTarget {
  Runtime* app;
  WebWindow* window;
  menu::Entry entry;
};

// Called by GLib when the handler is disconnected, which frees the one ItemTarget made for it.
void free_target_cb(gpointer data, GClosure*) { delete static_cast<ItemTarget*>(data); }

struct Accelerator {
  guint key;
  GdkModifierType modifiers;
};

Accelerator accelerator_of(menu::StandardKind kind) {
  switch (kind) {
    case menu::StandardKind::Quit: return {GDK_KEY_q, GDK_CONTROL_MASK};
    case menu::StandardKind::Undo: return {GDK_KEY_z, GDK_CONTROL_MASK};
    case menu::StandardKind::Redo: return {GDK_KEY_z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)};
    case menu::StandardKind::Cut: return {GDK_KEY_x, GDK_CONTROL_MASK};
    case menu::StandardKind::Copy: return {GDK_KEY_c, GDK_CONTROL_MASK};
    case menu::StandardKind::Paste: return {GDK_KEY_v, GDK_CONTROL_MASK};
    case menu::StandardKind::SelectAll: return {GDK_KEY_a, GDK_CONTROL_MASK};
  }
  // Reached only for a kind outside the listed cases.
  return {0, GdkModifierType(0)};
}

const char* editing_command(menu::StandardKind kind) {
  switch (kind) {
    case menu::StandardKind::Undo: return WEBKIT_EDITING_COMMAND_UNDO;
    case menu::StandardKind::Redo: return WEBKIT_EDITING_COMMAND_REDO;
    case menu::StandardKind::Cut: return WEBKIT_EDITING_COMMAND_CUT;
    case menu::StandardKind::Copy: return WEBKIT_EDITING_COMMAND_COPY;
    case menu::StandardKind::Paste: return WEBKIT_EDITING_COMMAND_PASTE;
    case menu::StandardKind::SelectAll: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    // Quit has no editing command; activate_cb handles it before asking for one.
    case menu::StandardKind::Quit: return nullptr;
  }
  return nullptr;
}

void activate_cb(GtkMenuItem*, gpointer data) {
  auto* target = static_cast<ItemTarget*>(data);
  const auto& entry = target->entry;
  // Only Item and Standard entries get this callback, because build_entry returns separators and
  // submenus before connecting it. That makes entry.standard meaningful in the other branches.
  if (entry.kind == menu::Entry::Kind::Item) {
    target->app->menu_activated(entry.id);
  } else if (entry.standard == menu::StandardKind::Quit) {
    target->app->exit(0);
  } else if (const char* command = editing_command(entry.standard)) {
    webkit_web_view_execute_editing_command(target->window->web_view(), command);
  }
}

void append_entries(Runtime& app, WebWindow& window, GtkMenuShell* shell, const std::vector<menu::Entry>& entries);

GtkWidget* build_entry(Runtime& app, WebWindow& window, const menu::Entry& entry) {
  // Separators get no handler and no target.
  if (entry.kind == menu::Entry::Kind::Separator) return gtk_separator_menu_item_new();
  // Labels are shown as written: no mnemonic underscores.
  GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
  gtk_widget_set_sensitive(item, entry.enabled);
  if (entry.kind == menu::Entry::Kind::Submenu) {
    GtkWidget* submenu = gtk_menu_new();
    // A disabled submenu still has its children built; they are only unreachable while the parent
    // is insensitive.
    append_entries(app, window, GTK_MENU_SHELL(submenu), entry.children);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    return item;
  }
  if (entry.kind == menu::Entry::Kind::Standard) {
    auto accel = accelerator_of(entry.standard);
    // The accelerator is bound in the window's own accel group, so it works only in that window
    // and is shown beside the label.
    gtk_widget_add_accelerator(item, "activate", window.accel_group(), accel.key, accel.modifiers, GTK_ACCEL_VISIBLE);
  }
  // free_target_cb is the destroy notify, so the target lives exactly as long as this connection.
  g_signal_connect_data(item, "activate", G_CALLBACK(activate_cb), new ItemTarget{&app, &window, entry},
                        free_target_cb, GConnectFlags(0));
  return item;
}

void append_entries(Runtime& app, WebWindow& window, GtkMenuShell* shell, const std::vector<menu::Entry>& entries) {
  for (const auto& entry : entries) gtk_menu_shell_append(shell, build_entry(app, window, entry));
}

}  // namespace

// Returns a new widget that the caller places, for example through set_menu_bar.
GtkWidget* build_menu_bar(Runtime& app, WebWindow& window, const menu::Menu& menu) {
  GtkWidget* bar = gtk_menu_bar_new();
  append_entries(app, window, GTK_MENU_SHELL(bar), menu.entries);
  return bar;
}

}  // namespace shell::detail
