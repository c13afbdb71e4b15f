// The page's own commands: the version, the tray menu, title and tooltip, and their argument errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/message_reader.hpp"
#include "support/fake_app.hpp"
#include "tidvara/commands.hpp"
#include "tidvara/project_info.hpp"
#include "tidvara/tray_menu.hpp"

namespace {

using shell::Json;
using Lines = std::vector<std::string>;

// Builds the fixed runs of spaces that with_keys puts between an item's text and its shortcut
// glyphs.
std::string spaces(std::size_t count) { return std::string(count, ' '); }

// The fake tray renders an item as its kind, id and quoted text, with "disabled" appended when it
// is disabled; these constants are the start, pause and stop items in each timer state, with
// padding counts equal to the ones tray_menu.cpp passes.
const std::string kChoose = R"(item timer-start "▶ Välj projekt först" disabled)";
const std::string kStart = "item timer-start \"▶ Starta timer" + spaces(14) + "⌘⌥S\"";
const std::string kResume = "item timer-start \"▶ Fortsätt timer" + spaces(10) + "⌘⌥S\"";
const std::string kRunning = R"(item timer-start "▶ Timer körs..." disabled)";
const std::string kPause = "item timer-pause \"⏸ Pausa timer" + spaces(14) + "⌘⌥P\"";
const std::string kStop = "item timer-stop \"⏹ Stoppa timer" + spaces(12) + "⌘⌥X\"";
const std::string kPauseOff = kPause + " disabled";
const std::string kStopOff = kStop + " disabled";

// The whole tray menu: the project lines, then the timer lines, then show and quit.
Lines tray_lines(const Lines& projects, const std::string& start, const std::string& pause, const std::string& stop) {
  // Project items are rendered indented by two spaces under their submenu line.
  Lines lines{R"(submenu "Välj projekt")"};
  for (const auto& project : projects) lines.push_back("  " + project);
  // This tail follows make_tray_menu's fixed order after the projects.
  for (const auto& line : {std::string("separator"), start, pause, stop, std::string("separator"),
                           std::string(R"(item show "Visa Tidvara")"), std::string(R"(item quit "Avsluta")")})
    lines.push_back(line);
  return lines;
}

// Arguments with both timer flags false and no selectedProjectId key at all.
Json idle(Json projects) { return {{"projects", std::move(projects)}, {"timerRunning", false}, {"timerPaused", false}}; }

// The name becomes the test-name suffix, and menu is the full rendering expected from
// fake::menu_lines.
struct MenuCase {
  const char* name;
  Json args;
  Lines menu;
};

class UpdateTrayMenu : public ::testing::TestWithParam<MenuCase> {};

// A good call must answer null and set the menu exactly once, as one whole replacement.
TEST_P(UpdateTrayMenu, ReplacesTheTrayMenuWhole) {
  fake::App app;
  auto& tray = app.add_tray();
  fake::Call call("update_tray_menu", GetParam().args);
  ASSERT_TRUE(tidvara::dispatch_command(app, call.invoke));
  ASSERT_TRUE(call.answered());
  EXPECT_TRUE(call.answer().ok) << call.answer().value.dump();
  EXPECT_EQ(call.answer().value, Json(nullptr));
  EXPECT_EQ(tray.menu_updates, 1);
  EXPECT_EQ(fake::menu_lines(tray.menu), GetParam().menu);
}

const Json kTwo = Json::array({{{"id", 1}, {"name", "Alfa"}}, {{"id", 2}, {"name", "Beta"}}});

// The cases cover these points: a missing or null selection leaves the choose-project item; a
// selected id not in the list still enables start; running outranks paused; a paused timer enables
// resume and stop even without projects; a project may be an [id, name] pair; unknown members,
// including "ID", are ignored; ids at both ends of the 64-bit range render as is; duplicate ids
// are both kept.
INSTANTIATE_TEST_SUITE_P(
    States, UpdateTrayMenu,
    ::testing::Values(
        MenuCase{"EmptyList", idle(Json::array()), tray_lines({}, kChoose, kPauseOff, kStopOff)},
        MenuCase{"SelectedLeftOut", idle(kTwo),
                 tray_lines({R"(item project-1 "   Alfa")", R"(item project-2 "   Beta")"}, kChoose, kPauseOff,
                            kStopOff)},
        MenuCase{"SelectedNull",
                 {{"projects", kTwo}, {"selectedProjectId", nullptr}, {"timerRunning", false}, {"timerPaused", false}},
                 tray_lines({R"(item project-1 "   Alfa")", R"(item project-2 "   Beta")"}, kChoose, kPauseOff,
                            kStopOff)},
        MenuCase{"SelectedListed",
                 {{"projects", kTwo}, {"selectedProjectId", 2}, {"timerRunning", false}, {"timerPaused", false}},
                 tray_lines({R"(item project-1 "   Alfa")", R"(item project-2 "✓ Beta")"}, kStart, kPauseOff,
                            kStopOff)},
        MenuCase{"SelectedUnknown",
                 {{"projects", kTwo}, {"selectedProjectId", 3}, {"timerRunning", false}, {"timerPaused", false}},
                 tray_lines({R"(item project-1 "   Alfa")", R"(item project-2 "   Beta")"}, kStart, kPauseOff,
                            kStopOff)},
        MenuCase{"Running",
                 {{"projects", kTwo}, {"selectedProjectId", 1}, {"timerRunning", true}, {"timerPaused", false}},
                 tray_lines({R"(item project-1 "✓ Alfa")", R"(item project-2 "   Beta")"}, kRunning, kPause, kStop)},
        MenuCase{"RunningAndPausedBoth",
                 {{"projects", kTwo}, {"selectedProjectId", 1}, {"timerRunning", true}, {"timerPaused", true}},
                 tray_lines({R"(item project-1 "✓ Alfa")", R"(item project-2 "   Beta")"}, kRunning, kPause, kStop)},
        MenuCase{"PausedWithoutProject",
                 {{"projects", Json::array()}, {"timerRunning", false}, {"timerPaused", true}},
                 tray_lines({}, kResume, kPauseOff, kStop)},
        MenuCase{"ArrayForm",
                 idle(Json::parse(R"([[5, "Arr"], {"id": 6, "name": "Obj"}])")),
                 tray_lines({R"(item project-5 "   Arr")", R"(item project-6 "   Obj")"}, kChoose, kPauseOff, kStopOff)},
        MenuCase{"ExtraMembers",
                 idle(Json::parse(R"([{"status": "active", "id": 7, "customer": {"name": "Kund"}, "name": "Med kund",
                                       "zzz": [1, 2, "x"], "ID": "ignored"}])")),
                 tray_lines({R"(item project-7 "   Med kund")"}, kChoose, kPauseOff, kStopOff)},
        MenuCase{"IdsAtTheEdgesOfTheRange",
                 Json::parse(R"({"projects": [[9223372036854775807, "Max"], [-9223372036854775808, "Min"],
                                              [-7, "Neg"], [0, "Zero"]],
                                 "selectedProjectId": -9223372036854775808, "timerRunning": false, "timerPaused": false})"),
                 tray_lines({R"(item project-9223372036854775807 "   Max")",
                             R"(item project--9223372036854775808 "✓ Min")", R"(item project--7 "   Neg")",
                             R"(item project-0 "   Zero")"},
                            kStart, kPauseOff, kStopOff)},
        MenuCase{"DuplicateIdsKept", idle(Json::parse(R"([[1, "A"], [1, "B"]])")),
                 tray_lines({R"(item project-1 "   A")", R"(item project-1 "   B")"}, kChoose, kPauseOff, kStopOff)}),
    [](const auto& info) { return std::string(info.param.name); });

