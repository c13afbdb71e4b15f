// The URL opener (its rule and the start of xdg-open) and the file reader.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/plugins.hpp"
#include "shell/system_open.hpp"
#include "helpers/base64.hpp"
#include "support/facility_calls.hpp"

namespace {

namespace fs = std::filesystem;
using facility_test::call;
using facility_test::FakeApp;
using facility_test::run_until;
using facility_test::wait_for;
using shell::Json;

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string rather
// than an error, so callers that need the file check that it exists first.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream creates or truncates the file and is destroyed at the end of the statement,
// so the bytes are flushed and the file is closed before the next line reads, renames or runs it.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Owns a fresh directory under /tmp for one fixture or test and removes it, with everything in it,
// when destroyed.
class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the six X's of this array in place, so the array must be writable, and
    // afterwards it holds the name of the directory that was created.
    char pattern[] = "/tmp/shell-facilities-test-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    m_path = pattern;
  }
  ~TempDir() { fs::remove_all(m_path); }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

// ---- the URL opener ----

// A stand-in xdg-open first on PATH that writes its argument count and arguments, one a line.
class Opener : public ::testing::Test {
 protected:
  // The script writes the argument count on the first line and then each argument into
  // "$RECORD.part", then renames that file to "$RECORD". Because of the rename, the record only
  // ever appears complete, so a reader that sees it exist never reads half of it.
  void SetUp() override {
    fs::create_directories(m_dir.path() / "bin");
    const fs::path script = m_dir.path() / "bin" / "xdg-open";
    write_file(script,
               "#!/bin/sh\n"
               "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$RECORD.part\"\n"
               "mv \"$RECORD.part\" \"$RECORD\"\n");
    // owner_all gives the owner read, write and execute; execute is what lets the script be run
    // through PATH.
    fs::permissions(script, fs::perms::owner_all);
    // The previous PATH is kept for TearDown; when PATH is unset a default is used, so the
    // prepended value still finds the usual tools.
    m_old_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", ((m_dir.path() / "bin").string() + ":" + m_old_path).c_str(), 1);
  }
  // Restores PATH, which also undoes the empty PATH that FailsWhenXdgOpenIsMissing sets.
  void TearDown() override { ::setenv("PATH", m_old_path.c_str(), 1); }

  // A fresh record file for the next start of xdg-open.
  fs::path expect_record() {
    // The counter gives each expectation its own file, so a record left by an earlier start cannot
    // satisfy a later check. The file does not exist yet, so fs::exists stays false unless
    // xdg-open really ran. RECORD is set in this process's environment, which the started script
    // inherits.
    fs::path record = m_dir.path() / ("record-" + std::to_string(m_records++));
    ::setenv("RECORD", record.c_str(), 1);
    return record;
  }

  // The arguments xdg-open was started with, once it has written them.
  std::vector<std::string> recorded_arguments(const fs::path& record) {
    // run_until polls until the record exists. On timeout only an expectation fails: parsing goes
    // on with the empty text read_file then returns, and an empty vector comes back.
    EXPECT_TRUE(run_until([&] { return fs::exists(record); })) << "xdg-open was not started";
    std::vector<std::string> lines;
    std::string text = read_file(record);
    std::size_t start = 0;
    // Splits on '\n'. Any text after the last newline is dropped, which the script's output never
    // has, since each of its printf calls ends with a newline.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    if (lines.empty()) return lines;
    EXPECT_EQ(lines.front(), std::to_string(lines.size() - 1)) << "the count matches the lines";
    lines.erase(lines.begin());
    return lines;
  }

  TempDir m_dir;
  std::string m_old_path;
  int m_records = 0;
};

// One address checked against the opener's rule. name becomes the suffix of the test's name
// through the lambda in INSTANTIATE_TEST_SUITE_P.
struct RuleCase {
  const char* name;
  std::string address;
  bool allowed;
};

class OpenerRule : public Opener, public ::testing::WithParamInterface<RuleCase> {};

