/*
 * Records in one shared journal every request the program makes of the shell (window show and
 * focus, menu bar, tray, shortcut registration, events and exit) and keeps what was set, so tests
 * can inspect it afterwards. Windows and the shortcut registry write into the app's journal by
 * reference, so they must not outlive the app that owns them. Each refuse flag makes its step log
 * itself first and then return an error instead of taking effect. menu_lines turns a menu tree
 * into indented text for comparison, and Call builds an invocation whose responder collects every
 * answer into a shared list.
 */
#pragma once
// A stand-in for the running shell: records what the program and the shell's facilities ask of
// it, and can be told to refuse a step.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app.hpp"
#include "shell/invoke.hpp"

namespace fake {

// One call to emit as the app saw it; the defaulted equality lets a test compare whole lists of
// emitted events at once.
struct Emitted {
  std::string event;
  shell::Json payload;
  friend bool operator==(const Emitted&, const Emitted&) = default;
};

// Builds the key used in the journal and in Shortcuts::refused: modifiers always in the order
// super, ctrl, alt, shift, each with a trailing plus, then the key. For example, Alt and Super
// with key S give "super+alt+S", whatever order the flags were combined in.
inline std::string shortcut_name(const shell::Shortcut& shortcut) {
  std::string name;
  if (shortcut.modifiers & shell::kSuper) name += "super+";
  if (shortcut.modifiers & shell::kControl) name += "ctrl+";
  if (shortcut.modifiers & shell::kAlt) name += "alt+";
  if (shortcut.modifiers & shell::kShift) name += "shift+";
  return name + shortcut.key;
}

// Every request the app was given, in order ("show main", "register super+alt+S", ...).
using Journal = std::vector<std::string>;

// Logs "show <label>" or "focus <label>" before looking at its refuse flag, so a refused step
// still appears in the journal.
class Window : public shell::Window {
 public:
  // Keeps a reference to the owning app's journal, so this window must not outlive that app.
  Window(std::string label, Journal& journal) : m_label(std::move(label)), m_journal(journal) {}
  const std::string& label() const override { return m_label; }
  shell::Result<void> show() override {
    m_journal.push_back("show " + m_label);
    if (refuse_show) return shell::make_error("show refused");
    return {};
  }
  shell::Result<void> set_focus() override {
    m_journal.push_back("focus " + m_label);
    if (refuse_focus) return shell::make_error("focus refused");
    return {};
  }
  // Returns whatever native was set to, which is null by default.
  GtkWindow* gtk_window() const override { return native; }
  bool refuse_show = false;
  bool refuse_focus = false;
  GtkWindow* native = nullptr;  // the caller keeps it alive

 private:
  std::string m_label;
  Journal& m_journal;
};

// Keeps the definition it was built from and starts menu, title and tooltip as copies of it; the
// setters change only those copies, so definition stays as built.
class Tray : public shell::TrayIcon {
 public:
  // menu, title and tooltip read from definition after it has been moved in, which works only
  // because definition is declared first among the fields; reordering the fields would make them
  // read it before it is built.
  explicit Tray(shell::TrayIconDefinition built)
      : definition(std::move(built)), menu(definition.menu), title(definition.title), tooltip(definition.tooltip) {}
  const std::string& id() const override { return definition.id; }
  // On refusal both menu and menu_updates stay as they were, so the counter counts accepted menus
  // only.
  shell::Result<void> set_menu(shell::menu::Menu next) override {
    if (refuse_menu) return shell::make_error("menu refused by the tray");
    menu = std::move(next);
    ++menu_updates;
    return {};
  }
  // refuse_text refuses the title and the tooltip alike.
  shell::Result<void> set_title(std::string next) override {
    if (refuse_text) return shell::make_error("title refused");
    title = std::move(next);
    return {};
  }
  shell::Result<void> set_tooltip(std::string next) override {
    if (refuse_text) return shell::make_error("tooltip refused");
    tooltip = std::move(next);
    return {};
  }

