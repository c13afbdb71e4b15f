// The shell's nine built-in page facilities, each a command list with a rule pair per command,
// and "core", which only bundles their default sets.
#include "manifest_builder.hpp"

namespace config::detail {
namespace {

// The shell's name for its own version query.
constexpr const char* kShellVersion = "shell_version";

// Each command in the first list gets an allow- and a deny- permission; the second list picks the
// default set's members, in its own order. kShellVersion appears in both, so the shell's version
// query is allowed by default alongside version, name and identifier.
void add_app(shell::PermissionCatalogue& catalogue) {
  catalogue.manifests["core:app"] = rule_manifest(
      {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "identifier",
       "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
       "version", kShellVersion},
      {"version", "name", kShellVersion, "identifier", "bundle_type", "register_listener", "remove_listener"});
}

// All four event commands are in the default set, listed in a different order from the rule pairs.
void add_event(shell::PermissionCatalogue& catalogue) {
  catalogue.manifests["core:event"] =
      rule_manifest({"emit", "emit_to", "listen", "unlisten"}, {"listen", "unlisten", "emit", "emit_to"});
}

// Same shape: every image command has a rule pair and an entry in the default set.
void add_image(shell::PermissionCatalogue& catalogue) {
  catalogue.manifests["core:image"] = rule_manifest({"from_bytes", "from_path", "new", "rgba", "size"},
                                                    {"new", "from_bytes", "from_path", "rgba", "size"});
}

// Every menu command is also in the default set, which follows its own order rather than the
// alphabetical one.
void add_menu(shell::PermissionCatalogue& catalogue) {
  catalogue.manifests["core:menu"] = rule_manifest(
      {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
       "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
       "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
       "text"},
      {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
       "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
       "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"});
}

// All eight path commands are allowed by default.
void add_path(shell::PermissionCatalogue& catalogue) {
  catalogue.manifests["core:path"] = rule_manifest(
      {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
      {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"});
}

// The smallest manifest: one command, close, giving "allow-close", "deny-close" and a default set
// holding "allow-close".
void add_resources(shell::PermissionCatalogue& catalogue) {
  catalogue.manifests["core:resources"] = rule_manifest({"close"}, {"close"});
}

// Every tray command is in the default set as well.
void add_tray(shell::PermissionCatalogue& catalogue) {
  catalogue.manifests["core:tray"] = rule_manifest(
      {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
       "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
      {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
       "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"});
}

// Like core:window, the default set here is a subset: only the three queries and
// internal_toggle_devtools; creating, moving, showing or closing webviews is left out of it and
// has only its rule pair.
void add_webview(shell::PermissionCatalogue& catalogue) {
  catalogue.manifests["core:webview"] = rule_manifest(
      {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
       "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
       "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
       "webview_hide", "webview_position", "webview_show", "webview_size"},
      {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});
}

// The default set holds only the queries and internal_toggle_maximize; commands that change a
// window, such as show or set_focus, have rule pairs but are granted only by naming them, as the
// page capability does with "core:window:allow-show" and "core:window:allow-set-focus".
void add_window(shell::PermissionCatalogue& catalogue) {
  catalogue.manifests["core:window"] = rule_manifest(
      {"available_monitors", "center", "close", "create", "current_monitor", "cursor_position", "destroy",
       "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
       "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
       "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
       "outer_position", "outer_size", "primary_monitor", "request_user_attention", "scale_factor",
       "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
       "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
       "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
       "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
       "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
       "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
       "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
       "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
      {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
       "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
       "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
       "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
       "is_always_on_top", "internal_toggle_maximize"});
}

}  // namespace

// The "core" manifest has no permissions of its own, only a default set whose members are the
// other manifests' default sets under their full "core:<facility>:default" names; the capability's
// "core:default" reference depends on each of those keys being added below.
void add_core_manifests(shell::PermissionCatalogue& catalogue) {
  shell::PluginManifest core;
  core.default_set = permission_set(
      "default", {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                  "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                  "core:tray:default"});
  catalogue.manifests["core"] = std::move(core);
  // Each add_ call writes its own key, so their order here does not change the catalogue's
  // contents.
  add_app(catalogue);
  add_event(catalogue);
  add_image(catalogue);
  add_menu(catalogue);
  add_path(catalogue);
  add_resources(catalogue);
  add_tray(catalogue);
  add_webview(catalogue);
  add_window(catalogue);
}

}  // namespace config::detail