// A refused address must give the exact refusal text and leave the record absent. An allowed one
// must answer null and start xdg-open with the address as its only argument.
TEST_P(OpenerRule, DecidesWhatReachesXdgOpen) {
  const RuleCase& c = GetParam();
  FakeApp app;
  // The opener plugin reports itself under the facility name "shell".
  auto plugin = shell::plugins::opener();
  ASSERT_TRUE(plugin.ok());
  ASSERT_EQ((*plugin)->name(), "shell");
  fs::path record = expect_record();
  auto answer = call(**plugin, app, "open", {{"path", c.address}});
  ASSERT_TRUE(wait_for(answer));
  if (!c.allowed) {
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, Json("the opener's rule does not allow opening " + c.address));
    EXPECT_FALSE(fs::exists(record));
    return;
  }
  EXPECT_TRUE(answer->ok) << answer->value.dump();
  EXPECT_EQ(answer->value, Json(nullptr));
  EXPECT_EQ(recorded_arguments(record), std::vector<std::string>{c.address});
}

// "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+": after the scheme a word character and then at
// least one more character.
INSTANTIATE_TEST_SUITE_P(
    Addresses, OpenerRule,
    ::testing::Values(RuleCase{"https_host", "https://host", true},
                      RuleCase{"http_with_path_and_query", "http://example.org/a?b=c#d", true},
                      RuleCase{"mailto_address", "mailto:x@example.org", true},
                      RuleCase{"tel_number", "tel:+46123", false},
                      RuleCase{"tel_digits", "tel:0046123", true},
                      RuleCase{"mailto_one_letter", "mailto:x", false},
                      RuleCase{"https_one_letter", "https://a", false},
                      RuleCase{"file", "file:/etc/passwd", false},
                      RuleCase{"https_then_dash", "https://-x", false},
                      RuleCase{"javascript", "javascript:alert(1)", false},
                      RuleCase{"option_like", "-x", false},
                      RuleCase{"empty", "", false},
                      RuleCase{"upper_case_scheme", "HTTPS://host", false},
                      RuleCase{"unicode_letter", "https://åre.se", true},
                      RuleCase{"unicode_digit", "tel:٣٣", true},
                      RuleCase{"combining_mark", "https://\u0301x", true},
                      RuleCase{"unicode_letter_alone", "https://å", false},
                      RuleCase{"unicode_symbol", "mailto:€x", false},
                      RuleCase{"unicode_letter_then_newline", "https://å\nx", false},
                      RuleCase{"leading_space", " https://host", false},
                      RuleCase{"very_long", "https://host/" + std::string(100000, 'a'), true}),
    [](const auto& info) { return std::string(info.param.name); });