  shell::TrayIconDefinition definition;
  shell::menu::Menu menu;
  std::string title;
  std::string tooltip;
  int menu_updates = 0;
  bool refuse_menu = false;
  bool refuse_text = false;
};

class Shortcuts : public shell::GlobalShortcuts {
 public:
  explicit Shortcuts(Journal& journal) : m_journal(journal) {}
  // Logs the attempt before anything else, then fails if the name is in refused or an equal
  // shortcut is already registered; both cases give the same message, so the error alone does not
  // tell them apart.
  shell::Result<void> register_shortcut(const shell::Shortcut& shortcut) override {
    m_journal.push_back("register " + shortcut_name(shortcut));
    if (refused.count(shortcut_name(shortcut)) || is_registered(shortcut))
      return shell::make_error(shortcut_name(shortcut) + " is already registered");
    registered.push_back(shortcut);
    return {};
  }
  // Removes every equal entry and succeeds even when the shortcut was never registered.
  shell::Result<void> unregister(const shell::Shortcut& shortcut) override {
    std::erase(registered, shortcut);
    return {};
  }
  bool is_registered(const shell::Shortcut& shortcut) const override {
    return std::find(registered.begin(), registered.end(), shortcut) != registered.end();
  }

  std::vector<shell::Shortcut> registered;
  std::set<std::string> refused;  // by shortcut_name

 private:
  Journal& m_journal;
};

// Gives the name menu_lines prints for a standard entry; "?" comes back for a value outside the
// listed cases.
inline std::string standard_name(shell::menu::StandardKind kind) {
  switch (kind) {
    case shell::menu::StandardKind::Quit: return "Quit";
    case shell::menu::StandardKind::Undo: return "Undo";
    case shell::menu::StandardKind::Redo: return "Redo";
    case shell::menu::StandardKind::Cut: return "Cut";
    case shell::menu::StandardKind::Copy: return "Copy";
    case shell::menu::StandardKind::Paste: return "Paste";
    case shell::menu::StandardKind::SelectAll: return "SelectAll";
  }
  return "?";
}

// A menu as lines, submenu children indented by two spaces, for readable comparisons:
// `item <id> "<text>"`, `standard <kind> "<text>"`, `separator`, `submenu "<text>"`,
// each followed by " disabled" when not enabled.
inline void append_menu_lines(const std::vector<shell::menu::Entry>& entries, const std::string& indent,
                              std::vector<std::string>& lines) {
  using Kind = shell::menu::Entry::Kind;
  for (const auto& entry : entries) {
    std::string line = indent;
    switch (entry.kind) {
      case Kind::Item: line += "item " + entry.id + " \"" + entry.text + "\""; break;
      case Kind::Standard: line += "standard " + standard_name(entry.standard) + " \"" + entry.text + "\""; break;
      case Kind::Separator: line += "separator"; break;
      case Kind::Submenu: line += "submenu \"" + entry.text + "\""; break;
    }
    if (!entry.enabled) line += " disabled";
    lines.push_back(line);
    // Children follow their submenu's line, depth first, two spaces deeper; a submenu "File"
    // holding item quit "Quit" gives `submenu "File"` then `  item quit "Quit"`.
    if (entry.kind == Kind::Submenu) append_menu_lines(entry.children, indent + "  ", lines);
  }
}

inline std::vector<std::string> menu_lines(const shell::menu::Menu& menu) {
  std::vector<std::string> lines;
  append_menu_lines(menu.entries, "", lines);
  return lines;
}

// The pixels of the default window icon, handed to the image with width and height 2.
inline const std::array<std::uint8_t, 16> kIconPixels{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 1, 2, 3, 4};

// Takes its base as a parameter so the same recording behaviour can sit on shell::App or on an
// interface derived from it.
template <class Base>
class BasicApp : public Base {
 public:
  // shortcuts is handed the journal before the body runs; journal is declared before shortcuts, so
  // it is already constructed by then.
  BasicApp() : shortcuts(journal) {
    app_context.config.identifier = "com.tidvara.test";
    app_context.config.kept.product_name = "Tidvara";
    app_context.default_window_icon = shell::Image{kIconPixels, 2, 2};
  }