// rejection is the exact error text the call must answer with.
struct ErrorCase {
  const char* name;
  const char* command;
  const char* args;  // JSON text, so numbers reach the reader as the bridge reads them
  std::string rejection;
};

class ArgumentError : public ::testing::TestWithParam<ErrorCase> {};

// The title and tooltip start as "kept" so that any write by a rejected call would show.
TEST_P(ArgumentError, RejectsWithTheReadingErrorAndChangesNothing) {
  fake::App app;
  auto& tray = app.add_tray();
  tray.title = "kept";
  tray.tooltip = "kept";
  // Parsing the arguments from JSON text gives the handler numbers typed as the bridge types them,
  // such as 2.0 as a float and 9223372036854775808 as unsigned.
  auto args = shell::detail::read_json(GetParam().args);
  ASSERT_TRUE(args.ok()) << args.error().message;
  fake::Call call(GetParam().command, std::move(*args));
  ASSERT_TRUE(tidvara::dispatch_command(app, call.invoke));
  // Exactly one answer, and it must be a rejection.
  ASSERT_EQ(call.answers->size(), 1u);
  EXPECT_FALSE(call.answer().ok);
  EXPECT_EQ(call.answer().value, Json(GetParam().rejection));
  EXPECT_EQ(tray.menu_updates, 0);
  EXPECT_EQ(tray.title, "kept");
  EXPECT_EQ(tray.tooltip, "kept");
}

