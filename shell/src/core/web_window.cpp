#include "web_window.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdkx.h>

#include <exception>
#include <vector>

#include "runtime.hpp"
#include "helpers/automation.hpp"
#include "helpers/opener_rule.hpp"
#include "helpers/webkit_holders.hpp"
#include "shell/system_open.hpp"

namespace shell::detail {
namespace {

std::string page_address(const WindowUrl& url, std::string_view scheme) {
  if (url.kind == WindowUrl::Kind::External) return url.value;
  auto path = url.value;
  if (!path.starts_with("/")) path.insert(0, "/");
  return page_origin(scheme) + path;
}

void set_icon(GtkWindow* window, const Image& icon) {
  if (icon.width == 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) return;
  // The pixels are constant data of the program, so the buffer can refer to them.
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                       static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                       static_cast<int>(icon.width * 4), nullptr, nullptr));
  gtk_window_set_icon(window, pixbuf.get());
}

WebKitAutoplayPolicy autoplay_policy(AutoplayPolicy policy) {
  switch (policy) {
    case AutoplayPolicy::Allow: return WEBKIT_AUTOPLAY_ALLOW;
    case AutoplayPolicy::Deny: return WEBKIT_AUTOPLAY_DENY;
    case AutoplayPolicy::AllowWithoutSound: break;
  }
  return WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND;
}

