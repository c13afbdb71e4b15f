/*
 * Tells whether the process was started with an exact "--automation" argument by scanning
 * /proc/self/cmdline. Builds without SHELL_AUTOMATION always return false.
 */
#include "helpers/automation.hpp"

#include <fstream>
#include <iterator>
#include <string>

namespace shell::detail {

bool started_for_automation() {
#ifdef SHELL_AUTOMATION
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    // Arguments are separated by NUL; on the last one, npos makes the span run to the end.
    if (all.compare(start, end - start, "--automation") == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
#endif
  return false;
}

}  // namespace shell::detail
