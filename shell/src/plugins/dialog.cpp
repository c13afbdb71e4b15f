// "dialog": the open-file dialog and the yes/no question, both modal to the program's main window.
#include <gtk/gtk.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/arg_reader.hpp"
#include "shell/glib_holders.hpp"
#include "shell/plugins.hpp"

namespace shell::detail {
namespace {

// A filter the open dialog offers: the name shown for it and the extensions it matches; an empty
// extension list is accepted and gives a filter with no patterns.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// Defaults when the page leaves a member out: no title, no filters, one file, and files rather
// than folders.
struct OpenOptions {
  std::optional<std::string> title;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
};

// With no `kind` argument the dialog keeps the question type set here.
struct ConfirmOptions {
  std::string message;
  std::optional<std::string> title;
  GtkMessageType type = GTK_MESSAGE_QUESTION;
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
};

// Command names, used only to name the command in argument error texts.
constexpr std::string_view kOpen = "open";
constexpr std::string_view kConfirm = "confirm";

// Needs an object with both members; a missing `name` is reported before a missing `extensions`,
// and the first extension that is not a text fails the whole filter.
Result<FileFilter> read_filter(const Json& value) {
  if (!value.is_object()) return make_error(invalid_type_text(value, "struct FileFilter"));
  const Json* name = find_member(value, "name");
  const Json* extensions = find_member(value, "extensions");
  if (!name) return make_error(missing_field_text("name"));
  if (!extensions) return make_error(missing_field_text("extensions"));
  auto text = read_string(*name);
  if (!text) return text.error();
  if (!extensions->is_array()) return make_error(invalid_type_text(*extensions, "a sequence"));
  FileFilter filter{std::move(*text), {}};
  for (const Json& extension : *extensions) {
    auto pattern = read_string(extension);
    if (!pattern) return pattern.error();
    filter.extensions.push_back(std::move(*pattern));
  }
  return filter;
}

// All or nothing: the first bad filter becomes the error for the whole list.
Result<std::vector<FileFilter>> read_filters(const Json& value) {
  if (!value.is_array()) return make_error(invalid_type_text(value, "a sequence"));
  std::vector<FileFilter> filters;
  for (const Json& item : value) {
    auto filter = read_filter(item);
    if (!filter) return filter.error();
    filters.push_back(std::move(*filter));
  }
  return filters;
}

// All four members are read before any result is checked, so errors come out in the order title,
// multiple, directory, filters; absent members fall back to the defaults of OpenOptions.
Result<OpenOptions> read_open_object(const Json& value) {
  if (!value.is_object()) return make_error(invalid_type_text(value, "struct OpenDialogOptions"));
  auto title = read_optional_member(value, "title", read_string);
  auto multiple = read_optional_member(value, "multiple", read_bool);
  auto directory = read_optional_member(value, "directory", read_bool);
  auto filters = read_optional_member(value, "filters", read_filters);
  if (!title) return title.error();
  if (!multiple) return multiple.error();
  if (!directory) return directory.error();
  if (!filters) return filters.error();
  return OpenOptions{std::move(*title), filters->value_or(std::vector<FileFilter>()),
                     multiple->value_or(false), directory->value_or(false)};
}

// An absent `options` argument yields a default OpenOptions, that is, a single-file open dialog
// with no title and no filters.
Result<OpenOptions> read_open_options(const Json& args) {
  auto options = read_optional_arg(args, kOpen, "options", read_open_object);
  if (!options) return options.error();
  return options->value_or(OpenOptions{});
}

// Only these three kinds are accepted; "question" is not one of them and is rejected, since the
// question type is what an absent `kind` already gives.
Result<GtkMessageType> message_type(const std::string& kind) {
  if (kind == "info") return GTK_MESSAGE_INFO;
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return make_error(invalid_args_text("kind", kConfirm, invalid_value_text(Json(kind), "\"info\", \"warning\" or \"error\"")));
}

// `message` is required. Errors are reported in the order message, title, kind, okLabel,
// cancelLabel, and the kind text is turned into a type only after all reads succeed.
Result<ConfirmOptions> read_confirm_options(const Json& args) {
  auto message = read_arg(args, kConfirm, "message", read_string);
  auto title = read_optional_arg(args, kConfirm, "title", read_string);
  auto kind = read_optional_arg(args, kConfirm, "kind", read_string);
  auto ok_label = read_optional_arg(args, kConfirm, "okLabel", read_string);
  auto cancel_label = read_optional_arg(args, kConfirm, "cancelLabel", read_string);
  if (!message) return message.error();
  // Each entry points at a Result holding an optional, so one loop can check the four optional
  // reads.
  for (const auto* read : {&title, &kind, &ok_label, &cancel_label})
    if (!*read) return read->error();
  ConfirmOptions options{std::move(*message), std::move(*title), GTK_MESSAGE_QUESTION, std::move(*ok_label),
                         std::move(*cancel_label)};
  if (*kind) {
    auto type = message_type(**kind);
    if (!type) return type.error();
    options.type = *type;
  }
  return options;
}

// GTK 3's patterns are case-sensitive: "pdf" becomes "*.[pP][dD][fF]".
std::string caseless_pattern(const std::string& extension) {
  // A lone "*" is kept as is and matches every name. For anything else a letter becomes a pair of
  // both cases, so "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]".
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
  // Each underscore is doubled, so "Save_As" becomes "Save__As", which is shown with one
  // underscore and gets no mnemonic.
  std::string out;
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// Heap state for one open call, owned by the signal connection and freed through
// delete_pending_open_cb.
struct PendingOpen {
  Responder responder;
  std::shared_ptr<PickedFiles> picked;
  bool multiple;
};

// The chooser's file names: a list of texts it hands over.
struct FileNamesRelease {
  // The chooser returns a newly allocated list whose strings also belong to the caller, so both
  // the nodes and their strings are freed.
  void operator()(GSList* names) const { g_slist_free_full(names, g_free); }
};
using FileNames = std::unique_ptr<GSList, FileNamesRelease>;

// Runs when the response handler is disconnected, which happens when the chooser is finalized
// after its last reference is dropped.
void delete_pending_open_cb(gpointer data, GClosure*) { delete static_cast<PendingOpen*>(data); }

void open_response_cb(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingOpen*>(data);
  // The emission holds its own reference; this drops the one the dialog was made with.
  GObjectPtr<GtkNativeDialog> made(dialog);
  try {
    std::vector<std::string> picked;
    // Only an accepted dialog yields paths; a cancel or a close leaves the list empty and the
    // answer null.
    if (response == GTK_RESPONSE_ACCEPT) {
      FileNames files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)));
      for (GSList* item = files.get(); item; item = item->next) picked.emplace_back(static_cast<const char*>(item->data));
    }
    // Each path goes into the shared picked-files record before the answer is given; the fs plugin
    // reads only files found in that record.
    for (const auto& path : picked) pending->picked->add(path);
    // A multiple-selection dialog answers with an array of paths; a single one answers with the
    // first path. Both answer null when nothing was picked.
    if (pending->multiple)
      pending->responder.resolve(picked.empty() ? Json(nullptr) : Json(picked));
    else
      pending->responder.resolve(picked.empty() ? Json(nullptr) : Json(picked.front()));
  } catch (const std::exception& error) {
    pending->responder.reject(Json(error.what()));
  }
}

