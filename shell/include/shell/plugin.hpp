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
  // The exit, in three steps on the main thread. First, while the main loop still runs: take no
  // new work and answer every call still out (cancelled, say), so that no answer is left for
  // another thread to hand in later.
  virtual void stop(App& app) { (void)app; }
  // Whether work handed to other threads has yet to end; once the loop has ended the exit waits
  // until none has, for a bounded time, and then leaves what is still out behind.
  virtual bool settled() const { return true; }
  // Last, before the windows are torn down; waited for. Runs `stop` first when it has not run.
  virtual void on_exit(App& app) { (void)app; }
};

}  // namespace shell
