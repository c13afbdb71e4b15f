#pragma once
// The files the user picked in an open dialog during this run: the only ones the file reader reads.
#include <sys/types.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace shell {

// A picked file: its resolved path, and which file it was when it was picked.
struct PickedFile {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

// Shared by the open dialog, which records, and the file reader, which looks up; any thread.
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

}  // namespace shell
