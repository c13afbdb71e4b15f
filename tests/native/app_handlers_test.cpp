// What the menu bar, the tray menu, the tray icon and the timer shortcuts do.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_app.hpp"
#include "tidvara/app_handlers.hpp"
#include "tidvara/app_menu.hpp"
#include "tidvara/service_address.hpp"

namespace {

using Emits = std::vector<fake::Emitted>;
using Journal = fake::Journal;

// kHome and kContact are built from the same service_home_page call the handlers use, so the
// expectations follow whatever address is built in rather than a fixed literal.
const std::string kHome = tidvara::service_home_page();
const std::string kContact = tidvara::service_home_page() + "/kontakt";

// One menu-bar case: the item id sent, the events the app must emit in order, and the addresses
// the opener callback must receive; when both lists are empty the id must be ignored entirely.
struct MenuCase {
  const char* id;
  Emits emits;
  std::vector<std::string> opened;
};

class AppMenuEvent : public ::testing::TestWithParam<MenuCase> {};

// The opener is passed as a lambda to handle_app_menu_event_with, so address items are checked by
// what they would open without starting any process. The final check relies on the fake journal
// gaining one line per emit, so any extra line would be a window or exit request that the menu bar
// must not make.
TEST_P(AppMenuEvent, EmitsOrOpensByItemId) {
  fake::App app;
  app.add_window("main");
  std::vector<std::string> opened;
  tidvara::handle_app_menu_event_with(app, {GetParam().id}, [&](const std::string& url) { opened.push_back(url); });
  EXPECT_EQ(app.emitted, GetParam().emits);
  EXPECT_EQ(opened, GetParam().opened);
  EXPECT_FALSE(app.exit_code.has_value());
  EXPECT_EQ(app.journal.size(), app.emitted.size());  // no window request
}

// help-web-features and help-website both open the home page, and only help-support appends the
// /kontakt path; the informational items emit events and open nothing.
INSTANTIATE_TEST_SUITE_P(
    Ids, AppMenuEvent,
    ::testing::Values(MenuCase{"about", {{"show-about", nullptr}}, {}},
                      MenuCase{"help-getting-started", {{"show-help", "getting-started"}}, {}},
                      MenuCase{"help-shortcuts", {{"show-help", "shortcuts"}}, {}},
                      MenuCase{"help-web-features", {}, {kHome}},
                      MenuCase{"help-support", {}, {kContact}},
                      MenuCase{"help-website", {}, {kHome}},
                      // The tray's ids, and near misses, are not the menu bar's.
                      MenuCase{"timer-start", {}, {}}, MenuCase{"show", {}, {}}, MenuCase{"quit", {}, {}},
                      MenuCase{"project-1", {}, {}}, MenuCase{"About", {}, {}}, MenuCase{"about ", {}, {}},
                      MenuCase{"", {}, {}}));

// window_and_exit holds only the journal's non-emit lines, so window requests and exits are
// checked in order apart from the events; exit_code stays empty unless the item must end the app.
struct TrayMenuCase {
  const char* id;
  Emits emits;
  Journal window_and_exit;  // the journal without the emits
  std::optional<int> exit_code;
};

class TrayMenuEvent : public ::testing::TestWithParam<TrayMenuCase> {};

// Drops every line carrying the "emit " prefix the fake journal uses for events and keeps the
// others in their order, e.g. {"emit a", "show main", "emit b", "focus main"} becomes {"show
// main", "focus main"}.
Journal without_emits(const Journal& journal) {
  Journal rest;
  for (const auto& line : journal)
    if (!line.starts_with("emit ")) rest.push_back(line);
  return rest;
}

// Window "main" is added because "show" acts on it: that case expects show before focus, and
// "quit" expects the single line "exit 0" together with exit_code 0.
TEST_P(TrayMenuEvent, ActsByItemId) {
  fake::App app;
  app.add_window("main");
  tidvara::handle_tray_menu_event(app, {GetParam().id});
  EXPECT_EQ(app.emitted, GetParam().emits);
  EXPECT_EQ(without_emits(app.journal), GetParam().window_and_exit);
  EXPECT_EQ(app.exit_code, GetParam().exit_code);
}

// "project-42" must emit tray-project-select with 42 as its payload; "project" with no dash and
// number emits nothing.
INSTANTIATE_TEST_SUITE_P(
    Ids, TrayMenuEvent,
    ::testing::Values(TrayMenuCase{"timer-start", {{"tray-timer-start", nullptr}}, {}, std::nullopt},
                      TrayMenuCase{"timer-pause", {{"tray-timer-pause", nullptr}}, {}, std::nullopt},
                      TrayMenuCase{"timer-stop", {{"tray-timer-stop", nullptr}}, {}, std::nullopt},
                      TrayMenuCase{"show", {}, {"show main", "focus main"}, std::nullopt},
                      TrayMenuCase{"quit", {}, {"exit 0"}, 0},
                      TrayMenuCase{"project-42", {{"tray-project-select", 42}}, {}, std::nullopt},
                      // The menu bar's ids, and near misses, are not the tray's.
                      TrayMenuCase{"about", {}, {}, std::nullopt},
                      TrayMenuCase{"help-website", {}, {}, std::nullopt},
                      TrayMenuCase{"timer-start ", {}, {}, std::nullopt},
                      TrayMenuCase{"Quit", {}, {}, std::nullopt}, TrayMenuCase{"project", {}, {}, std::nullopt},
                      TrayMenuCase{"", {}, {}, std::nullopt}));

// rest is the text after the "project-" prefix; id is the value it must parse to, or nullopt when
// the text must be rejected.
struct ProjectIdCase {
  const char* rest;
  std::optional<std::int64_t> id;
};

class ProjectItemId : public ::testing::TestWithParam<ProjectIdCase> {};

// Together the cases below require one optional sign followed only by ASCII decimal digits whose
// value fits in int64_t.
TEST_P(ProjectItemId, ParsesASignedDecimalOrNothing) {
  EXPECT_EQ(tidvara::parse_project_id(GetParam().rest), GetParam().id);
}

// No window is added, since selecting a project only emits. The payload check requires the id to
// be sent as an integer number, so values up to kMax keep their exact integer form.
TEST_P(ProjectItemId, SelectsTheProjectOnlyWhenTheIdParses) {
  fake::App app;
  tidvara::handle_tray_menu_event(app, {std::string("project-") + GetParam().rest});
  Emits expected;
  if (GetParam().id) expected.push_back({"tray-project-select", *GetParam().id});
  EXPECT_EQ(app.emitted, expected);
  if (GetParam().id) {
    EXPECT_TRUE(app.emitted[0].payload.is_number_integer());
  }
}

// kMax and kMin bound the accepted range: "9223372036854775807" parses to kMax, while one more,
// "9223372036854775808", must be rejected as overflow rather than wrapped, and likewise one below
// kMin.
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

// Leading zeros and a negative zero are accepted ("007" gives 7, "-0" gives 0); a bare sign,
// stacked signs, spaces on either side, hexadecimal, exponent notation and a full-width digit are
// rejected, so the parser may neither skip whitespace nor accept non-ASCII digits.
INSTANTIATE_TEST_SUITE_P(
    Texts, ProjectItemId,
    ::testing::Values(ProjectIdCase{"42", 42}, ProjectIdCase{"+42", 42}, ProjectIdCase{"-7", -7},
                      ProjectIdCase{"007", 7}, ProjectIdCase{"0", 0}, ProjectIdCase{"-0", 0},
                      ProjectIdCase{"9223372036854775807", kMax}, ProjectIdCase{"-9223372036854775808", kMin},
                      ProjectIdCase{"", std::nullopt}, ProjectIdCase{"+", std::nullopt},
                      ProjectIdCase{"-", std::nullopt}, ProjectIdCase{"9223372036854775808", std::nullopt},
                      ProjectIdCase{"-9223372036854775809", std::nullopt},
                      ProjectIdCase{"99999999999999999999", std::nullopt}, ProjectIdCase{"4a", std::nullopt},
                      ProjectIdCase{" 4", std::nullopt}, ProjectIdCase{"4 ", std::nullopt},
                      ProjectIdCase{"+-4", std::nullopt}, ProjectIdCase{"--4", std::nullopt},
                      ProjectIdCase{"0x10", std::nullopt}, ProjectIdCase{"1e3", std::nullopt},
                      ProjectIdCase{"４", std::nullopt}));

// project_item_id writes the id in plain decimal after "project-", so a negative id yields a
// double dash as in "project--7"; substr(8) drops the eight characters of "project-", and parsing
// the rest must return the same id, at both int64 limits as well.
TEST(ProjectItemId, IsThePlainDecimalOfTheId) {
  const std::vector<std::pair<std::int64_t, std::string>> cases{{42, "project-42"},
                                                                {0, "project-0"},
                                                                {-7, "project--7"},
                                                                {kMax, "project-9223372036854775807"},
                                                                {kMin, "project--9223372036854775808"}};
  for (const auto& [id, text] : cases) {
    EXPECT_EQ(tidvara::project_item_id(id), text);
    EXPECT_EQ(tidvara::parse_project_id(text.substr(8)), id);
  }
}

// name becomes the test name suffix; toggles says whether this kind, button and state combination
// must toggle the timer and bring up window main.
struct IconCase {
  const char* name;
  shell::TrayIconEvent::Kind kind;
  shell::MouseButton button;
  shell::ButtonState state;
  bool toggles;
};

class TrayIconEvent : public ::testing::TestWithParam<IconCase> {};

// The event id is set to "main-tray", the id setup gives the tray. The expected journal requires
// the toggle emit to come before the show and focus requests.
TEST_P(TrayIconEvent, OnlyALeftReleaseTogglesAndShowsTheWindow) {
  fake::App app;
  app.add_window("main");
  shell::TrayIconEvent event;
  event.kind = GetParam().kind;
  event.id = "main-tray";
  event.button = GetParam().button;
  event.state = GetParam().state;
  tidvara::handle_tray_icon_event(app, event);
  const Journal expected =
      GetParam().toggles ? Journal{"emit tray-timer-toggle", "show main", "focus main"} : Journal{};
  EXPECT_EQ(app.journal, expected);
  if (GetParam().toggles) {
    EXPECT_EQ(app.emitted, (Emits{{"tray-timer-toggle", nullptr}}));
  }
}

using Kind = shell::TrayIconEvent::Kind;
using Button = shell::MouseButton;
using State = shell::ButtonState;

// Only a Click of the left button in the Up state toggles; a press, other buttons, a double click,
// and enter, move and leave events do nothing even when they carry Left and Up.
INSTANTIATE_TEST_SUITE_P(
    Events, TrayIconEvent,
    ::testing::Values(IconCase{"LeftUp", Kind::Click, Button::Left, State::Up, true},
                      IconCase{"LeftDown", Kind::Click, Button::Left, State::Down, false},
                      IconCase{"RightUp", Kind::Click, Button::Right, State::Up, false},
                      IconCase{"RightDown", Kind::Click, Button::Right, State::Down, false},
                      IconCase{"MiddleUp", Kind::Click, Button::Middle, State::Up, false},
                      IconCase{"DoubleLeftUp", Kind::DoubleClick, Button::Left, State::Up, false},
                      IconCase{"Enter", Kind::Enter, Button::Left, State::Up, false},
                      IconCase{"Move", Kind::Move, Button::Left, State::Up, false},
                      IconCase{"Leave", Kind::Leave, Button::Left, State::Up, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs all four combinations of the fake window refusing show or focus. The journal must hold both
// requests every time, so a refused show may not skip the focus request; the streamed flags name
// the failing combination.
TEST(ShowMainWindow, AsksForFocusEvenWhenShowingIsRefused) {
  for (bool refuse_show : {false, true}) {
    for (bool refuse_focus : {false, true}) {
      fake::App app;
      auto& window = app.add_window("main");
      window.refuse_show = refuse_show;
      window.refuse_focus = refuse_focus;
      tidvara::handle_tray_menu_event(app, {"show"});
      EXPECT_EQ(app.journal, (Journal{"show main", "focus main"})) << refuse_show << refuse_focus;
    }
  }
}

// find_main_window finds a window only by the label "main", so with only "other" present it
// returns null and "show" makes no request at all.
TEST(ShowMainWindow, OnlyWindowMainAndNothingWithoutIt) {
  fake::App app;
  app.add_window("other");
  tidvara::handle_tray_menu_event(app, {"show"});
  EXPECT_TRUE(app.journal.empty());
  EXPECT_EQ(tidvara::find_main_window(app), nullptr);

  // A left click still emits the toggle when there is no window to show.
  shell::TrayIconEvent click;
  // A default-constructed event toggles here, which by the case table above means its defaults
  // form a left-button click release.
  tidvara::handle_tray_icon_event(app, click);
  EXPECT_EQ(app.journal, (Journal{"emit tray-timer-toggle"}));
}

// shortcut is the modifier mask plus key; event is the name expected on press, or null when
// nothing may be emitted.
struct ShortcutCase {
  const char* name;
  shell::Shortcut shortcut;
  shell::ShortcutEvent::State state;
  const char* event;  // null: nothing emitted
};

class GlobalShortcut : public ::testing::TestWithParam<ShortcutCase> {};

// Only the state is set on the event, while the shortcut is passed separately, so the handler
// decides by the shortcut argument together with the pressed state.
TEST_P(GlobalShortcut, EmitsOnPressOnly) {
  fake::App app;
  app.add_window("main");
  shell::ShortcutEvent event;
  event.state = GetParam().state;
  tidvara::handle_global_shortcut(app, GetParam().shortcut, event);
  Emits expected;
  if (GetParam().event) expected.push_back({GetParam().event, nullptr});
  EXPECT_EQ(app.emitted, expected);
  EXPECT_EQ(app.journal.size(), app.emitted.size());  // no window request
}

// kCmdOpt is the bit-or of the super and alt flags; the cases that add shift or use control
// instead show that the mask must match exactly.
constexpr unsigned kCmdOpt = shell::kSuper | shell::kAlt;
using Pressed = shell::ShortcutEvent::State;

// Matching is exact on both mask and key: lowercase 's' and the unbound 'Q' emit nothing, and each
// release emits nothing, so one keystroke emits once.
INSTANTIATE_TEST_SUITE_P(
    Shortcuts, GlobalShortcut,
    ::testing::Values(
        ShortcutCase{"CmdOptS", {kCmdOpt, 'S'}, Pressed::Pressed, "tray-timer-start"},
        ShortcutCase{"CmdOptP", {kCmdOpt, 'P'}, Pressed::Pressed, "tray-timer-pause"},
        ShortcutCase{"CmdOptX", {kCmdOpt, 'X'}, Pressed::Pressed, "tray-timer-stop"},
        ShortcutCase{"CmdOptSReleased", {kCmdOpt, 'S'}, Pressed::Released, nullptr},
        ShortcutCase{"CmdOptPReleased", {kCmdOpt, 'P'}, Pressed::Released, nullptr},
        ShortcutCase{"CmdOptXReleased", {kCmdOpt, 'X'}, Pressed::Released, nullptr},
        ShortcutCase{"CmdS", {shell::kSuper, 'S'}, Pressed::Pressed, nullptr},
        ShortcutCase{"OptS", {shell::kAlt, 'S'}, Pressed::Pressed, nullptr},
        ShortcutCase{"CtrlOptS", {shell::kControl | shell::kAlt, 'S'}, Pressed::Pressed, nullptr},
        ShortcutCase{"CmdOptShiftS", {kCmdOpt | shell::kShift, 'S'}, Pressed::Pressed, nullptr},
        ShortcutCase{"CmdOptLowerS", {kCmdOpt, 's'}, Pressed::Pressed, nullptr},
        ShortcutCase{"CmdOptQ", {kCmdOpt, 'Q'}, Pressed::Pressed, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The real opener: a stand-in `xdg-open` early on PATH records the address it was given.
class OpenUrl : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array. The script
  // prints its argument count and then each argument on its own line into a temporary file and
  // renames that onto the record, so recorded() never reads a half-written file. Putting the
  // directory first on PATH makes this script the opener that is found.
  void SetUp() override {
    char pattern[] = "/tmp/tidvara-open-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    m_record = m_dir / "opened";
    const auto script = m_dir / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" << (m_dir / "partial").string()
                          << "\"\nmv \"" << (m_dir / "partial").string() << "\" \"" << m_record.string() << "\"\n";
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    const char* path = getenv("PATH");
    m_old_path = path ? path : "";
    setenv("PATH", (m_dir.string() + ":" + m_old_path).c_str(), 1);
  }
  // PATH is restored before the directory is removed, so later tests never search a deleted
  // directory.
  void TearDown() override {
    setenv("PATH", m_old_path.c_str(), 1);
    std::filesystem::remove_all(m_dir);
  }

  // The stand-in's arguments, one a line, after their count; empty when it never ran.
  std::vector<std::string> recorded() const {
    // The opener runs as a separate process, so this polls every 20 ms for up to 20 seconds until
    // the record exists; if it never appears, the stream opens nothing and the result is an empty
    // vector.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(m_record) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<std::string> lines;
    std::ifstream in(m_record);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // m_dir holds the script and its output, m_record is the file the script renames its output to,
  // and m_old_path is the PATH value to restore, empty when none was set.
  std::filesystem::path m_dir;
  std::filesystem::path m_record;
  std::string m_old_path;
};

// The expected vector is the count line "1" followed by the address, so the opener must receive
// exactly one argument and no extra flags.
TEST_F(OpenUrl, HelpSupportStartsTheOpenerWithTheContactPageAsItsOnlyArgument) {
  fake::App app;
  tidvara::handle_app_menu_event(app, {"help-support"});
  EXPECT_EQ(recorded(), (std::vector<std::string>{"1", kContact}));
}

TEST_F(OpenUrl, HelpWebsiteStartsTheOpenerWithTheHomePage) {
  fake::App app;
  tidvara::handle_app_menu_event(app, {"help-website"});
  EXPECT_EQ(recorded(), (std::vector<std::string>{"1", kHome}));
}

// With PATH set to a directory that does not exist, no opener can be found; the test passes as
// long as open_url returns, after which PATH is restored.
TEST(OpenUrlWithoutOpener, IsIgnored) {
  const char* path = getenv("PATH");
  const std::string old_path = path ? path : "";
  setenv("PATH", "/nonexistent", 1);
  tidvara::open_url("https://tidvara.se");  // must neither throw nor end the process
  setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
