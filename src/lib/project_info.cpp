/*
 * Reads the project list the page sends for the tray menu into ProjectInfo values. Each element of
 * the list may be an object with "id" and "name" or an array [id, name], and read_project_list
 * picks the reader by the element's JSON kind. The first element that fails ends the whole read
 * with that element's error text, so no partial list is ever returned.
 */
#include <optional>

#include "shell/arg_reader.hpp"
#include "tidvara/project_info.hpp"

namespace tidvara {
namespace {

constexpr std::string_view kProjectInfo = "struct ProjectInfo";
constexpr std::string_view kTwoElements = "struct ProjectInfo with 2 elements";
constexpr std::string_view kFewerElements = "fewer elements in array";

}  // namespace

shell::Result<std::vector<ProjectInfo>> read_project_list(const shell::Json& value) {
  if (!value.is_array()) return shell::make_error(shell::invalid_type_text(value, "a sequence"));
  std::vector<ProjectInfo> projects;
  projects.reserve(value.size());
  for (const auto& element : value) {
    // An element that is neither object nor array, such as 7, fails as a wrong type against
    // "struct ProjectInfo".
    shell::Result<ProjectInfo> project = element.is_object()  ? read_project_info_object(element)
                                         : element.is_array() ? read_project_info_array(element)
                                                              : shell::make_error(shell::invalid_type_text(element, kProjectInfo));
    if (!project) return project.error();
    projects.push_back(std::move(project).value());
  }
  return projects;
}

shell::Result<ProjectInfo> read_project_info_object(const shell::Json& value) {
  if (!value.is_object()) return shell::make_error(shell::invalid_type_text(value, kProjectInfo));
  std::optional<std::int64_t> id;
  std::optional<std::string> name;
  // The object's members are kept sorted by name, byte by byte.
  for (const auto& [key, member] : value.items()) {
    // Keys are compared exactly, so "ID" or "Name" are skipped like any other unknown member; a
    // bad "id" fails before "name" is looked at.
    if (key == "id") {
      auto read = shell::read_i64(member);
      if (!read) return read.error();
      id = *read;
    } else if (key == "name") {
      auto read = shell::read_string(member);
      if (!read) return read.error();
      name = std::move(read).value();
    }
  }
  // When both are missing, only the missing "id" is reported.
  if (!id) return shell::make_error(shell::missing_field_text("id"));
  if (!name) return shell::make_error(shell::missing_field_text("name"));
  return ProjectInfo{*id, std::move(*name)};
}

shell::Result<ProjectInfo> read_project_info_array(const shell::Json& value) {
  if (!value.is_array()) return shell::make_error(shell::invalid_type_text(value, kProjectInfo));
  // The checks interleave length and type: [5] reads id 5 and then fails with length 1; ["x"]
  // fails on the id's type before any length check; [1, "a", 2] reads both and then fails with
  // length 3 against "fewer elements in array".
  if (value.empty()) return shell::make_error(shell::invalid_length_text(0, kTwoElements));
  auto id = shell::read_i64(value[0]);
  if (!id) return id.error();
  if (value.size() == 1) return shell::make_error(shell::invalid_length_text(1, kTwoElements));
  auto name = shell::read_string(value[1]);
  if (!name) return name.error();
  if (value.size() > 2) return shell::make_error(shell::invalid_length_text(value.size(), kFewerElements));
  return ProjectInfo{*id, std::move(name).value()};
}

}  // namespace tidvara