// Each shell metacharacter in this address would create the marker if the address passed through a
// shell. The test expects one argument equal to the whole address and no marker, so
// open_with_system must start xdg-open directly with the address as that argument.
TEST_F(Opener, PassesTheAddressAsOneArgumentWithoutAShell) {
  const fs::path marker = m_dir.path() / "marker";
  const std::string address = "https://example.org/a b?q='x' \"y\";touch " + marker.string() + " $(touch " +
                              marker.string() + ") `touch " + marker.string() + "` | &";
  fs::path record = expect_record();
  // Called directly rather than through the plugin, so the opener's rule is not applied and only
  // open_with_system's own handling is exercised.
  ASSERT_TRUE(shell::open_with_system(address).ok());
  EXPECT_EQ(recorded_arguments(record), std::vector<std::string>{address});
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Opener, RefusesWhatXdgOpenWouldReadAsAnOption) {
  fs::path record = expect_record();
  // Even without the rule, an address that starts with '-' and an empty address are refused before
  // xdg-open starts: the single record file expected for all three must never appear.
  for (const std::string address : {"-x", "--help", ""}) EXPECT_FALSE(shell::open_with_system(address).ok()) << address;
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(Opener, FailsWhenXdgOpenIsMissing) {
  const fs::path empty = m_dir.path() / "empty";
  // With only an empty directory on PATH, no xdg-open can be found; TearDown puts the old PATH
  // back.
  fs::create_directories(empty);
  ::setenv("PATH", empty.c_str(), 1);
  auto opened = shell::open_with_system("https://example.org/");
  ASSERT_FALSE(opened.ok());
  // The message ends with the system's text for a missing program.
  EXPECT_EQ(opened.error().message, "cannot start xdg-open: No such file or directory");
}

// ---- the file reader ----

class FileReader : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir() / "sub");
    // picked.bin holds each byte value from 0 to 255 once, so the Base64 check covers every byte.
    // other.bin is never picked, and link.bin is a symbolic link to picked.bin.
    for (int i = 0; i < 256; ++i) m_bytes += static_cast<char>(i);
    write_file(picked(), m_bytes);
    write_file(dir() / "other.bin", "not picked");
    fs::create_symlink(picked(), dir() / "link.bin");
    // The plugin is given the app's picked-file set, which the tests fill through
    // m_app.picked_files().
    auto plugin = shell::plugins::fs(m_app.picked);
    ASSERT_TRUE(plugin.ok());
    m_plugin = std::move(*plugin);
  }

  fs::path dir() const { return m_dir.path(); }
  fs::path picked() const { return dir() / "picked.bin"; }

  // Sends read_file and waits for its answer, which callers get whether it succeeded or not.
  std::shared_ptr<facility_test::Answer> read(const std::string& path) {
    auto answer = call(*m_plugin, m_app, "read_file", {{"path", path}});
    EXPECT_TRUE(wait_for(answer));
    return answer;
  }

  // Bytes reach the page as Base64 in a JSON text.
  static Json bytes_of(const std::string& text) {
    // Expected values are built with the same encoder the facility uses, so the tests compare
    // whole answers instead of decoding them.
    return Json(shell::detail::base64_encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }

  TempDir m_dir;
  FakeApp m_app;
  std::unique_ptr<shell::Plugin> m_plugin;
  std::string m_bytes;
};

// With nothing picked, each path is refused, and the message repeats the path exactly as it was
// sent.
TEST_F(FileReader, RefusesEveryFileBeforeOneIsPicked) {
  auto answer = read(picked());
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, Json("forbidden path: " + picked().string()));
}

struct NameCase {
  const char* name;
  std::string relative;  // to the test directory
  bool allowed;
};

class FileReaderNames : public FileReader, public ::testing::WithParamInterface<NameCase> {};

// The path sent is dir() joined with the case's relative text, left unresolved. Allowed cases must
// answer picked.bin's bytes; refused ones must quote that unresolved text.
TEST_P(FileReaderNames, ComparesResolvedPaths) {
  m_app.picked_files().add(picked());
  const std::string path = (dir() / GetParam().relative).string();
  auto answer = read(path);
  if (GetParam().allowed) {
    ASSERT_TRUE(answer->ok) << answer->value.dump();
    EXPECT_EQ(answer->value, bytes_of(m_bytes));
  } else {
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, Json("forbidden path: " + path));
  }
}

