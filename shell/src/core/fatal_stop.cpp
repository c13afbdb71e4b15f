/*
 * Reports start-up failures on standard error and ends the process at once with code 101. _exit
 * skips exit handlers, so stderr is flushed first.
 */
#include "fatal_stop.hpp"

#include <unistd.h>

#include <cstdio>

namespace shell::detail {

void fatal_stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  _exit(101);
}

void setup_step_failed(const std::string& error) {
  fatal_stop("Failed to setup app: error encountered during setup hook: " + error);
}

}  // namespace shell::detail
