#pragma once
// A project as the page sends it for the tray menu, and the reading of the page's list.
#include <cstdint>
#include <string>
#include <vector>

#include "shell/json.hpp"
#include "shell/result.hpp"

namespace tidvara {

struct ProjectInfo {
  std::int64_t id = 0;
  std::string name;
  friend bool operator==(const ProjectInfo&, const ProjectInfo&) = default;
};

// `projects`: an array whose elements are objects or two-element arrays.
shell::Result<std::vector<ProjectInfo>> read_project_list(const shell::Json& value);
// Members in byte order of their names; members other than "id" and "name" are skipped.
shell::Result<ProjectInfo> read_project_info_object(const shell::Json& value);
// Exactly [id, name].
shell::Result<ProjectInfo> read_project_info_array(const shell::Json& value);

}  // namespace tidvara
