// tidvara_tray_layout [ROUNDS]: how long the tray's main loop works on one menu question of a host
// (GetLayout, GetGroupProperties), on the largest menus the tray takes. The tray runs as in the
// program, on the session bus this process is given; a host on a connection and thread of its own
// asks each question ROUNDS times (5) after a change of the menu, twice in a row: the first is the
// server's to answer, the second may find the answer kept. The main loop's work is its time
// outside poll(), from the question sent to its answer received.
#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/fake_app.hpp"
#include "tidvara/tray_menu.hpp"
#include "tray/bus_text.hpp"
#include "tray/status_notifier.hpp"

namespace {

using shell::detail::StatusNotifierItem;

// Running total of microseconds spent inside poll() on the default context. timed_poll adds to it,
// and busy_ms_until reads it as a difference.
gint64 g_polled_us = 0;
// GLib's own poll function, saved in main before timed_poll replaces it; timed_poll delegates to
// it.
GPollFunc g_poll_func = nullptr;

// Times each call to the real poll, so time spent waiting on descriptors is counted apart from the
// main loop's work.
gint timed_poll(GPollFD* fds, guint count, gint timeout) {
  const gint64 start = g_get_monotonic_time();
  const gint result = g_poll_func(fds, count, timeout);
  g_polled_us += g_get_monotonic_time() - start;
  return result;
}

// The main loop's time outside poll() until `done` holds, in ms.
double busy_ms_until(const std::function<bool()>& done) {
  const gint64 start = g_get_monotonic_time();
  const gint64 polled = g_polled_us;
  while (!done()) g_main_context_iteration(nullptr, TRUE);
  // Busy time is elapsed time minus polled time, e.g. 12 ms elapsed with 9.5 ms in poll gives 2.5
  // ms. done is checked before each blocking iteration, so a condition that already holds costs no
  // iteration.
  return ((g_get_monotonic_time() - start) - (g_polled_us - polled)) / 1000.0;
}

// parameters is called at ask time, not when the list is built. Its lambdas capture ids and
// submenu by reference, so they see values read from earlier answers.
struct Question {
  std::string name;
  const char* method;
  std::function<GVariant*()> parameters;
};

// bytes is the size of the reply's serialized GVariant. On a failed call, reply stays empty and
// error holds the GError message.
struct Answer {
  double round_trip_ms = 0;
  gsize bytes = 0;
  shell::GPtr<GVariant> reply;
  std::string error;
};

// The host: one blocking call at a time on a thread of its own, so that only the tray's work is
// on this main loop.
class Host {
 public:
  // A bus connection of its own, apart from the default context that the tray's main loop runs.
  Host(std::string bus_name, std::string path) : m_bus_name(std::move(bus_name)), m_path(std::move(path)) {
    m_connection = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~Host() { g_object_unref(m_connection); }

  // Runs one blocking call on a new thread while this thread iterates the main loop until the
  // call's flag is set. m_busy_ms then holds the tray's work for this one question.
  Answer ask(const char* method, GVariant* parameters) {
    struct Call {
      Host* host;
      const char* method;
      GVariant* parameters;
      Answer answer;
      gint done;
    } call{this, method, g_variant_ref_sink(parameters), {}, 0};
    GThread* thread = g_thread_new("host", [](gpointer data) -> gpointer {
      auto* c = static_cast<Call*>(data);
      const gint64 start = g_get_monotonic_time();
      GError* error = nullptr;
      GVariant* reply = g_dbus_connection_call_sync(c->host->m_connection, c->host->m_bus_name.c_str(),
                                                    c->host->m_path.c_str(), "com.canonical.dbusmenu", c->method,
                                                    c->parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
      c->answer.round_trip_ms = (g_get_monotonic_time() - start) / 1000.0;
      if (reply) {
        c->answer.bytes = g_variant_get_size(reply);
        c->answer.reply.reset(reply);
      } else {
        c->answer.error = error->message;
        g_error_free(error);
      }
      // The flag is set before the wakeup, so the iteration the wakeup ends finds done true.
      // Without the wakeup, the main thread could stay in poll until some other source fired.
      g_atomic_int_set(&c->done, 1);
      g_main_context_wakeup(nullptr);
      return nullptr;
    }, &call);
    m_busy_ms = busy_ms_until([&] { return g_atomic_int_get(&call.done) != 0; });
    // call lives on this stack frame, so the thread must be joined before the frame returns.
    g_thread_join(thread);
    g_variant_unref(call.parameters);
    return std::move(call.answer);
  }
  double busy_ms() const { return m_busy_ms; }

 private:
  std::string m_bus_name;
  std::string m_path;
  GDBusConnection* m_connection = nullptr;
  double m_busy_ms = 0;
};

// The length is passed explicitly; the appended nullptr also terminates the list. An empty list
// gives an empty as.
GVariant* strv(const std::vector<const char*>& names) {
  std::vector<const char*> list(names);
  list.push_back(nullptr);
  return g_variant_new_strv(list.data(), static_cast<gssize>(names.size()));
}

// Every id of a layout, the first submenu's id.
void collect_ids(GVariant* layout, std::vector<gint32>& ids, gint32& submenu) {
  gint32 id = 0;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &id, &properties, &children);
  ids.push_back(id);
  if (submenu == 0 && id != 0 && g_variant_n_children(children) > 0) submenu = id;
  for (gsize at = 0; at < g_variant_n_children(children); ++at) {
    GVariant* boxed = g_variant_get_child_value(children, at);
    GVariant* child = g_variant_get_variant(boxed);
    collect_ids(child, ids, submenu);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(properties);
  g_variant_unref(children);
}

// For an even count this takes the upper middle value: {1,3,5,7} gives 5. An empty list gives 0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double largest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

struct MenuCase {
  std::string name;
  // Two menus of the case, so that every round changes the menu.
  std::function<shell::menu::Menu(bool)> make;
};

// Ids run from 1 to count, and each name is name_bytes copies of one letter, cycling a to z.
// variant changes only the selected project, 2 instead of 1, so consecutive rounds differ.
tidvara::TrayMenuState projects(std::size_t count, std::size_t name_bytes, bool variant) {
  tidvara::TrayMenuState state;
  for (std::size_t at = 0; at < count; ++at)
    state.projects.push_back({static_cast<std::int64_t>(at + 1), std::string(name_bytes, 'a' + at % 26)});
  state.selected_project_id = variant ? 2 : 1;
  return state;
}

shell::menu::Menu program_menu(std::size_t count, std::size_t name_bytes, bool variant) {
  return *tidvara::make_tray_menu(projects(count, name_bytes, variant));
}

// The longest project names with which the program's largest menu still fits the tray's bound.
std::size_t longest_names_taken(StatusNotifierItem& tray) {
  // Binary search for the largest name length that set_menu accepts. The upper middle keeps the
  // search moving: with low 1 and high 4, middle is 3, and if it is accepted the next middle is 4.
  // Each probe replaces the tray's menu when accepted. The result is 1 even if no length is
  // accepted.
  std::size_t low = 1;
  std::size_t high = shell::detail::kMaxTrayTextBytes;
  while (low < high) {
    const std::size_t middle = (low + high + 1) / 2;
    if (tray.set_menu(program_menu(tidvara::MAX_TRAY_PROJECTS, middle, false)).ok())
      low = middle;
    else
      high = middle - 1;
  }
  return low;
}

// The most plain entries the tray takes, each with an eight-byte label.
shell::menu::Menu many_entries(bool variant) {
  std::vector<shell::menu::Entry> entries;
  // Each entry is counted as the tray's per-entry overhead plus 16 bytes. Ids are "i0", "i1" and
  // so on, and variant swaps every label from x's to y's.
  const std::size_t count = shell::detail::kMaxTrayMenuBytes / (shell::detail::kTrayEntryOverheadBytes + 16);
  for (std::size_t at = 0; at < count; ++at)
    entries.push_back(*shell::menu::make_item(("i" + std::to_string(at)).c_str(), variant ? "yyyyyyyy" : "xxxxxxxx"));
  return *shell::menu::make_menu(std::move(entries));
}

}  // namespace

int main(int argc, char** argv) {
  // A ROUNDS value below 1, or one atoi cannot parse (0), becomes 1.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "tidvara_tray_layout: no session bus (run it under dbus-run-session)\n");
    return 2;
  }
  GMainContext* context = g_main_context_default();
  g_poll_func = g_main_context_get_poll_func(context);
  // The poll function is replaced before the tray exists, so every main-loop wait after this point
  // is timed.
  g_main_context_set_poll_func(context, timed_poll);

