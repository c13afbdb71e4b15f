#pragma once
#include <string>

namespace shell::detail {

// A base directory of the XDG layout: `variable` when it holds an absolute path (a relative one
// is ignored, as the layout says), else the home directory joined with `fallback_under_home`;
// empty when neither is known.
std::string xdg_base_directory(const char* variable, const char* fallback_under_home);

}  // namespace shell::detail
