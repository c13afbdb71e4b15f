#pragma once
#include <string_view>

#include "shell/acl.hpp"
#include "shell/invoke.hpp"
#include "shell/result.hpp"

namespace shell {

class App;

// A built-in facility, called by pages as "plugin:<name>|<command>" after the permission check.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Once, in the order the plugins were added, before the event loop starts.
  virtual Result<void> setup(App& app) {
    (void)app;
    return {};
  }
  // Answers `call` and returns true when this facility implements `command`.
  virtual bool invoke(App& app, std::string_view command, Invoke& call, const CommandScopes& scopes) {
    (void)app, (void)command, (void)call, (void)scopes;
    return false;
  }
  // At exit, before the process ends; waited for.
  virtual void on_exit(App& app) { (void)app; }
};

}  // namespace shell