// For example, menu_error("timerPaused", "x") gives "invalid args `timerPaused` for command
// `update_tray_menu`: x".
std::string menu_error(const std::string& key, const std::string& error) {
  return "invalid args `" + key + "` for command `update_tray_menu`: " + error;
}

std::string project_error(const std::string& error) { return menu_error("projects", error); }

// Works by string-literal concatenation, so its argument must be a literal: IDLE_WITH("[5]")
// becomes {"projects": [5], "timerRunning": false, "timerPaused": false}.
#define IDLE_WITH(projects) R"({"projects": )" projects R"(, "timerRunning": false, "timerPaused": false})"

// The cases cover these points: ids must be integers within i64, so 2.0, 1e2 (reported as 100.0)
// and 1e20 are rejected as floats, and 9223372036854775808 or more as out-of-range values;
// array-form projects need exactly two elements; a project with every field missing reports id
// first; the first bad element of the list wins; the title and tooltip must be strings.
INSTANTIATE_TEST_SUITE_P(
    Readers, ArgumentError,
    ::testing::Values(
        ErrorCase{"ProjectsMissing", "update_tray_menu", R"({"timerRunning": false, "timerPaused": false})",
                  project_error("command update_tray_menu missing required key projects")},
        ErrorCase{"ProjectsAnObject", "update_tray_menu", IDLE_WITH("{}"),
                  project_error("invalid type: map, expected a sequence")},
        ErrorCase{"ProjectsNull", "update_tray_menu", IDLE_WITH("null"),
                  project_error("invalid type: null, expected a sequence")},
        ErrorCase{"ElementAString", "update_tray_menu", IDLE_WITH(R"(["x"])"),
                  project_error(R"(invalid type: string "x", expected struct ProjectInfo)")},
        ErrorCase{"ElementANumber", "update_tray_menu", IDLE_WITH("[5]"),
                  project_error("invalid type: integer `5`, expected struct ProjectInfo")},
        ErrorCase{"ArrayEmpty", "update_tray_menu", IDLE_WITH("[[]]"),
                  project_error("invalid length 0, expected struct ProjectInfo with 2 elements")},
        ErrorCase{"ArrayIdAlone", "update_tray_menu", IDLE_WITH("[[1]]"),
                  project_error("invalid length 1, expected struct ProjectInfo with 2 elements")},
        ErrorCase{"ArrayWrongIdAlone", "update_tray_menu", IDLE_WITH(R"([["1"]])"),
                  project_error(R"(invalid type: string "1", expected i64)")},
        ErrorCase{"ArrayOfThree", "update_tray_menu", IDLE_WITH(R"([[1, "a", true]])"),
                  project_error("invalid length 3, expected fewer elements in array")},
        ErrorCase{"ArrayNameNotAString", "update_tray_menu", IDLE_WITH("[[1, 2, 3]]"),
                  project_error("invalid type: integer `2`, expected a string")},
        ErrorCase{"MissingName", "update_tray_menu", IDLE_WITH(R"([{"id": 1, "customer": "x"}])"),
                  project_error("missing field `name`")},
        ErrorCase{"MissingId", "update_tray_menu", IDLE_WITH(R"([{"name": "A"}])"),
                  project_error("missing field `id`")},
        ErrorCase{"MissingBoth", "update_tray_menu", IDLE_WITH("[{}]"), project_error("missing field `id`")},
        ErrorCase{"NameNull", "update_tray_menu", IDLE_WITH(R"([{"id": 1, "name": null}])"),
                  project_error("invalid type: null, expected a string")},
        ErrorCase{"IdFloat", "update_tray_menu", IDLE_WITH(R"([{"id": 1.5, "name": "A"}])"),
                  project_error("invalid type: floating point `1.5`, expected i64")},
        ErrorCase{"IdWholeFloat", "update_tray_menu", IDLE_WITH(R"([{"id": 2.0, "name": "A"}])"),
                  project_error("invalid type: floating point `2.0`, expected i64")},
        ErrorCase{"IdExponent", "update_tray_menu", IDLE_WITH(R"([{"id": 1e2, "name": "A"}])"),
                  project_error("invalid type: floating point `100.0`, expected i64")},
        ErrorCase{"IdOnePastTheLargest", "update_tray_menu",
                  IDLE_WITH(R"([{"id": 9223372036854775808, "name": "A"}])"),
                  project_error("invalid value: integer `9223372036854775808`, expected i64")},
        ErrorCase{"IdLargestUnsigned", "update_tray_menu", IDLE_WITH(R"([[18446744073709551615, "A"]])"),
                  project_error("invalid value: integer `18446744073709551615`, expected i64")},
        ErrorCase{"IdBeyondUnsigned", "update_tray_menu", IDLE_WITH(R"([[18446744073709551616, "A"]])"),
                  project_error("invalid value: integer `18446744073709551616`, expected i64")},
        ErrorCase{"IdBelowTheSmallest", "update_tray_menu",
                  IDLE_WITH(R"([{"id": -9223372036854775809, "name": "A"}])"),
                  project_error("invalid value: integer `-9223372036854775809`, expected i64")},
        ErrorCase{"IdLargeExponent", "update_tray_menu", IDLE_WITH(R"([[1e20, "A"]])"),
                  project_error("invalid type: floating point `1e+20`, expected i64")},
        ErrorCase{"IdAString", "update_tray_menu", IDLE_WITH(R"([{"id": "1", "name": "A"}])"),
                  project_error(R"(invalid type: string "1", expected i64)")},
        ErrorCase{"IdABoolean", "update_tray_menu", IDLE_WITH(R"([{"id": true, "name": "A"}])"),
                  project_error("invalid type: boolean `true`, expected i64")},
        ErrorCase{"IdNull", "update_tray_menu", IDLE_WITH(R"([{"id": null, "name": "A"}])"),
                  project_error("invalid type: null, expected i64")},
        ErrorCase{"IdAnArray", "update_tray_menu", IDLE_WITH(R"([{"id": [1], "name": "A"}])"),
                  project_error("invalid type: sequence, expected i64")},
        // Members are read in byte order of their names: "id" before "name".
        ErrorCase{"IdReadBeforeName", "update_tray_menu", IDLE_WITH(R"([{"name": 5, "id": "x"}])"),
                  project_error(R"(invalid type: string "x", expected i64)")},
        ErrorCase{"NameErrorBeforeMissingId", "update_tray_menu", IDLE_WITH(R"([{"name": 5}])"),
                  project_error("invalid type: integer `5`, expected a string")},
        ErrorCase{"QuotedStringEscaped", "update_tray_menu", IDLE_WITH(R"([["a\"b\n", "A"]])"),
                  project_error(R"(invalid type: string "a\"b\n", expected i64)")},
        ErrorCase{"FirstBadElementWins", "update_tray_menu", IDLE_WITH(R"([[1, "ok"], {"id": "a"}, 5])"),
                  project_error(R"(invalid type: string "a", expected i64)")},
        ErrorCase{"SelectedAString", "update_tray_menu",
                  R"({"projects": [], "selectedProjectId": "3", "timerRunning": false, "timerPaused": false})",
                  menu_error("selectedProjectId", R"(invalid type: string "3", expected i64)")},
        ErrorCase{"SelectedFloat", "update_tray_menu",
                  R"({"projects": [], "selectedProjectId": 2.5, "timerRunning": false, "timerPaused": false})",
                  menu_error("selectedProjectId", "invalid type: floating point `2.5`, expected i64")},
        ErrorCase{"SelectedTooLarge", "update_tray_menu",
                  R"({"projects": [], "selectedProjectId": 9223372036854775808, "timerRunning": false,
                      "timerPaused": false})",
                  menu_error("selectedProjectId", "invalid value: integer `9223372036854775808`, expected i64")},
        ErrorCase{"SelectedBeyondUnsigned", "update_tray_menu",
                  R"({"projects": [], "selectedProjectId": 99999999999999999999999, "timerRunning": false,
                      "timerPaused": false})",
                  menu_error("selectedProjectId", "invalid value: integer `99999999999999999999999`, expected i64")},
        ErrorCase{"RunningAString", "update_tray_menu",
                  R"({"projects": [], "timerRunning": "true", "timerPaused": false})",
                  menu_error("timerRunning", R"(invalid type: string "true", expected a boolean)")},
        ErrorCase{"RunningMissing", "update_tray_menu", R"({"projects": [], "timerPaused": false})",
                  menu_error("timerRunning", "command update_tray_menu missing required key timerRunning")},
        ErrorCase{"PausedANumber", "update_tray_menu",
                  R"({"projects": [], "timerRunning": false, "timerPaused": 1})",
                  menu_error("timerPaused", "invalid type: integer `1`, expected a boolean")},
        ErrorCase{"PausedMissing", "update_tray_menu", R"({"projects": [], "timerRunning": true})",
                  menu_error("timerPaused", "command update_tray_menu missing required key timerPaused")},
        // Arguments are read in the table's order; the first bad one is reported.
        ErrorCase{"ProjectsBeforeRunning", "update_tray_menu", R"({"projects": 1, "timerRunning": "x"})",
                  project_error("invalid type: integer `1`, expected a sequence")},
        ErrorCase{"SelectedBeforeRunning", "update_tray_menu", R"({"projects": [], "selectedProjectId": true})",
                  menu_error("selectedProjectId", "invalid type: boolean `true`, expected i64")},
        ErrorCase{"TitleMissing", "update_tray_title", "{}",
                  "invalid args `title` for command `update_tray_title`: "
                  "command update_tray_title missing required key title"},
        ErrorCase{"TitleANumber", "update_tray_title", R"({"title": 5})",
                  "invalid args `title` for command `update_tray_title`: invalid type: integer `5`, expected a string"},
        ErrorCase{"TitleNegative", "update_tray_title", R"({"title": -5})",
                  "invalid args `title` for command `update_tray_title`: invalid type: integer `-5`, expected a string"},
        ErrorCase{"TooltipNull", "update_tray_tooltip", R"({"tooltip": null})",
                  "invalid args `tooltip` for command `update_tray_tooltip`: invalid type: null, expected a string"},
        ErrorCase{"TooltipAnObject", "update_tray_tooltip", R"({"tooltip": {"text": "x"}})",
                  "invalid args `tooltip` for command `update_tray_tooltip`: invalid type: map, expected a string"}),
    [](const auto& info) { return std::string(info.param.name); });