  const shell::AppContext& context() const override { return app_context; }

  // The payload goes to emitted; the journal keeps only the event name.
  void emit(std::string_view event, const shell::Json& payload) override {
    emitted.push_back({std::string(event), payload});
    journal.push_back("emit " + std::string(event));
  }

  shell::Window* find_window(std::string_view label) override {
    auto found = windows.find(std::string(label));
    return found == windows.end() ? nullptr : found->second.get();
  }
  // A label that already exists gets a fresh window, and any pointer or reference to the old one
  // is then invalid.
  Window& add_window(const std::string& label) {
    auto& slot = windows[label];
    slot = std::make_unique<Window>(label, journal);
    return *slot;
  }

  // On refusal app_menu keeps its previous value, empty if none was ever set.
  shell::Result<void> set_app_menu(shell::menu::Menu menu) override {
    journal.push_back("set_app_menu");
    if (refuse_app_menu) return shell::make_error("menu bar refused");
    app_menu = std::move(menu);
    return {};
  }
  void on_menu_event(shell::MenuHandler handler) override {
    journal.push_back("on_menu_event");
    menu_handler = std::move(handler);
  }

  // Only one tray is held: a new build replaces the previous one, while a refused build leaves it
  // in place.
  shell::Result<void> build_tray_icon(shell::TrayIconDefinition definition) override {
    journal.push_back("build_tray_icon " + definition.id);
    if (refuse_tray) return shell::make_error("tray refused");
    tray = std::make_unique<Tray>(std::move(definition));
    return {};
  }
  // Null when there is no tray or its id differs.
  shell::TrayIcon* tray_by_id(std::string_view id) override {
    return tray && tray->id() == id ? tray.get() : nullptr;
  }
  // The tray as the program built it, for tests that start from one.
  Tray& add_tray(const std::string& id = "main-tray") {
    shell::TrayIconDefinition definition;
    definition.id = id;
    tray = std::make_unique<Tray>(std::move(definition));
    return *tray;
  }

  shell::GlobalShortcuts& global_shortcuts() override { return shortcuts; }

  // Records the code instead of ending the process, so the test keeps running after the program
  // asks to exit.
  void exit(int code) override {
    journal.push_back("exit " + std::to_string(code));
    exit_code = code;
  }

  shell::AppContext app_context;
  Journal journal;
  std::vector<Emitted> emitted;
  std::map<std::string, std::unique_ptr<Window>> windows;
  std::optional<shell::menu::Menu> app_menu;
  shell::MenuHandler menu_handler;
  std::unique_ptr<Tray> tray;
  Shortcuts shortcuts;
  // Stays empty until exit is called; it then holds the last code given.
  std::optional<int> exit_code;
  bool refuse_app_menu = false;
  bool refuse_tray = false;
};

using App = BasicApp<shell::App>;

// A call as the bridge hands it over, and what it was answered.
struct Call {
  struct Answer {
    bool ok = false;
    shell::Json value;
  };
  // Held by a shared pointer that the responder captures, so answers reach this list wherever the
  // responder is called from.
  std::shared_ptr<std::vector<Answer>> answers = std::make_shared<std::vector<Answer>>();
  shell::Invoke invoke;

  // answers is declared before invoke, so it already holds its list when the responder captures
  // it; swapping the two fields would capture an empty pointer.
  Call(std::string command, shell::Json args)
      : invoke{std::move(command), std::move(args), shell::Caller{"main", "main", true, "tidvara://localhost/"},
               shell::Responder([answers = answers](bool ok, const shell::Json& value) {
                 answers->push_back({ok, value});
               })} {}

  bool answered() const { return !answers->empty(); }
  // Gives the first answer; call it only once answered() is true, since front on an empty list is
  // undefined.
  const Answer& answer() const { return answers->front(); }
};

}  // namespace fake
