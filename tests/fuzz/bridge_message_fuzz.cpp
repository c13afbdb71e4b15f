// A page's message, from its text to the command it reaches: the bridge's reader, the
// permission check of the real configuration, and the handlers that answer at once (the
// program's own commands and the HTTP facility's preparation), against a stand-in app.
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/app_context.hpp"
#include "helpers/message_reader.hpp"
#include "shell/plugins.hpp"
#include "support/fake_app.hpp"
#include "tidvara/commands.hpp"

namespace {

struct World {
  World() {
    ::setenv("XDG_CACHE_HOME", "/tmp/tidvara-fuzz-cache", 1);
    app.app_context = config::build_app_context().value();
    app.add_tray();
    http = std::move(shell::plugins::http()).value();
    if (!http->setup(app)) std::abort();
  }
  fake::App app;
  std::unique_ptr<shell::Plugin> http;
};

// Sending and reading bodies would reach the network; preparing and dropping does not.
bool answers_at_once(std::string_view command) {
  return command == "fetch" || command == "fetch_cancel" || command == "fetch_cancel_body" ||
         command == "fetch_read_body";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  auto message = shell::detail::read_page_message(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message) return 0;
  fake::Call call(std::move(message->cmd), std::move(message->args));
  std::string_view name = call.invoke.command;
  if (!name.starts_with("plugin:")) {
    if (!tidvara::dispatch_command(world.app, call.invoke)) return 0;
  } else {
    auto grants = world.app.app_context.authority.check(name, call.invoke.caller);
    if (!grants) return 0;
    // The shell refuses a facility's arguments that are not an object before the facility runs.
    if (!shell::detail::check_facility_args(call.invoke.args)) return 0;
    if (!name.starts_with("plugin:http|") || !answers_at_once(name.substr(12))) return 0;
    auto scopes = world.app.app_context.authority.scopes(*grants, "http");
    if (!world.http->invoke(world.app, name.substr(12), call.invoke, scopes)) std::abort();
  }
  // Every handled call is answered exactly once.
  if (call.answers->size() != 1) std::abort();
  return 0;
}