// No menu can show a NUL: a project is shown without it, and the projects after it still are.
TEST(UpdateTrayMenu, AProjectNameWithANulIsShownWithoutIt) {
  fake::App app;
  auto& tray = app.add_tray();
  fake::Call call("update_tray_menu",
                  idle(Json::parse(R"([{"id": 1, "name": "Kund\u0000AB"}, [2, "\u0000"], [3, "Efter"]])")));
  ASSERT_TRUE(tidvara::dispatch_command(app, call.invoke));
  ASSERT_TRUE(call.answered());
  EXPECT_TRUE(call.answer().ok) << call.answer().value.dump();
  EXPECT_EQ(fake::menu_lines(tray.menu),
            tray_lines({R"(item project-1 "   KundAB")", R"(item project-2 "   ")", R"(item project-3 "   Efter")"},
                       kChoose, kPauseOff, kStopOff));
}

// refuse_menu makes the fake tray refuse set_menu; the command must answer with the shell's
// message text and leave the previous menu in place.
TEST(UpdateTrayMenu, ShellRefusalRejectsWithItsTextAndKeepsTheMenu) {
  fake::App app;
  auto& tray = app.add_tray();
  tray.refuse_menu = true;
  // A copy, because the reference would otherwise follow any change to the menu.
  const auto before = tray.menu;
  fake::Call call("update_tray_menu", idle(kTwo));
  ASSERT_TRUE(tidvara::dispatch_command(app, call.invoke));
  ASSERT_TRUE(call.answered());
  EXPECT_FALSE(call.answer().ok);
  EXPECT_EQ(call.answer().value, Json("menu refused by the tray"));
  EXPECT_EQ(tray.menu, before);
}