// The languages belong to the program's one web context; they are set before the first view's
// web process starts, so that its first page already sees them.
void apply_preferred_languages(WebKitWebContext* context, const std::vector<std::string>& languages) {
  if (languages.empty()) return;
  std::vector<const char*> list;
  for (const auto& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

// What a page's call holds until it is answered.
struct PendingReply {
  GPtr<WebKitScriptMessageReply> reply;
  GObjectPtr<JSCContext> context;
};

}  // namespace

std::string page_origin(std::string_view scheme) { return std::string(scheme) + "://localhost"; }

bool is_own_page(std::string_view url, std::string_view scheme) {
  const std::string origin = page_origin(scheme);
  return url.starts_with(origin) && (url.size() == origin.size() || url[origin.size()] == '/');
}

Result<std::unique_ptr<WebWindow>> WebWindow::create(Runtime& app, const WindowDefinition& definition) {
  if (definition.label.empty()) return make_error("a window needs a label");
  if (app.find_window(definition.label)) return make_error("a window labelled " + definition.label + " already exists");
  std::unique_ptr<WebWindow> window(new WebWindow(app, definition.label));
  window->build(definition);
  return window;
}

void WebWindow::build(const WindowDefinition& def) {
  m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(m_window, def.title.c_str());
  gtk_window_set_default_size(m_window, static_cast<int>(def.width), static_cast<int>(def.height));
  gtk_window_set_resizable(m_window, def.resizable);
  gtk_window_set_decorated(m_window, def.decorations);
  gtk_window_set_deletable(m_window, def.closable);
  gtk_window_set_accept_focus(m_window, def.focusable);
  gtk_window_set_focus_on_map(m_window, def.focus);
  gtk_window_set_keep_above(m_window, def.always_on_top);
  gtk_window_set_keep_below(m_window, def.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(m_window, def.skip_taskbar);
  if (def.visible_on_all_workspaces) gtk_window_stick(m_window);

  GdkGeometry geometry{};
  int hints = 0;
  if (def.min_width || def.min_height) {
    geometry.min_width = static_cast<int>(def.min_width.value_or(0));
    geometry.min_height = static_cast<int>(def.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (def.max_width || def.max_height) {
    geometry.max_width = static_cast<int>(def.max_width.value_or(G_MAXSHORT));
    geometry.max_height = static_cast<int>(def.max_height.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(m_window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  if (def.center)
    gtk_window_set_position(m_window, GTK_WIN_POS_CENTER);
  else if (def.x && def.y)
    gtk_window_move(m_window, static_cast<int>(*def.x), static_cast<int>(*def.y));
  set_icon(m_window, m_app.context().default_window_icon);

  GObjectPtr<GtkAccelGroup> accels(gtk_accel_group_new());
  gtk_window_add_accel_group(m_window, accels.get());
  m_accels = accels.get();  // the window keeps it

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  GPtr<WebKitUserScript> script(webkit_user_script_new(bridge_script(m_app.context().config.bridge_global).c_str(),
                                                       WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kMessageHandler, nullptr);
  g_signal_connect(content.get(), (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(message_cb), this);

  apply_preferred_languages(m_app.web_context(), m_app.context().config.preferred_languages);
  GObjectPtr<WebKitWebsitePolicies> policies(
      webkit_website_policies_new_with_policies("autoplay", autoplay_policy(def.autoplay), nullptr));
  m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_app.web_context(),
                                        "user-content-manager", content.get(), "website-policies", policies.get(),
                                        "is-controlled-by-automation", started_for_automation(), nullptr));
  auto* settings = webkit_web_view_get_settings(m_view);
  webkit_settings_set_enable_javascript(settings, !def.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings, def.devtools.value_or(false));
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // A window of form fields gains nothing from compositing layers, which cost the web process
  // some 50 MB under software rendering.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (def.user_agent) webkit_settings_set_user_agent(settings, def.user_agent->c_str());
  g_signal_connect(m_view, "decide-policy", G_CALLBACK(decide_policy_cb), this);
  g_signal_connect(m_view, "load-changed", G_CALLBACK(load_changed_cb), this);
  g_signal_connect(m_window, "delete-event", G_CALLBACK(delete_cb), this);
  // The page (or an automation session ending) asks the view to close: same as closing the window.
  g_signal_connect(m_view, "close", G_CALLBACK(view_close_cb), this);

  m_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(m_box), GTK_WIDGET(m_view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(m_window), m_box);

  webkit_web_view_load_uri(m_view, page_address(def.url, m_app.context().config.page_scheme).c_str());
  if (def.maximized) gtk_window_maximize(m_window);
  if (def.fullscreen) gtk_window_fullscreen(m_window);
  if (def.visible) {
    gtk_widget_show_all(GTK_WIDGET(m_window));
    if (def.focus) gtk_widget_grab_focus(GTK_WIDGET(m_view));
  } else {
    gtk_widget_show_all(m_box);
  }
}

WebWindow::~WebWindow() {
  // Handlers go before the objects they point into.
  if (m_view) {
    g_signal_handlers_disconnect_by_data(m_view, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(m_view), this);
  }
  if (m_window) {
    g_signal_handlers_disconnect_by_data(m_window, this);
    gtk_widget_destroy(GTK_WIDGET(m_window));
  }
}

Result<void> WebWindow::show() {
  gtk_widget_show(GTK_WIDGET(m_window));
  gtk_window_deiconify(m_window);
  gtk_window_present(m_window);
  return {};
}

Result<void> WebWindow::set_focus() {
  if (!gtk_window_get_accept_focus(m_window)) return make_error("the window cannot take the focus");
  // GTK would stand in the time of the last input event the program saw, which the X server
  // ignores once another client has taken the focus after it: the server's own time is current.
  guint32 time = GDK_CURRENT_TIME;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window));
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) time = gdk_x11_get_server_time(gdk_window);
  gtk_window_present_with_time(m_window, time);
  gtk_widget_grab_focus(GTK_WIDGET(m_view));
  return {};
}

std::string WebWindow::page_url() const {
  // The URI is null before the first load.
  const char* uri = webkit_web_view_get_uri(m_view);
  return uri ? uri : "";
}

void WebWindow::set_menu_bar(GtkWidget* menu_bar) {
  if (m_menu_bar) gtk_widget_destroy(m_menu_bar);
  m_menu_bar = menu_bar;
  if (!menu_bar) return;
  gtk_box_pack_start(GTK_BOX(m_box), menu_bar, FALSE, FALSE, 0);
  gtk_widget_show_all(menu_bar);
}

gboolean WebWindow::message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  auto held = std::make_shared<PendingReply>(
      PendingReply{GPtr<WebKitScriptMessageReply>(webkit_script_message_reply_ref(reply)),
                   GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))))});
  // Runs exactly once, on the main loop: the responder guards against a second answer and
  // answers a dropped call. The reply and its context are let go here, not where the last copy
  // of the responder ends, which may be another thread.
  Responder responder([held](bool ok, const Json& answer) {
    const PendingReply pending = std::move(*held);
    JSCContext* context = pending.context.get();
    WebKitScriptMessageReply* reply = pending.reply.get();
    Json envelope = Json::object();
    envelope[ok ? "ok" : "err"] = answer;
    auto text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Sent as text for the page to read: building the value here would cost this process's
    // script engine a parse and a collection per call.
    GObjectPtr<JSCValue> result(jsc_value_new_string(context, text.c_str()));
    webkit_script_message_reply_return_value(reply, result.get());
  });
  try {
    if (!jsc_value_is_string(value)) {
      responder.reject(Json("invalid message: expected a JSON text"));
      return TRUE;
    }
    GPtr<gchar> text(jsc_value_to_string(value));
    window->m_app.handle_message(*window, text.get(), responder);
  } catch (const std::exception& error) {
    responder.reject(Json(error.what()));
  } catch (...) {
    responder.reject(Json("command failed"));
  }
  return TRUE;
}

gboolean WebWindow::decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string address = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // Every frame stays on the program's own pages.
    if (is_own_page(address, static_cast<WebWindow*>(self)->m_app.context().config.page_scheme))
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // A link that opens a new window goes to the system, never into a view of ours.
  if (is_external_link(address) && opener_allows(address)) (void)open_with_system(address);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void WebWindow::load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document has none of the old one's listeners.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebWindow*>(self)->m_listeners.clear();
}

void WebWindow::view_close_cb(WebKitWebView*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  window->m_app.window_closed(*window);
}

gboolean WebWindow::delete_cb(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  window->m_app.window_closed(*window);
  return TRUE;
}

}  // namespace shell::detail
