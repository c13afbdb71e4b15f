#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/invoke.hpp"
#include "shell/plugin.hpp"
#include "shell/result.hpp"
#include "shell/single_instance.hpp"

namespace shell {

using SetupStep = std::function<Result<void>(App& app)>;

class Builder {
 public:
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& invoke_handler(CommandDispatcher dispatcher);
  Builder& setup(SetupStep step);
  // What App::global_shortcuts() answers with; without one, every registration is refused.
  Builder& global_shortcuts(std::shared_ptr<GlobalShortcuts> shortcuts);
  // While the application runs, each later start of the program that `instance` turned away
  // calls `on_activate`, on the main loop.
  Builder& on_activate(std::shared_ptr<SingleInstance> instance, std::function<void(App&)> on_activate);

  // Runs the event loop on the calling (main) thread. Creates the windows of the configuration,
  // then runs the setup step; a window that cannot be created or a failing setup step writes
  // "Failed to setup app: ..." to standard error and ends the process with code 101.
  // Returns the exit code asked for by App::exit, or the error that kept the application from running.
  Result<int> run(AppContext context);

 private:
  std::vector<std::unique_ptr<Plugin>> m_plugins;
  CommandDispatcher m_dispatcher;
  SetupStep m_setup;
  std::shared_ptr<GlobalShortcuts> m_shortcuts;
  std::shared_ptr<SingleInstance> m_instance;
  std::function<void(App&)> m_on_activate;
};

}  // namespace shell