// The list far exceeds the cap, and the selected id 100000 lies beyond the cap, to check both the
// truncation and the start item.
TEST(UpdateTrayMenu, AHundredThousandProjectsShowTheFirstOnesUpToTheCap) {
  fake::App app;
  auto& tray = app.add_tray();
  Json projects = Json::array();
  for (int id = 1; id <= 100000; ++id) projects.push_back({{"id", id}, {"name", "Projekt " + std::to_string(id)}});
  fake::Call call("update_tray_menu", {{"projects", std::move(projects)}, {"selectedProjectId", 100000},
                                       {"timerRunning", false}, {"timerPaused", false}});
  ASSERT_TRUE(tidvara::dispatch_command(app, call.invoke));
  ASSERT_TRUE(call.answered());
  EXPECT_TRUE(call.answer().ok) << call.answer().value.dump();
  const auto& submenu = tray.menu.entries.at(0).children;
  ASSERT_EQ(submenu.size(), tidvara::MAX_TRAY_PROJECTS);
  EXPECT_EQ(submenu.front().id, "project-1");
  EXPECT_EQ(submenu.back().id, "project-" + std::to_string(tidvara::MAX_TRAY_PROJECTS));
  // Rendered lines: index 0 is the submenu, 1 up to the cap are projects, cap + 1 is the
  // separator, so cap + 2 is the start item.
  EXPECT_EQ(fake::menu_lines(tray.menu).at(tidvara::MAX_TRAY_PROJECTS + 2), kStart)
      << "a chosen project beyond the cap still counts as chosen";
}

