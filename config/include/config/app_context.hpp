#pragma once
#include "shell/context.hpp"

namespace config {

// The one record the shell runs from. Reads no file, setting or environment: every run builds
// the same record. Fails only when a compiled-in constant fails to parse.
shell::Result<shell::AppContext> build_app_context();

}  // namespace config
