/*
 * Reads a whole file into one string in 64 KiB chunks, retrying reads interrupted by a signal, and
 * reports a failed open or read through the caller's errno slot.
 */
#include "whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace shell::detail {

std::optional<std::string> read_whole_file(const char* path, int& error) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  std::string content;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      ::close(fd);
      return std::nullopt;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace shell::detail
