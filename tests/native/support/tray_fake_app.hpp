/*
 * Keeps the events emitted, every code passed to exit and the last menu handler given, and answers
 * tray building and shortcut registration with an error. Window, menu bar and tray lookups either
 * find nothing or succeed without effect.
 */
#pragma once
// A stand-in application for the tray tests: records what the tray hands it, does nothing else.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app.hpp"

namespace tray_test {

class NoShortcuts : public shell::GlobalShortcuts {
 public:
  shell::Result<void> register_shortcut(const shell::Shortcut&) override {
    return shell::make_error("no shortcuts here");
  }
  shell::Result<void> unregister(const shell::Shortcut&) override { return {}; }
  bool is_registered(const shell::Shortcut&) const override { return false; }
};

class TrayFakeApp : public shell::App {
 public:
  const shell::AppContext& context() const override { return m_context; }
  void emit(std::string_view event, const shell::Json& payload) override {
    emitted.emplace_back(std::string(event), payload);
  }
  shell::Window* find_window(std::string_view) override { return nullptr; }
  shell::Result<void> set_app_menu(shell::menu::Menu) override { return {}; }
  // A later handler replaces the earlier one, so tests call the handler last given.
  void on_menu_event(shell::MenuHandler handler) override { menu_handler = std::move(handler); }
  shell::Result<void> build_tray_icon(shell::TrayIconDefinition) override {
    return shell::make_error("the fake application builds no tray icon");
  }
  shell::TrayIcon* tray_by_id(std::string_view) override { return nullptr; }
  shell::GlobalShortcuts& global_shortcuts() override { return m_shortcuts; }
  // Each call is kept in order rather than ending the process, so repeated exits can be counted.
  void exit(int code) override { exit_codes.push_back(code); }

  std::vector<std::pair<std::string, shell::Json>> emitted;
  std::vector<int> exit_codes;
  shell::MenuHandler menu_handler;

 private:
  shell::AppContext m_context;
  NoShortcuts m_shortcuts;
};

}  // namespace tray_test
