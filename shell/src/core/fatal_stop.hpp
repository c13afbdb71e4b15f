#pragma once
#include <string>

namespace shell::detail {

// Stops the process the way start-up failures must: the message on standard error, code 101.
[[noreturn]] void fatal_stop(const std::string& message);

// A refusal of the setup step, also one that is known only after the step has returned.
[[noreturn]] void setup_step_failed(const std::string& error);

}  // namespace shell::detail
