#pragma once
#include <optional>
#include <string>

namespace shell::detail {

// The whole content of a file, or none with `error` set to the errno of the failure.
std::optional<std::string> read_whole_file(const char* path, int& error);

}  // namespace shell::detail
