// The least a WebKitGTK program can do, the yardstick of bench/compare.sh: one window, one web view
// with its own context, one page from its own scheme, one bridge call answered, reached from the page
// as the program's bridge is (window.__TIDVARA_BRIDGE__.invoke). Arguments: --automation (WebDriver),
// --acceleration=never, --page-dir=DIR (serve the files of DIR, the program's page files say, in
// place of the one page; every other command than the version fails). BENCH_MARKS=FILE: notes when
// the page's first command arrives.
#include <webkit2/webkit2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// The page's only script makes one bridge call, get_app_version, so loading it yields exactly the
// one answered command this yardstick measures. page_cb serves it with sizeof page - 1 bytes,
// which leaves out the array's closing NUL.
static const char page[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Floor</title></head>"
    "<body><h1>Floor</h1><script>window.__TIDVARA_BRIDGE__.invoke('get_app_version', {})</script>"
    "</body></html>";

// Injected at document start into the top frame, so window.__TIDVARA_BRIDGE__ exists before the
// page's own script runs. invoke posts a JSON string {cmd, args} to the "tidvara" handler, with
// args defaulting to {} when undefined, and returns what postMessage returns.
static const char bridge[] =
    "(() => { const channel = window.webkit.messageHandlers.tidvara;"
    " window.__TIDVARA_BRIDGE__ = { invoke: (cmd, args) =>"
    " channel.postMessage(JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args })) }; })();";

// Set once in main; automation_view_cb hands this same view to each automation session instead of
// creating another.
static GtkWidget* view;
// Latches on the first message, so mark_first_command writes at most one line per run.
static gboolean marked;
// Points into argv; when it is set, every floor: request is read from this directory.
static const char* page_dir;

static void mark_first_command(void) {
  const char* path = getenv("BENCH_MARKS");
  // marked is set even when BENCH_MARKS is unset or fopen fails, so later commands never try
  // again. The file is opened for append, so several runs add lines to it.
  FILE* file = marked || !path ? NULL : fopen(path, "a");
  marked = TRUE;
  if (!file) return;
  struct timespec now;
  clock_gettime(CLOCK_BOOTTIME, &now);
  // Microseconds since boot, e.g. 12 s and 345678901 ns give 12000000 + 345678 = 12345678.
  fprintf(file, "first-command %lld\n", (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000);
  fclose(file);
}

static gboolean message_cb(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  (void)manager, (void)data;
  mark_first_command();
  char* text = jsc_value_to_string(value);
  // The command is matched as a substring of the JSON text. JSON.stringify writes no spaces, so
  // the bridge's own messages contain exactly this text. Every other command gets the error, in
  // --page-dir mode as well.
  if (strstr(text, "\"cmd\":\"get_app_version\"")) {
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "0.1.0");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
  } else
    webkit_script_message_reply_return_error_message(reply, "command not found");
  g_free(text);
  return TRUE;
}

// Only the text after the last dot counts, so "/app.min.js" is text/javascript. A path with no dot
// or an unknown extension is served as text/html.
static const char* content_type(const char* path) {
  const char* dot = strrchr(path, '.');
  if (dot && strcmp(dot, ".js") == 0) return "text/javascript";
  if (dot && strcmp(dot, ".css") == 0) return "text/css";
  if (dot && strcmp(dot, ".svg") == 0) return "image/svg+xml";
  return "text/html";
}

static void file_cb(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // "/" maps to index.html. Other paths are joined under page_dir, e.g. page_dir "dist" and
  // "/a/b.js" give "dist/a/b.js".
  char* full = g_build_filename(page_dir, strcmp(path, "/") == 0 ? "index.html" : path, NULL);
  char* bytes = NULL;
  gsize length = 0;
  GError* error = NULL;
  // A path containing ".." is refused without reading the file. In that case error is still NULL,
  // so the next line builds a not-found error that names the path.
  if (strstr(path, "..") || !g_file_get_contents(full, &bytes, &length, &error)) {
    if (!error) error = g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_NOENT, path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  } else {
    // The stream takes over bytes and frees them with g_free when it is finalized, so bytes is not
    // freed here.
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, (gssize)length, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)length, content_type(path));
    g_object_unref(stream);
  }
  g_free(full);
}

static void page_cb(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  if (page_dir) {
    file_cb(request);
    return;
  }
  // A NULL destroy function fits because page is static and outlives the stream.
  GInputStream* stream = g_memory_input_stream_new_from_data(page, sizeof page - 1, NULL);
  webkit_uri_scheme_request_finish(request, stream, sizeof page - 1, "text/html");
  g_object_unref(stream);
}

static GtkWidget* automation_view_cb(WebKitAutomationSession* session, gpointer data) {
  // The comma expression discards the unused parameters and returns the single view.
  return (void)session, (void)data, view;
}

static void automation_started_cb(WebKitWebContext* context, WebKitAutomationSession* session, gpointer data) {
  (void)context, (void)data;
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view_cb), NULL);
}

int main(int argc, char** argv) {
  gboolean automation = FALSE, never = FALSE;
  // Options are scanned before gtk_init, and unknown ones are ignored. When an option repeats, the
  // last --page-dir wins; 11 is the length of "--page-dir=".
  for (int i = 1; i < argc; i++)
  {
    automation |= strcmp(argv[i], "--automation") == 0, never |= strcmp(argv[i], "--acceleration=never") == 0;
    if (strncmp(argv[i], "--page-dir=", 11) == 0) page_dir = argv[i] + 11;
  }
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "floor", page_cb, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "floor");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor");
  webkit_web_context_set_automation_allowed(context, automation);
  g_signal_connect(context, "automation-started", G_CALLBACK(automation_started_cb), NULL);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(bridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // The name "tidvara" must match both the bridge's messageHandlers entry and the "::tidvara"
  // detail of the signal connected next.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tidvara", NULL);
  g_signal_connect(content, "script-message-with-reply-received::tidvara", G_CALLBACK(message_cb), NULL);
  view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                 "is-controlled-by-automation", automation, NULL));
  // Settings are applied before the load, so the first page already runs under the never policy.
  if (never)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 600);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  // A page calling window.close() ends gtk_main, just as destroying the window does.
  g_signal_connect(view, "close", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