// "sub/../sub/./../picked.bin" resolves to picked.bin and is allowed. "." resolves to the
// directory itself, and a missing file has nothing to resolve to, so both get the same forbidden
// text as an unpicked file.
INSTANTIATE_TEST_SUITE_P(Paths, FileReaderNames,
                         ::testing::Values(NameCase{"itself", "picked.bin", true},
                                           NameCase{"through_a_symlink", "link.bin", true},
                                           NameCase{"with_dot_segments", "sub/../sub/./../picked.bin", true},
                                           NameCase{"another_file", "other.bin", false},
                                           NameCase{"its_directory", ".", false},
                                           NameCase{"a_missing_file", "missing.bin", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Picking the link allows the file it points to, reached under that file's own name, while
// other.bin stays refused.
TEST_F(FileReader, APickedSymlinkAllowsItsTarget) {
  m_app.picked_files().add(dir() / "link.bin");
  EXPECT_TRUE(read(picked())->ok);
  EXPECT_FALSE(read(dir() / "other.bin")->ok);
}

TEST_F(FileReader, ReadsALargeFileWhole) {
  std::string large;
  // 3 * 65536 + 17 = 196625 bytes, which is three 64 KiB blocks plus a remainder. The value i * 31
  // + 7 is truncated to char, so the bytes vary across the file.
  for (std::size_t i = 0; i < 3u * 65536u + 17u; ++i) large += static_cast<char>(i * 31 + 7);
  write_file(dir() / "large.bin", large);
  write_file(dir() / "empty.bin", "");
  m_app.picked_files().add(dir() / "large.bin");
  m_app.picked_files().add(dir() / "empty.bin");
  auto answer = read(dir() / "large.bin");
  ASSERT_TRUE(answer->ok);
  EXPECT_EQ(answer->value, bytes_of(large));
  // An empty file is allowed once picked, and it answers the Base64 of no bytes, which is the
  // empty string.
  EXPECT_EQ(read(dir() / "empty.bin")->value, Json(""));
}

TEST_F(FileReader, AFileReplacedAfterThePickIsNotRead) {
  m_app.picked_files().add(picked());
  // The rename puts other.bin's file under picked.bin's name. The expected refusal means the check
  // compares more than the path text.
  fs::rename(dir() / "other.bin", picked());
  auto answer = read(picked());
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, Json("forbidden path: " + picked().string()));
}

// The call is not waited on before the link is swapped. Success is expected, so the path must
// already be resolved when call returns, and the read must use that resolved file rather than
// opening link.bin again.
TEST_F(FileReader, ALinkSwappedAfterTheCheckStillReadsThePickedFile) {
  m_app.picked_files().add(picked());
  auto answer = call(*m_plugin, m_app, "read_file", {{"path", (dir() / "link.bin").string()}});
  // Swapped at once, while the read is under way off the main loop.
  fs::create_symlink(dir() / "other.bin", dir() / "swap.bin");
  // Renaming over the existing link replaces it in one step, so link.bin always exists and always
  // points to one file or the other.
  fs::rename(dir() / "swap.bin", dir() / "link.bin");
  ASSERT_TRUE(wait_for(answer));
  ASSERT_TRUE(answer->ok) << answer->value.dump();
  EXPECT_EQ(answer->value, bytes_of(m_bytes));
}

TEST_F(FileReader, APickedFifoIsRefusedWithoutBlocking) {
  const fs::path fifo = dir() / "pipe";
  // 0600 gives the owner read and write. With no writer, opening the fifo for reading would block,
  // so a refusal saying it is not a regular file is expected instead.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  m_app.picked_files().add(fifo);
  auto answer = read(fifo);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, Json("cannot read " + fifo.string() + ": not a regular file"));
}

TEST_F(FileReader, AFileLargerThanTheBoundIsRefused) {
  // A reader built with a bound of 1000 bytes: exactly 1000 bytes fits, and 1001 is refused with
  // the bound named in the message.
  auto bounded = shell::plugins::fs(m_app.picked, 1000);
  ASSERT_TRUE(bounded.ok());
  write_file(dir() / "fits.bin", std::string(1000, 'x'));
  write_file(dir() / "large.bin", std::string(1001, 'x'));
  m_app.picked_files().add(dir() / "fits.bin");
  m_app.picked_files().add(dir() / "large.bin");
  // Both calls are issued before either one is waited for.
  auto fits = call(**bounded, m_app, "read_file", {{"path", (dir() / "fits.bin").string()}});
  auto large = call(**bounded, m_app, "read_file", {{"path", (dir() / "large.bin").string()}});
  ASSERT_TRUE(wait_for(fits) && wait_for(large));
  EXPECT_EQ(fits->value, bytes_of(std::string(1000, 'x')));
  EXPECT_FALSE(large->ok);
  EXPECT_EQ(large->value, Json("cannot read " + (dir() / "large.bin").string() + ": larger than 1000 bytes"));
}

TEST_F(FileReader, APathWithANulIsRefused) {
  m_app.picked_files().add(picked());
  // The explicit length 7 is needed because the literal starts with a NUL. A reader that passed
  // the path on as a C string would see only picked.bin and allow it, so the expected refusal
  // rules that out.
  const std::string path = picked().string() + std::string("\0.other", 7);
  auto answer = read(path);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, Json("forbidden path: " + path));
}