  fake::App app;
  shell::TrayIconDefinition definition;
  definition.id = "main-tray";
  definition.menu = *tidvara::make_tray_menu({});
  auto created = StatusNotifierItem::create(app, std::move(definition));
  if (!created) {
    std::fprintf(stderr, "tidvara_tray_layout: %s\n", created.error().message.c_str());
    return 1;
  }
  StatusNotifierItem& tray = **created;
  // Iterates the loop until the tray is shown; the time is not reported.
  busy_ms_until([&] { return tray.shown(); });

  const std::size_t longest = longest_names_taken(tray);
  const std::vector<MenuCase> cases = {
      {"500 projects, names of 200 bytes", [](bool v) { return program_menu(tidvara::MAX_TRAY_PROJECTS, 200, v); }},
      {"500 projects, names of " + std::to_string(longest) + " bytes (the longest the tray takes)",
       [longest](bool v) { return program_menu(tidvara::MAX_TRAY_PROJECTS, longest, v); }},
      {"the most entries the tray takes (" +
           std::to_string(shell::detail::kMaxTrayMenuBytes / (shell::detail::kTrayEntryOverheadBytes + 16)) +
           " items of 8 bytes, not a menu of the program's)",
       many_entries},
  };
  const std::vector<const char*> client_names = {"type", "label", "visible", "enabled", "children-display", "accessible-desc"};
  const std::vector<const char*> qt_names = {"type", "label", "enabled", "visible", "icon-name", "icon-data",
                                             "shortcut", "toggle-type", "toggle-state", "children-display"};

