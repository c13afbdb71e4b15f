#pragma once
#include <webkit2/webkit2.h>

#include <string>

#include "bridge.hpp"
#include "shell/glib_holders.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"

namespace shell::detail {

class Runtime;

// One top-level window holding the menu bar and a web view of the program's own pages.
class WebWindow final : public Window {
 public:
  static Result<std::unique_ptr<WebWindow>> create(Runtime& app, const WindowDefinition& definition);
  ~WebWindow() override;

  const std::string& label() const override { return m_label; }
  Result<void> show() override;
  Result<void> set_focus() override;

  GtkWindow* gtk_window() const override { return m_window; }
  GtkAccelGroup* accel_group() const { return m_accels; }
  WebKitWebView* web_view() const { return m_view; }
  EventListeners& listeners() { return m_listeners; }
  // The address of the page now shown; empty before the first load.
  std::string page_url() const;
  void set_menu_bar(GtkWidget* menu_bar);

 private:
  WebWindow(Runtime& app, std::string label) : m_app(app), m_label(std::move(label)) {}
  void build(const WindowDefinition& definition);

  static gboolean message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean delete_cb(GtkWidget*, GdkEvent*, gpointer self);
  static void view_close_cb(WebKitWebView*, gpointer self);

  Runtime& m_app;
  std::string m_label;
  GtkWindow* m_window = nullptr;  // owned by GTK as a top-level
  GtkWidget* m_box = nullptr;
  GtkWidget* m_menu_bar = nullptr;
  WebKitWebView* m_view = nullptr;
  GtkAccelGroup* m_accels = nullptr;
  EventListeners m_listeners;
};

// The program's own pages live under `scheme` on host "localhost".
std::string page_origin(std::string_view scheme);
bool is_own_page(std::string_view url, std::string_view scheme);
void register_page_scheme(WebKitWebContext* context, const std::string& scheme, std::shared_ptr<const PageFiles> files);

}  // namespace shell::detail