struct NoTrayCase {
  const char* command;
  Json args;
};

class WithoutTray : public ::testing::TestWithParam<NoTrayCase> {};

// With no tray added, each command must still answer null, create no tray, and leave nothing in
// the fake app's journal.
TEST_P(WithoutTray, AnswersNullAndChangesNothing) {
  fake::App app;
  fake::Call call(GetParam().command, GetParam().args);
  ASSERT_TRUE(tidvara::dispatch_command(app, call.invoke));
  ASSERT_TRUE(call.answered());
  EXPECT_TRUE(call.answer().ok);
  EXPECT_EQ(call.answer().value, Json(nullptr));
  EXPECT_EQ(app.tray, nullptr);
  EXPECT_TRUE(app.journal.empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, WithoutTray,
                         ::testing::Values(NoTrayCase{"update_tray_menu", idle(kTwo)},
                                           NoTrayCase{"update_tray_title", {{"title", "00:05"}}},
                                           NoTrayCase{"update_tray_tooltip", {{"tooltip", "Tidvara"}}}));

// The commands look up only MAIN_TRAY_ID, so a tray under any other id keeps its empty title.
TEST(WithoutTray, AnotherTrayIdIsNotTheProgramsTray) {
  fake::App app;
  auto& other = app.add_tray("other-tray");
  fake::Call call("update_tray_title", {{"title", "x"}});
  ASSERT_TRUE(tidvara::dispatch_command(app, call.invoke));
  EXPECT_EQ(other.title, "");
}

struct TextCase {
  const char* command;
  const char* key;
  const char* text;
};

class TrayText : public ::testing::TestWithParam<TextCase> {};

// The extra "other" member must be ignored, and only the field named by the key may change.
TEST_P(TrayText, SetsTheTextAndAnswersNull) {
  fake::App app;
  auto& tray = app.add_tray();
  tray.title = "before";
  tray.tooltip = "before";
  fake::Call call(GetParam().command, {{GetParam().key, GetParam().text}, {"other", 1}});
  ASSERT_TRUE(tidvara::dispatch_command(app, call.invoke));
  ASSERT_TRUE(call.answered());
  EXPECT_TRUE(call.answer().ok);
  EXPECT_EQ(call.answer().value, Json(nullptr));
  // Picks the field the command targets and the one it must leave alone.
  const std::string& changed = std::string(GetParam().key) == "title" ? tray.title : tray.tooltip;
  const std::string& kept = std::string(GetParam().key) == "title" ? tray.tooltip : tray.title;
  EXPECT_EQ(changed, GetParam().text);
  EXPECT_EQ(kept, "before");
}

// refuse_text makes the fake tray refuse the text, but the command discards that result and still
// answers null.
TEST_P(TrayText, RefusalIsIgnored) {
  fake::App app;
  auto& tray = app.add_tray();
  tray.refuse_text = true;
  fake::Call call(GetParam().command, {{GetParam().key, GetParam().text}});
  ASSERT_TRUE(tidvara::dispatch_command(app, call.invoke));
  ASSERT_TRUE(call.answered());
  EXPECT_TRUE(call.answer().ok);
  EXPECT_EQ(call.answer().value, Json(nullptr));
}

// Empty texts are valid and are set like any other.
INSTANTIATE_TEST_SUITE_P(Texts, TrayText,
                         ::testing::Values(TextCase{"update_tray_title", "title", "12:34"},
                                           TextCase{"update_tray_title", "title", ""},
                                           TextCase{"update_tray_tooltip", "tooltip", "Tidvara – Alfa"},
                                           TextCase{"update_tray_tooltip", "tooltip", ""}));

// The tray takes a text with a NUL (and leaves the NUL out itself): the command reads it as sent.
TEST(TrayText, ATextWithANulReachesTheTray) {
  fake::App app;
  auto& tray = app.add_tray();
  // The explicit length keeps the NUL and " extra"; built from the literal alone, the string would
  // stop at the NUL.
  const std::string title("12:00\0 extra", 12);
  for (const auto& [command, key] : {std::pair{"update_tray_title", "title"}, std::pair{"update_tray_tooltip", "tooltip"}}) {
    fake::Call call(command, {{key, title}});
    ASSERT_TRUE(tidvara::dispatch_command(app, call.invoke));
    ASSERT_TRUE(call.answered());
    EXPECT_TRUE(call.answer().ok) << call.answer().value.dump();
  }
  // Both fields must hold all twelve bytes, the NUL included.
  EXPECT_EQ(tray.title, title);
  EXPECT_EQ(tray.tooltip, title);
}

class AppVersion : public ::testing::TestWithParam<const char*> {};

// get_app_version reads no arguments, so null, an array or unrelated keys must all get the same
// answer.
TEST_P(AppVersion, AnswersTheVersionWhateverTheArguments) {
  fake::App app;
  fake::Call call("get_app_version", Json::parse(GetParam()));
  ASSERT_TRUE(tidvara::dispatch_command(app, call.invoke));
  ASSERT_EQ(call.answers->size(), 1u);
  EXPECT_TRUE(call.answer().ok);
  EXPECT_EQ(call.answer().value, Json("0.1.0"));
}

INSTANTIATE_TEST_SUITE_P(Arguments, AppVersion,
                         ::testing::Values("{}", R"({"x": 1})", R"({"projects": 5, "title": null})", "null", "[1]"));

class UnknownCommand : public ::testing::TestWithParam<const char*> {};

// dispatch_command matches names exactly, with case and spacing significant; for any other name it
// returns false and answers nothing, so the shell can handle the call.
TEST_P(UnknownCommand, IsLeftToTheShellUnanswered) {
  fake::App app;
  app.add_tray();
  fake::Call call(GetParam(), Json::object());
  EXPECT_FALSE(tidvara::dispatch_command(app, call.invoke));
  EXPECT_FALSE(call.answered());
  EXPECT_EQ(app.tray->menu_updates, 0);
}

// Near misses by case, a trailing space, a prefix or a suffix, plus names the shell or other code
// may own.
INSTANTIATE_TEST_SUITE_P(Names, UnknownCommand,
                         ::testing::Values("", "Get_app_version", "get_app_version ", "update_tray", "update_tray_menus",
                                           "plugin:shell|open", "get_session_token"));

}  // namespace
