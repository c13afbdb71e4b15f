#include "shell/system_open.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace shell {

Result<void> open_with_system(const std::string& address) {
  // xdg-open would read such an argument as one of its options.
  if (address.empty() || address.front() == '-') return make_error("refused to open \"" + address + "\"");
  if (address.find('\0') != std::string::npos) return make_error("refused to open an address holding a NUL character");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets standard input, output and error, and none of the program's other files.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  std::string program = "xdg-open";
  std::string argument = address;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  int error = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return make_error("cannot start xdg-open: " + std::string(std::strerror(error)));

  // Not waited for by the caller; reaped here so that it leaves no zombie behind.
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace shell
