#pragma once
#include <cstddef>
#include <limits>
#include <optional>
#include <string>

namespace shell::detail {

// The whole content of a file, or none with `error` set to the errno of the failure; EFBIG
// when it holds more than `max_bytes`.
std::optional<std::string> read_whole_file(const char* path, int& error,
                                           std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
// The same from an open descriptor, read to its end.
std::optional<std::string> read_to_end(int fd, int& error,
                                       std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

}  // namespace shell::detail