// ---- the facilities' argument errors: one reader, one wording ----

struct ArgCase {
  const char* name;
  const char* facility;
  const char* command;
  Json args;
  const char* error;
};

// Each case builds its facility fresh and expects a bad argument to answer with one text of the
// form "invalid args `key` for command `name`: reason".
class ArgumentErrors : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgumentErrors, AreTheReadersText) {
  const ArgCase& c = GetParam();
  FakeApp app;
  const std::string facility = c.facility;
  // "shell" and "fs" choose the opener and the file reader. Any other name gets the dialog plugin,
  // given the app's picked set and the window label "main".
  auto plugin = facility == "shell" ? shell::plugins::opener()
                : facility == "fs"  ? shell::plugins::fs(app.picked)
                                    : shell::plugins::dialog(app.picked, "main");
  ASSERT_TRUE(plugin.ok());
  auto answer = call(**plugin, app, c.command, c.args);
  ASSERT_TRUE(wait_for(answer));
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, Json(c.error));
}

INSTANTIATE_TEST_SUITE_P(
    Facilities, ArgumentErrors,
    ::testing::Values(
        ArgCase{"open_without_path", "shell", "open", Json::object(),
                "invalid args `path` for command `open`: command open missing required key path"},
        ArgCase{"open_number", "shell", "open", {{"path", 5}},
                "invalid args `path` for command `open`: invalid type: integer `5`, expected a string"},
        ArgCase{"read_null", "fs", "read_file", {{"path", nullptr}},
                "invalid args `path` for command `read_file`: invalid type: null, expected a string"},
        ArgCase{"confirm_without_message", "dialog", "confirm", Json::object(),
                "invalid args `message` for command `confirm`: command confirm missing required key message"},
        ArgCase{"confirm_unknown_kind", "dialog", "confirm", {{"message", "?"}, {"kind", "loud"}},
                "invalid args `kind` for command `confirm`: invalid value: string \"loud\", expected \"info\", "
                "\"warning\" or \"error\""},
        ArgCase{"open_flag_as_text", "dialog", "open", Json::parse(R"({"options": {"multiple": "yes"}})"),
                "invalid args `options` for command `open`: invalid type: string \"yes\", expected a boolean"},
        ArgCase{"open_filter_without_extensions", "dialog", "open",
                Json::parse(R"({"options": {"filters": [{"name": "Bilder"}]}})"),
                "invalid args `options` for command `open`: missing field `extensions`"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the dialogs, under a display ----

namespace dialogs {

// The visible top-level dialog of type `type`, once there is one.
GtkWidget* shown_dialog(GType type) {
  // Polls the toplevel windows until a visible one of the given type exists. When several match,
  // the last one in the list wins, and nullptr comes back if run_until gives up.
  GtkWidget* found = nullptr;
  run_until([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next)
      if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
        found = GTK_WIDGET(item->data);
    // Frees only the list; the windows themselves belong to GTK.
    g_list_free(windows);
    return found != nullptr;
  });
  return found;
}

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test skips rather than fails when DISPLAY is unset or GTK cannot open it, so the rest of
    // the file still runs without a display.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no usable display";
    // The main window is shown and registered with the app, so dialogs can be checked for being
    // transient for it.
    m_main = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(m_main);
    m_app.set_main_window(GTK_WINDOW(m_main));
    auto plugin = shell::plugins::dialog(m_app.picked, "main");
    ASSERT_TRUE(plugin.ok());
    m_plugin = std::move(*plugin);
  }
  void TearDown() override {
    // m_main stays null when SetUp skipped before creating it.
    if (m_main) gtk_widget_destroy(m_main);
  }

  GtkWidget* m_main = nullptr;
  FakeApp m_app;
  std::unique_ptr<shell::Plugin> m_plugin;
};

struct ConfirmCase {
  const char* name;
  int response;
  bool answer;
};

class ConfirmAnswers : public Dialogs, public ::testing::WithParamInterface<ConfirmCase> {};

// Only GTK_RESPONSE_OK answers true. Cancelling and closing the window both answer false, and both
// still answer ok.
TEST_P(ConfirmAnswers, YesOnlyForOk) {
  auto answer = call(*m_plugin, m_app, "confirm",
                     {{"message", "Remove it?"}, {"title", "Remove"}, {"kind", "warning"}, {"okLabel", "Yes_really"}});
  GtkWidget* dialog = shown_dialog(GTK_TYPE_MESSAGE_DIALOG);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(m_main));
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Remove");
  GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  ASSERT_NE(ok, nullptr);
  // The label "Yes_really" is expected back as "Yes__really": a doubled underscore shows one
  // literal underscore instead of marking a mnemonic.
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(ok)), "Yes__really") << "shown as written, no mnemonic";
  // The answer is still pending while the dialog is shown, so confirm must not block the main
  // loop.
  EXPECT_FALSE(answer->done) << "the loop keeps running while the question is open";

  // Sends the case's response as if the user had chosen it.
  gtk_dialog_response(GTK_DIALOG(dialog), GetParam().response);
  ASSERT_TRUE(wait_for(answer));
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->value, Json(GetParam().answer));
}

