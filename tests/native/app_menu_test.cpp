// The menu bar, the first tray menu and the order of the setup step.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/permissions.hpp"
#include "support/fake_app.hpp"
#include "tidvara/app_menu.hpp"
#include "tidvara/service_address.hpp"

namespace {

using Lines = std::vector<std::string>;

// setup_shell must succeed before the menu is checked. menu_lines prints each submenu with its
// entries indented by two spaces, custom items as id plus label and standard items by role; the
// last label comes from config::service_host, so it follows the built-in address.
TEST(AppMenu, MenuBarHasItsThreeSubmenusInOrder) {
  fake::App app;
  ASSERT_TRUE(tidvara::setup_shell(app).ok());
  ASSERT_TRUE(app.app_menu.has_value());
  const Lines expected{
      R"(submenu "Tidvara")",
      R"(  item about "Om Tidvara v0.1.0")",
      R"(  separator)",
      R"(  standard Quit "Avsluta Tidvara")",
      R"(submenu "Redigera")",
      R"(  standard Undo "Ångra")",
      R"(  standard Redo "Gör om")",
      R"(  separator)",
      R"(  standard Cut "Klipp ut")",
      R"(  standard Copy "Kopiera")",
      R"(  standard Paste "Klistra in")",
      R"(  standard SelectAll "Markera allt")",
      R"(submenu "Hjälp")",
      R"(  item help-getting-started "Kom igång")",
      R"(  item help-shortcuts "Kortkommandon")",
      R"(  separator)",
      R"(  item help-web-features "Fler funktioner på webben")",
      R"(  separator)",
      R"(  item help-support "Kontakta support")",
      "  item help-website \"Besök " + config::service_host() + "\"",
  };
  EXPECT_EQ(fake::menu_lines(*app.app_menu), expected);
}

// The host must be non-empty and contain no colon or slash, meaning no scheme, port or path; both
// pages are then https plus that host, with /kontakt appended for the contact page.
TEST(AppMenu, WebsiteItemNamesTheBareHostOfTheBuiltInAddress) {
  const std::string host = config::service_host();
  EXPECT_FALSE(host.empty());
  EXPECT_EQ(host.find_first_of(":/"), std::string::npos) << host;
  EXPECT_EQ(tidvara::service_home_page(), "https://" + host);
  EXPECT_EQ(tidvara::service_contact_page(), "https://" + host + "/kontakt");
}

struct HostCase {
  const char* address;
  const char* host;
};

class HostOf : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostOf, KeepsOnlyTheHost) { EXPECT_EQ(config::host_of(GetParam().address), GetParam().host); }

INSTANTIATE_TEST_SUITE_P(Addresses, HostOf,
                         ::testing::Values(HostCase{"https://tidvara.se/api", "tidvara.se"},
                                           HostCase{"https://tidvara.se/api/", "tidvara.se"},
                                           HostCase{"https://Tidvara.SE:8443/api", "tidvara.se"},
                                           HostCase{"http://127.0.0.1:3000/api", "127.0.0.1"},
                                           HostCase{"https://user:pw@tidvara.test/x?y#z", "tidvara.test"},
                                           HostCase{"tidvara.se/api", ""}));

// Drives the handler that setup_shell registered through on_menu_event: "about" emits show-about
// and the tray id "timer-start" emits nothing, so exactly one event results.
TEST(AppMenu, RegisteredMenuHandlerIsTheMenuBarOne) {
  fake::App app;
  ASSERT_TRUE(tidvara::setup_shell(app).ok());
  ASSERT_TRUE(app.menu_handler);
  app.menu_handler(app, {"about"});
  app.menu_handler(app, {"timer-start"});  // a tray id: not the menu bar's to act on
  ASSERT_EQ(app.emitted.size(), 1u);
  EXPECT_EQ(app.emitted[0], (fake::Emitted{"show-about", nullptr}));
}

// The tray menu has no submenus, so menu_lines prints one unindented line per entry: the three
// timer items, a separator, then show and quit, in that order.
TEST(FirstTrayMenu, HasSixEnabledEntries) {
  fake::App app;
  ASSERT_TRUE(tidvara::setup_shell(app).ok());
  ASSERT_TRUE(app.tray);
  const Lines expected{
      R"(item timer-start "▶ Starta timer")",
      R"(item timer-pause "⏸ Pausa timer")",
      R"(item timer-stop "⏹ Stoppa timer")",
      R"(separator)",
      R"(item show "Visa Tidvara")",
      R"(item quit "Avsluta")",
  };
  EXPECT_EQ(fake::menu_lines(app.tray->definition.menu), expected);
}

