#pragma once
// The shell's concrete application, for the built-in facilities that need more than `App`.
#include <gtk/gtk.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/plugin.hpp"

namespace shell::detail {

// Files the user picked in an open dialog during this run: the only ones the file reader reads.
class PickedFiles {
 public:
  void add(const std::string& path);
  // Compared after resolving links, so another name for a picked file is still that file.
  bool allows(const std::string& path) const;

 private:
  mutable std::mutex m_lock;
  std::set<std::string> m_paths;
};

class ShellApp : public App {
 public:
  // The GTK window of a window label, or null.
  virtual GtkWindow* gtk_window(std::string_view label) = 0;
  virtual PickedFiles& picked_files() = 0;
  // The global-shortcut facility announces itself here when it is set up.
  virtual void set_global_shortcuts(GlobalShortcuts* facility) = 0;
};

}  // namespace shell::detail