INSTANTIATE_TEST_SUITE_P(Responses, ConfirmAnswers,
                         ::testing::Values(ConfirmCase{"ok", GTK_RESPONSE_OK, true},
                                           ConfirmCase{"cancel", GTK_RESPONSE_CANCEL, false},
                                           ConfirmCase{"closed", GTK_RESPONSE_DELETE_EVENT, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dialogs, ConfirmRefusesAnUnknownKind) {
  // "question" is not one of info, warning or error, so confirm is refused.
  auto answer = call(*m_plugin, m_app, "confirm", {{"message", "?"}, {"kind", "question"}});
  ASSERT_TRUE(wait_for(answer));
  EXPECT_FALSE(answer->ok);
}

TEST_F(Dialogs, OpenAnswersThePickedFileAndMakesItReadable) {
  TempDir dir;
  const fs::path file = dir.path() / "Kvitto.PDF";
  write_file(file, "%PDF");
  auto answer = call(*m_plugin, m_app, "open",
                     {{"options", {{"multiple", false}, {"title", "Pick a receipt"},
                                   {"filters", Json::array({{{"name", "Documents"}, {"extensions", {"pdf", "png"}}}})}}}});
  GtkWidget* dialog = shown_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(m_main));
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  // The single filter that was given becomes the chooser's current filter.
  GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
  ASSERT_NE(filter, nullptr);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Documents");
  GtkFileFilterInfo info{};
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  // "Kvitto.PDF" passes although the filter lists "pdf", so extensions match regardless of case.
  // The bare name "pdf" has no extension and is hidden, as is a.txt.
  for (auto [name, shown] : std::vector<std::pair<const char*, bool>>{
           {"Kvitto.PDF", true}, {"a.png", true}, {"a.txt", false}, {"pdf", false}}) {
    info.display_name = name;
    EXPECT_EQ(gtk_file_filter_filter(filter, &info), shown) << name;
  }
  // Before the dialog is accepted, the file is not yet readable.
  EXPECT_FALSE(m_app.picked_files().allows(file));

  // The chooser takes up the selection later, so the loop runs until the chooser reports the file
  // before the dialog is accepted.
  gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), file.c_str());
  ASSERT_TRUE(run_until([&] {
    gchar* selected = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    bool ready = selected && file == selected;
    g_free(selected);
    return ready;
  }));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(wait_for(answer));
  EXPECT_EQ(answer->value, Json(file.string()));
  // Accepting adds the chosen file to the picked set, so read_file would now allow it.
  EXPECT_TRUE(m_app.picked_files().allows(file));
}

TEST_F(Dialogs, OpenAnswersNullWhenCancelled) {
  // Empty options are accepted, and cancelling answers ok with null rather than with an error.
  auto answer = call(*m_plugin, m_app, "open", {{"options", Json::object()}});
  GtkWidget* dialog = shown_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG);
  ASSERT_NE(dialog, nullptr);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(wait_for(answer));
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->value, Json(nullptr));
}

}  // namespace dialogs

}  // namespace