  Host host(tray.bus_name(), tray.menu_object_path());
  std::printf("GetLayout and GetGroupProperties on the tray's main loop, %d rounds, in ms (median / largest)\n\n", rounds);
  for (const auto& menu_case : cases) {
    std::vector<double> set_ms;
    struct Figures {
      std::vector<double> first, again, first_trip, again_trip;
      gsize bytes = 0;
      std::string error;
    };
    std::vector<std::string> names;
    std::vector<Figures> figures;
    for (int round = 0; round < rounds; ++round) {
      // Alternating the variant makes every set_menu a change from the menu before it.
      const shell::menu::Menu menu = menu_case.make(round % 2 == 1);
      const gint64 start = g_get_monotonic_time();
      if (auto set = tray.set_menu(menu); !set) {
        std::fprintf(stderr, "tidvara_tray_layout: %s\n", set.error().message.c_str());
        return 1;
      }
      set_ms.push_back((g_get_monotonic_time() - start) / 1000.0);
      // The server's revision comes in an idle of its own.
      busy_ms_until([] { return !g_main_context_pending(nullptr); });
      // The whole menu first: its answer gives the ids the other questions name.
      std::vector<gint32> ids;
      gint32 submenu = 0;
      // Parent 0 with depth -1 and no property names: the whole tree with all properties.
      const auto whole = [] { return g_variant_new("(ii@as)", 0, -1, strv({})); };
      const auto read_ids = [&](const Answer& answer) {
        // Only the first successful reply fills ids, which is the whole menu's first answer. If
        // that call fails, ids stays empty and submenu stays 0 for the later questions.
        if (!answer.reply || !ids.empty()) return;
        GVariant* layout = g_variant_get_child_value(answer.reply.get(), 1);
        collect_ids(layout, ids, submenu);
        g_variant_unref(layout);
      };
      const std::vector<Question> questions = {
          {"GetLayout(0, -1, []): the whole menu", "GetLayout", whole},
          {"GetLayout(0, -1, six names): libdbusmenu's client", "GetLayout",
           [&] { return g_variant_new("(ii@as)", 0, -1, strv(client_names)); }},
          {"GetLayout(submenu, 1, ten names): Qt's importer", "GetLayout",
           [&] { return g_variant_new("(ii@as)", submenu, 1, strv(qt_names)); }},
          {"GetGroupProperties(every id, [])", "GetGroupProperties",
           [&] {
             return g_variant_new("(@ai@as)",
                                  g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids.data(), ids.size(), sizeof(gint32)),
                                  strv({}));
           }},
      };
      names = {};
      for (const auto& question : questions) names.push_back(question.name);
      figures.resize(questions.size());
      for (std::size_t at = 0; at < questions.size(); ++at) {
        // Each question is asked twice in a row: first right after the change, then again with no
        // change in between.
        for (int time = 0; time < 2; ++time) {
          const Answer answer = host.ask(questions[at].method, questions[at].parameters());
          read_ids(answer);
          auto& f = figures[at];
          // An error from any round stays on the figures; bytes comes from the last answer.
          if (!answer.error.empty()) f.error = answer.error;
          f.bytes = answer.bytes;
          (time == 0 ? f.first : f.again).push_back(host.busy_ms());
          (time == 0 ? f.first_trip : f.again_trip).push_back(answer.round_trip_ms);
        }
      }
    }
    std::printf("%s\n  set_menu: %.1f / %.1f\n", menu_case.name.c_str(), median(set_ms), largest(set_ms));
    for (std::size_t at = 0; at < names.size(); ++at) {
      const auto& f = figures[at];
      std::printf("  %-52s first %7.1f / %7.1f (round trip %7.1f), again %7.1f / %7.1f (round trip %7.1f), %zu bytes%s%s\n",
                  names[at].c_str(), median(f.first), largest(f.first), median(f.first_trip), median(f.again),
                  largest(f.again), median(f.again_trip), static_cast<std::size_t>(f.bytes),
                  f.error.empty() ? "" : "; error: ", f.error.c_str());
    }
    std::printf("\n");
  }
  return 0;
}
