#pragma once
// The shell's concrete application, for the built-in facilities that need more than `App`.
#include <gtk/gtk.h>

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/plugin.hpp"

namespace shell::detail {

// A picked file: its resolved path, and which file it was when it was picked.
struct PickedFile {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

// Files the user picked in an open dialog during this run: the only ones the file reader reads.
class PickedFiles {
 public:
  // A path that names no file now is not recorded.
  void add(const std::string& path);
  // The picked file that `path` names, compared after resolving links, so another name for a
  // picked file is still that file.
  std::optional<PickedFile> find(const std::string& path) const;
  bool allows(const std::string& path) const { return find(path).has_value(); }

 private:
  mutable std::mutex m_lock;
  std::map<std::string, PickedFile> m_files;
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
