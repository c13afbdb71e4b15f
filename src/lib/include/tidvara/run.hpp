#pragma once
#include <functional>

#include "shell/builder.hpp"
#include "shell/context.hpp"

namespace tidvara {

inline constexpr std::size_t CONTEXT_STACK_SIZE = 8 * 1024 * 1024;

// What start-up is made of, so that a test can make each part fail.
struct Startup {
  std::function<shell::Result<shell::AppContext>()> build_context;
  shell::SetupStep setup;
};

// The program's own start-up: `config::build_app_context` and `setup_shell`.
Startup default_startup();

// Assembles the shell and runs it until the application exits. Every start-up failure ends the
// process with a message on standard error and exit code 101; returns the loop's exit code.
int run(Startup startup = default_startup());

}  // namespace tidvara
