// The tray menu's argument: the project list read and built into the menu, on a stand-in tray.
#include <cstdlib>
#include <string>
#include <string_view>

#include "helpers/message_reader.hpp"
#include "support/fake_app.hpp"
#include "tidvara/project_info.hpp"
#include "tidvara/tray_menu.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto projects = shell::detail::read_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!projects) return 0;
  auto list = tidvara::read_project_list(*projects);
  if (!list) return 0;
  tidvara::TrayMenuState state;
  state.projects = std::move(*list);
  // Selecting the first project makes the check mark and the enabled start item reachable whenever
  // the list is not empty.
  if (!state.projects.empty()) state.selected_project_id = state.projects.front().id;
  // The input's length parity sets the paused flag, so both the resume and choose-project start
  // items are exercised.
  state.timer_paused = size % 2 == 0;
  fake::App app;
  auto& tray = app.add_tray();
  // Any list the reader accepts must also build and install a menu.
  if (!tidvara::update_tray_menu(app, state)) std::abort();
  const auto& shown = tray.menu.entries.at(0).children;
  if (shown.size() > tidvara::MAX_TRAY_PROJECTS) std::abort();
  // No shown id or text may carry a NUL, whatever the names held.
  for (const auto& item : shown)
    if (item.id.find('\0') != std::string::npos || item.text.find('\0') != std::string::npos) std::abort();
  return 0;
}
