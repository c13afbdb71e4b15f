#pragma once
#include <string>

#include "shell/result.hpp"

namespace shell {

// Opens an address with the desktop's handler (xdg-open) as a child process with an argument
// vector, never through a shell; does not wait for it.
Result<void> open_with_system(const std::string& address);

}  // namespace shell