// The tray reuses app_context.default_window_icon, is not a template icon, has an empty title and
// opens no menu on left click, leaving the left click to toggle the timer; tray_by_id must return
// the very tray object that setup stored.
TEST(TrayIcon, IsMainTrayWithTheWindowIconAndNoMenuOnLeftClick) {
  fake::App app;
  ASSERT_TRUE(tidvara::setup_shell(app).ok());
  ASSERT_TRUE(app.tray);
  const shell::TrayIconDefinition& tray = app.tray->definition;
  EXPECT_EQ(tray.id, "main-tray");
  EXPECT_EQ(tray.icon, app.app_context.default_window_icon);
  EXPECT_FALSE(tray.icon_as_template);
  EXPECT_EQ(tray.tooltip, "Tidvara");
  EXPECT_EQ(tray.title, "");
  EXPECT_FALSE(tray.menu_on_left_click);
  EXPECT_EQ(app.tray_by_id("main-tray"), app.tray.get());

  // The tray's handlers are the tray ones: its menu ids and its left click act, the menu bar's do not.
  ASSERT_TRUE(tray.on_menu_event);
  ASSERT_TRUE(tray.on_icon_event);
  // "timer-stop" emits tray-timer-stop and "about" emits nothing; the left release then appends
  // tray-timer-toggle, giving two events in call order.
  tray.on_menu_event(app, {"timer-stop"});
  tray.on_menu_event(app, {"about"});
  shell::TrayIconEvent click;
  click.kind = shell::TrayIconEvent::Kind::Click;
  click.button = shell::MouseButton::Left;
  click.state = shell::ButtonState::Up;
  tray.on_icon_event(app, click);
  const std::vector<fake::Emitted> expected{{"tray-timer-stop", nullptr}, {"tray-timer-toggle", nullptr}};
  EXPECT_EQ(app.emitted, expected);
}

// arrange makes the fake refuse one step; journal is the exact list of steps attempted; error is
// the message setup must return.
struct SetupCase {
  const char* name;
  std::function<void(fake::App&)> arrange;
  Lines journal;
  const char* error;  // null: the setup succeeds
};

class SetupOrder : public ::testing::TestWithParam<SetupCase> {};

// Each journal ends at the refused step, with nothing attempted after it. On any error no tray may
// exist, even when the tray step itself was refused after everything else succeeded.
TEST_P(SetupOrder, RunsItsStepsInOrderAndStopsAtTheFirstRefusal) {
  const SetupCase& c = GetParam();
  fake::App app;
  c.arrange(app);
  auto result = tidvara::setup_shell(app);
  EXPECT_EQ(app.journal, c.journal);
  if (c.error) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, c.error);
    EXPECT_EQ(app.tray, nullptr);
  } else {
    EXPECT_TRUE(result.ok()) << result.error().message;
  }
}

// A full setup runs, in order: menu bar, menu handler, the start, pause and stop shortcuts, then
// the tray; the journal names each shortcut as its modifiers plus key.
const Lines kFullJournal{"set_app_menu",         "on_menu_event",         "register super+alt+S",
                         "register super+alt+P", "register super+alt+X", "build_tray_icon main-tray"};

INSTANTIATE_TEST_SUITE_P(
    Steps, SetupOrder,
    ::testing::Values(
        SetupCase{"AllGranted", [](fake::App&) {}, kFullJournal, nullptr},
        SetupCase{"MenuBarRefused", [](fake::App& app) { app.refuse_app_menu = true; }, {"set_app_menu"},
                  "menu bar refused"},
        SetupCase{"FirstShortcutRefused",
                  [](fake::App& app) { app.shortcuts.refused.insert("super+alt+S"); },
                  {"set_app_menu", "on_menu_event", "register super+alt+S"},
                  "super+alt+S is already registered"},
        SetupCase{"SecondShortcutRefused",
                  [](fake::App& app) { app.shortcuts.refused.insert("super+alt+P"); },
                  {"set_app_menu", "on_menu_event", "register super+alt+S", "register super+alt+P"},
                  "super+alt+P is already registered"},
        SetupCase{"ThirdShortcutRefused",
                  [](fake::App& app) { app.shortcuts.refused.insert("super+alt+X"); },
                  {"set_app_menu", "on_menu_event", "register super+alt+S", "register super+alt+P",
                   "register super+alt+X"},
                  "super+alt+X is already registered"},
        SetupCase{"TrayRefused", [](fake::App& app) { app.refuse_tray = true; }, kFullJournal, "tray refused"}),
    [](const auto& info) { return std::string(info.param.name); });

// The journal lists only attempts, so this checks registration itself: the start shortcut
// registered before the refusal stays registered, while the refused pause and the never-tried stop
// are not.
TEST(SetupOrder, RefusedSecondShortcutLeavesTheThirdUnregistered) {
  fake::App app;
  app.shortcuts.refused.insert("super+alt+P");
  ASSERT_FALSE(tidvara::setup_shell(app).ok());
  EXPECT_TRUE(app.shortcuts.is_registered(tidvara::START_SHORTCUT));
  EXPECT_FALSE(app.shortcuts.is_registered(tidvara::PAUSE_SHORTCUT));
  EXPECT_FALSE(app.shortcuts.is_registered(tidvara::STOP_SHORTCUT));
}

}  // namespace
