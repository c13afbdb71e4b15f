#pragma once
// Lines that report a change another program makes as often as it likes (the desktop giving a
// shortcut a new trigger), bounded in number. Main loop only.
#include <glib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace shell::detail {

class ChangeLines {
 public:
  using Write = std::function<void(const std::string&)>;
  struct Settings {
    std::size_t lines = 6;  // written in one window
    std::chrono::milliseconds window{30000};
    std::string note;  // written once in a window whose lines are spent
    Write write;
  };

  explicit ChangeLines(Settings settings);
  ~ChangeLines();
  ChangeLines(const ChangeLines&) = delete;
  ChangeLines& operator=(const ChangeLines&) = delete;

  // Written now, whatever the budget (an answer the program asked for); what `key` shows from now.
  void show(const std::string& key, std::string line);
  // Written only when it is not what `key` shows already, and while the window has lines left;
  // otherwise held, the latest for each key, until the window ends, and then written in the order
  // the keys were first met.
  void change(const std::string& key, std::string line);

 private:
  static gboolean window_end_cb(gpointer self);
  void write(const std::string& key, std::string line);
  void hold(const std::string& key, std::string line);

  Settings m_settings;
  std::vector<std::string> m_keys;  // in the order first met: held lines are written in it
  std::map<std::string, std::string> m_shown;
  std::map<std::string, std::string> m_held;
  gint64 m_window_start = 0;  // monotonic µs
  std::size_t m_written = 0;  // in the window from m_window_start
  bool m_noted = false;
  guint m_window_end = 0;
};

}  // namespace shell::detail
