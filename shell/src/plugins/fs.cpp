// "fs": reads a whole file, for files the user picked in the open dialog during this run.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "app_impl.hpp"
#include "shell/plugins.hpp"

namespace shell::detail {
namespace {

Result<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_error("cannot read " + path + ": " + std::strerror(errno));
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return make_error("cannot read " + path + ": " + std::strerror(error));
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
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
      auto bytes = read_whole_file(file);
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