void delete_responder_cb(gpointer data, GClosure*) { delete static_cast<Responder*>(data); }

void confirm_response_cb(GtkDialog* dialog, gint response, gpointer data) {
  // Only the OK button answers true; Cancel, Escape or closing the window gives any other response
  // code, so it answers false. Destroying the widget then disconnects the handler, which frees the
  // Responder.
  static_cast<Responder*>(data)->resolve(response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

class DialogPlugin final : public Plugin {
 public:
  DialogPlugin(std::shared_ptr<PickedFiles> picked, std::string parent)
      : m_picked(std::move(picked)), m_parent(std::move(parent)) {}

  std::string_view name() const override { return "dialog"; }

  // Returning false leaves an unknown command to other plugins; true means this plugin has
  // answered the call or will answer it.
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
  // With no window under the configured label this is null, and the dialog opens without a parent.
  GtkWindow* parent_window(App& app) const {
    Window* window = app.find_window(m_parent);
    return window ? window->gtk_window() : nullptr;
  }

  void open(App& app, Invoke& call) const {
    auto options = read_open_options(call.args);
    // Bad arguments reject the call and no dialog is made.
    if (!options) return call.responder.reject(options.error());

    GtkFileChooserAction action = options->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    // The new chooser's reference belongs to this code and is dropped in open_response_cb. A null
    // title or null button labels leave GTK's defaults.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(options->title ? options->title->c_str() : nullptr,
                                                                parent_window(app), action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options->multiple);
    // Only local files are allowed, so every name that comes back is a local path.
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    for (const auto& filter : options->filters) {
      GtkFileFilter* gtk_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
      for (const auto& extension : filter.extensions)
        gtk_file_filter_add_pattern(gtk_filter, caseless_pattern(extension).c_str());
      // The chooser takes the new filter's floating reference, so the filter is not freed here.
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), gtk_filter);
    }
    g_signal_connect_data(chooser, "response", G_CALLBACK(open_response_cb),
                          new PendingOpen{call.responder, m_picked, options->multiple}, delete_pending_open_cb,
                          GConnectFlags(0));
    // Showing the dialog does not block; the answer arrives later through the response signal.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  void confirm(App& app, Invoke& call) const {
    auto options = read_confirm_options(call.args);
    if (!options) return call.responder.reject(options.error());
    // The buttons are added below, so GTK adds none. The "%s" format keeps a '%' in the message
    // from being read as a conversion.
    GtkWidget* dialog = gtk_message_dialog_new(parent_window(app), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               options->type, GTK_BUTTONS_NONE, "%s", options->message.c_str());
    if (options->title) gtk_window_set_title(GTK_WINDOW(dialog), options->title->c_str());
    // A default label comes from GTK's own translations and keeps its mnemonic; a label given by
    // the page is made literal.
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
  // The label of the window that dialogs are made modal to; it is looked up again on every call.
  std::string m_parent;
};

}  // namespace
}  // namespace shell::detail

namespace shell::plugins {

// The picked-files record is required, because open_response_cb writes into it.
Result<std::unique_ptr<Plugin>> dialog(std::shared_ptr<PickedFiles> picked, std::string parent) {
  if (!picked) return make_error("the dialog plugin needs the picked-files record");
  return std::unique_ptr<Plugin>(std::make_unique<detail::DialogPlugin>(std::move(picked), std::move(parent)));
}

}  // namespace shell::plugins
