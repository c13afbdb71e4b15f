// "fs": reads a whole file, for files the user picked in the open dialog during this run.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "app_impl.hpp"
#include "core/whole_file.hpp"
#include "shell/plugins.hpp"

namespace shell::detail {
namespace {

Result<std::vector<std::uint8_t>> read_file_bytes(const std::string& path) {
  int error = 0;
  auto content = read_whole_file(path.c_str(), error);
  if (!content) return make_error("cannot read " + path + ": " + std::strerror(error));
  return std::vector<std::uint8_t>(content->begin(), content->end());
}

class FsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }

  bool invoke(App& app, std::string_view command, Invoke& call, const CommandScopes&) override {
    if (command != "read_file") return false;
    read_file(app, call);
    return true;
  }

 private:
  static void read_file(App& app, Invoke& call) {
    auto path = call.args.find("path");
    if (path == call.args.end() || !path->is_string())
      return call.responder.reject(make_error("invalid args: `path` must be a text"));
    std::string file = path->get<std::string>();
    auto* shell_app = dynamic_cast<ShellApp*>(&app);
    if (!shell_app || !shell_app->picked_files().allows(file))
      return call.responder.reject(make_error("forbidden path: " + file));
    // A receipt can be large: read it, and build its answer, off the main loop.
    std::thread([file = std::move(file), responder = call.responder] {
      auto bytes = read_file_bytes(file);
      if (!bytes) return responder.reject(bytes.error());
      responder.resolve(Json(*bytes));
    }).detach();
  }
};

}  // namespace
}  // namespace shell::detail

namespace shell::plugins {

Result<std::unique_ptr<Plugin>> fs() { return std::unique_ptr<Plugin>(std::make_unique<detail::FsPlugin>()); }

}  // namespace shell::plugins
