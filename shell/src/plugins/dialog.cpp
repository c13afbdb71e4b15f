// "dialog": the open-file dialog and the yes/no question, both modal to the program's main window.
#include <gtk/gtk.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/plugins.hpp"

namespace shell::detail {
namespace {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenOptions {
  std::optional<std::string> title;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
};

struct ConfirmOptions {
  std::string message;
  std::optional<std::string> title;
  GtkMessageType type = GTK_MESSAGE_QUESTION;
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
};

Result<std::optional<std::string>> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return make_error(std::string("invalid args: `") + key + "` must be a text");
  return std::optional<std::string>(it->get<std::string>());
}

Result<bool> optional_flag(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return false;
  if (!it->is_boolean()) return make_error(std::string("invalid args: `") + key + "` must be a boolean");
  return it->get<bool>();
}

Result<OpenOptions> read_open_options(const Json& args) {
  OpenOptions options;
  auto given = args.find("options");
  if (given == args.end() || given->is_null()) return options;
  if (!given->is_object()) return make_error("invalid args: `options` must be an object");
  auto title = optional_text(*given, "title");
  auto multiple = optional_flag(*given, "multiple");
  auto directory = optional_flag(*given, "directory");
  if (!title) return title.error();
  if (!multiple) return multiple.error();
  if (!directory) return directory.error();
  options.title = *title;
  options.multiple = *multiple;
  options.directory = *directory;
  if (auto filters = given->find("filters"); filters != given->end() && !filters->is_null()) {
    const Error bad = make_error("invalid args: `filters` must be a list of {name, extensions}");
    if (!filters->is_array()) return bad;
    for (const Json& filter : *filters) {
      if (!filter.is_object() || !filter.value("name", Json()).is_string() ||
          !filter.value("extensions", Json()).is_array())
        return bad;
      FileFilter entry{filter["name"].get<std::string>(), {}};
      for (const Json& extension : filter["extensions"]) {
        if (!extension.is_string()) return bad;
        entry.extensions.push_back(extension.get<std::string>());
      }
      options.filters.push_back(std::move(entry));
    }
  }
  return options;
}

Result<ConfirmOptions> read_confirm_options(const Json& args) {
  ConfirmOptions options;
  auto message = args.find("message");
  if (message == args.end() || !message->is_string()) return make_error("invalid args: `message` must be a text");
  options.message = message->get<std::string>();
  auto title = optional_text(args, "title");
  auto kind = optional_text(args, "kind");
  auto ok_label = optional_text(args, "okLabel");
  auto cancel_label = optional_text(args, "cancelLabel");
  for (const auto* read : {&title, &kind, &ok_label, &cancel_label})
    if (!*read) return read->error();
  options.title = *title;
  options.ok_label = *ok_label;
  options.cancel_label = *cancel_label;
  if (*kind) {
    if (**kind == "info")
      options.type = GTK_MESSAGE_INFO;
    else if (**kind == "warning")
      options.type = GTK_MESSAGE_WARNING;
    else if (**kind == "error")
      options.type = GTK_MESSAGE_ERROR;
    else
      return make_error("invalid args: `kind` must be \"info\", \"warning\" or \"error\"");
  }
  return options;
}

// GTK 3's patterns are case-sensitive: "pdf" becomes "*.[pP][dD][fF]".
std::string caseless_pattern(const std::string& extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == '\\') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// Button labels are read with mnemonics; a given label is shown as written.
std::string literal_label(const std::string& label) {
  std::string out;
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

struct PendingOpen {
  Responder responder;
  std::shared_ptr<PickedFiles> picked;
  bool multiple;
};

void delete_pending_open_cb(gpointer data, GClosure*) { delete static_cast<PendingOpen*>(data); }

void open_response_cb(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingOpen*>(data);
  try {
    std::vector<std::string> picked;
    if (response == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      for (GSList* item = files; item; item = item->next) picked.emplace_back(static_cast<const char*>(item->data));
      g_slist_free_full(files, g_free);
    }
    for (const auto& path : picked) pending->picked->add(path);
    if (pending->multiple)
      pending->responder.resolve(picked.empty() ? Json(nullptr) : Json(picked));
    else
      pending->responder.resolve(picked.empty() ? Json(nullptr) : Json(picked.front()));
  } catch (const std::exception& error) {
    pending->responder.reject(Json(error.what()));
  }
  // The emission holds its own reference; this drops the one the dialog was made with.
  g_object_unref(dialog);
}

void delete_responder_cb(gpointer data, GClosure*) { delete static_cast<Responder*>(data); }

void confirm_response_cb(GtkDialog* dialog, gint response, gpointer data) {
  static_cast<Responder*>(data)->resolve(response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

class DialogPlugin final : public Plugin {
 public:
  DialogPlugin(std::shared_ptr<PickedFiles> picked, std::string parent)
      : m_picked(std::move(picked)), m_parent(std::move(parent)) {}

  std::string_view name() const override { return "dialog"; }

  bool invoke(App& app, std::string_view command, Invoke& call, const CommandScopes&) override {
    if (command == "open")
      open(app, call);
    else if (command == "confirm")
      confirm(app, call);
    else
      return false;
    return true;
  }

 private:
  GtkWindow* parent_window(App& app) const {
    Window* window = app.find_window(m_parent);
    return window ? window->gtk_window() : nullptr;
  }

  void open(App& app, Invoke& call) const {
    auto options = read_open_options(call.args);
    if (!options) return call.responder.reject(options.error());

    GtkFileChooserAction action = options->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(options->title ? options->title->c_str() : nullptr,
                                                                parent_window(app), action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options->multiple);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    for (const auto& filter : options->filters) {
      GtkFileFilter* gtk_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
      for (const auto& extension : filter.extensions)
        gtk_file_filter_add_pattern(gtk_filter, caseless_pattern(extension).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), gtk_filter);
    }
    g_signal_connect_data(chooser, "response", G_CALLBACK(open_response_cb),
                          new PendingOpen{call.responder, m_picked, options->multiple}, delete_pending_open_cb,
                          GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  void confirm(App& app, Invoke& call) const {
    auto options = read_confirm_options(call.args);
    if (!options) return call.responder.reject(options.error());
    GtkWidget* dialog = gtk_message_dialog_new(parent_window(app), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               options->type, GTK_BUTTONS_NONE, "%s", options->message.c_str());
    if (options->title) gtk_window_set_title(GTK_WINDOW(dialog), options->title->c_str());
    std::string cancel = options->cancel_label ? literal_label(*options->cancel_label) : g_dgettext("gtk30", "_Cancel");
    std::string ok = options->ok_label ? literal_label(*options->ok_label) : g_dgettext("gtk30", "_OK");
    gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok.c_str(), GTK_RESPONSE_OK);
    // A closed dialog answers no; one destroyed with its window drops the call, which rejects it.
    g_signal_connect_data(dialog, "response", G_CALLBACK(confirm_response_cb), new Responder(call.responder),
                          delete_responder_cb, GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
  }

  std::shared_ptr<PickedFiles> m_picked;
  std::string m_parent;
};

}  // namespace
}  // namespace shell::detail

namespace shell::plugins {

Result<std::unique_ptr<Plugin>> dialog(std::shared_ptr<PickedFiles> picked, std::string parent) {
  if (!picked) return make_error("the dialog plugin needs the picked-files record");
  return std::unique_ptr<Plugin>(std::make_unique<detail::DialogPlugin>(std::move(picked), std::move(parent)));
}

}  // namespace shell::plugins
