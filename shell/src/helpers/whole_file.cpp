/*
 * Reads a descriptor or a named file to its end into a string, capped at max_bytes, and reports
 * any failure as an errno value in error.
 */
#include "whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace shell::detail {

std::optional<std::string> read_to_end(int fd, int& error, std::size_t max_bytes) {
  std::string content;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return std::nullopt;
    }
    // Compared by subtraction so that size plus n cannot overflow. Content never exceeds
    // max_bytes, so the subtraction cannot wrap.
    if (static_cast<std::size_t>(n) > max_bytes - content.size()) {
      error = EFBIG;
      return std::nullopt;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

std::optional<std::string> read_whole_file(const char* path, int& error, std::size_t max_bytes) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  auto content = read_to_end(fd, error, max_bytes);
  ::close(fd);
  return content;
}

}  // namespace shell::detail
