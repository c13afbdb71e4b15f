// The argument readers of the program's own commands: one argument value (an object or any
// other, as the page may send), as the bridge reads it, given to each command in turn.
#include <cstdlib>
#include <string>
#include <string_view>

#include "helpers/message_reader.hpp"
#include "support/fake_app.hpp"
#include "shell/arg_reader.hpp"
#include "tidvara/commands.hpp"
#include "tidvara/tray_menu.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto args = shell::detail::read_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!args) return 0;
  for (const char* command : {"update_tray_menu", "update_tray_title", "update_tray_tooltip", "get_app_version"}) {
    fake::App app;
    auto& tray = app.add_tray();
    fake::Call call(command, *args);
    if (!tidvara::dispatch_command(app, call.invoke) || call.answers->size() != 1) std::abort();
    // A rejected call leaves the tray as it was.
    if (!call.answer().ok && tray.menu_updates != 0) std::abort();
    if (call.answer().ok && tray.menu_updates == 1 && tray.menu.entries.at(0).children.size() > tidvara::MAX_TRAY_PROJECTS)
      std::abort();
  }
  if (auto token = args->find("token"); token != args->end()) {
    auto read = shell::read_text(*token);
    if (read && read->find('\0') != std::string::npos) std::abort();
  }
  return 0;
}
