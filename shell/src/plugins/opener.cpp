// "shell": opens an address with the system, for addresses that match the opener's rule.
#include <memory>

#include "helpers/opener_rule.hpp"
#include "shell/arg_reader.hpp"
#include "shell/plugins.hpp"
#include "shell/system_open.hpp"

namespace shell::detail {
namespace {

class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "shell"; }

  // Claims only the "open" command and returns false for any other; for "open" it returns true
  // even when the call is rejected, because the outcome goes back through the responder.
  bool invoke(App&, std::string_view command, Invoke& call, const CommandScopes&) override {
    if (command != "open") return false;
    open(command, call);
    return true;
  }

 private:
  // Each step rejects and stops on failure, in this order: a path argument read_arg cannot read,
  // an address the opener's rule refuses, then a system open that fails; only full success
  // resolves, with null.
  static void open(std::string_view command, Invoke& call) {
    auto path = read_arg(call.args, command, "path", read_string);
    if (!path) return call.responder.reject(path.error());
    const std::string& address = *path;
    if (!opener_allows(address))
      return call.responder.reject(make_error("the opener's rule does not allow opening " + address));
    if (auto opened = open_with_system(address); !opened) return call.responder.reject(opened.error());
    call.responder.resolve(nullptr);
  }
};

}  // namespace
}  // namespace shell::detail

namespace shell::plugins {

// Never yields an error.
Result<std::unique_ptr<Plugin>> opener() { return std::unique_ptr<Plugin>(std::make_unique<detail::OpenerPlugin>()); }

}  // namespace shell::plugins
