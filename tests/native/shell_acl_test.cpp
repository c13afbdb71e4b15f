// The permission authority: which caller may run which built-in command, and with which scope.
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "shell/acl.hpp"
#include "shell/url.hpp"
#include "shell/url_pattern.hpp"

namespace {

using shell::Caller;
using shell::CommandGrant;
using shell::CommandOrigin;
using shell::GlobPattern;
using shell::Json;
using shell::RuntimeAuthority;

// Builds a grant that matches callers by window label globs only, leaving the origin at its
// default, which KeepsOnlyTheMatchingGrants reads back as Kind::Local; scope_id names an entry of
// the CommandScopeTable, and a grant without one, like dialog's confirm, gathers no scope values.
CommandGrant local_grant(std::vector<std::string> windows, std::optional<std::uint64_t> scope_id = std::nullopt) {
  CommandGrant grant;
  for (auto& w : windows) grant.windows.push_back(GlobPattern{w});
  grant.scope_id = scope_id;
  return grant;
}

// An empty webview argument leaves the caller's web-view label empty, so only the window globs can
// match it; the third field is true here and false in remote_caller, which is what separates local
// pages from remote ones.
Caller local_caller(std::string window, std::string webview = "") {
  return Caller{std::move(window), webview.empty() ? "" : std::move(webview), true, "tidvara://localhost/"};
}

// Uses the window label as the web-view label too; the url is the page address that a Remote
// origin pattern is matched against.
Caller remote_caller(std::string window, std::string url) { return Caller{window, window, false, std::move(url)}; }

// The exact text the authority refuses with; the tests compare it letter for letter, so any change
// in the authority's wording fails them.
std::string refusal(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

// A small authority shaped like the program's: grants for window "main" from local pages, two
// scoped commands, one remote grant, one web-view grant, and a command both granted and denied.
RuntimeAuthority make_authority(bool has_app_acl = false) {
  // Keys are whole command names and are compared exactly, so the Check cases expect
  // "plugin:Window|show" and "plugin:window|show " to be refused.
  shell::AllowedCommandTable allowed;
  allowed["plugin:window|show"] = {local_grant({"main"})};
  allowed["plugin:window|set_focus"] = {local_grant({"main"})};
  allowed["plugin:dialog|confirm"] = {local_grant({"main"})};
  // Scope id 1 points at the entry built below that allows a.example but denies its private
  // subtree; fetch_send's id 2 allows only b.example.
  allowed["plugin:http|fetch"] = {local_grant({"main"}, 1)};
  allowed["plugin:http|fetch_send"] = {local_grant({"main"}, 2)};
  allowed["plugin:fs|read_file"] = {local_grant({"main"})};
  CommandGrant remote;
  remote.windows.push_back(GlobPattern{"*"});
  remote.origin = CommandOrigin{CommandOrigin::Kind::Remote, "https://*.example.com/**"};
  // Two grants for listen: any window from a page under *.example.com, or window "main" from a
  // local page; check keeps only the grant that fits the caller.
  allowed["plugin:event|listen"] = {remote, local_grant({"main"})};
  // This grant lists web-view globs and no window globs; the emit cases show that a web-view
  // labelled "panel-1" passes from window "x", while window "panel-1" with web-view "main" is
  // refused.
  CommandGrant panel;
  panel.webviews.push_back(GlobPattern{"panel-*"});
  allowed["plugin:event|emit"] = {panel};
  allowed["own_command"] = {local_grant({"main"})};

  // The denied grant names window "other", yet the Check cases expect read_file from "main" to be
  // refused as well.
  shell::DeniedCommandTable denied;
  denied["plugin:fs|read_file"] = {local_grant({"other"})};

  shell::CommandScopeTable scopes;
  // Each entry is a pair of allow values and deny values, in that order.
  scopes[1] = {{Json{{"url", "https://a.example/**"}}}, {Json{{"url", "https://a.example/private/**"}}}};
  scopes[2] = {{Json{{"url", "https://b.example/**"}}}, {}};
  shell::GlobalScopeTable global;
  // Keyed by plugin name; scopes(grants, "http") adds this entry after the entries of the grants.
  global["http"] = {{Json{{"url", "https://global.example/**"}}}, {}};
  // The last argument switches on the check of the program's own commands; without it every name
  // lacking the exact "plugin:" prefix passes with an empty grant list.
  return RuntimeAuthority({}, std::move(allowed), std::move(denied), std::move(scopes), std::move(global),
                          has_app_acl);
}

struct CheckCase {
  std::string command;
  Caller caller;
  bool granted;
};

// Lets gtest name a failing parameter by its command and window instead of dumping raw bytes.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.command << " from " << c.caller.window_label; }

class Check : public testing::TestWithParam<CheckCase> {};

TEST_P(Check, GrantsOnlyTheGrantedCallers) {
  const CheckCase& c = GetParam();
  auto result = make_authority().check(c.command, c.caller);
  EXPECT_EQ(result.ok(), c.granted) << c.command << " from " << c.caller.window_label;
  // The refusal text is compared only when a refusal was both expected and received, so a wrong
  // grant is reported once, by the line above.
  if (!c.granted && !result.ok()) {
    EXPECT_EQ(result.error().message, refusal(c.command));
  }
}

// The label "main\0x" is six characters long, so it is refused only if the label comparison uses
// the whole string rather than stopping at the embedded NUL.
INSTANTIATE_TEST_SUITE_P(
    Callers, Check,
    testing::Values(CheckCase{"plugin:window|show", local_caller("main"), true},
                    CheckCase{"plugin:window|set_focus", local_caller("main"), true},
                    CheckCase{"plugin:dialog|confirm", local_caller("main", "main"), true},
                    // Another label, a label that merely starts with "main", a remote page.
                    CheckCase{"plugin:window|show", local_caller("settings"), false},
                    CheckCase{"plugin:window|show", local_caller("main2"), false},
                    CheckCase{"plugin:window|show", local_caller(std::string("main\0x", 6)), false},
                    CheckCase{"plugin:window|show", remote_caller("main", "https://evil.example/"), false},
                    // Names that differ from a key only in letter case, or not at all granted.
                    CheckCase{"plugin:Window|show", local_caller("main"), false},
                    CheckCase{"plugin:window|Show", local_caller("main"), false},
                    CheckCase{"plugin:window|hide", local_caller("main"), false},
                    CheckCase{"plugin:window|close", local_caller("main"), false},
                    CheckCase{"plugin:window|start_dragging", local_caller("main"), false},
                    CheckCase{"plugin:dialog|ask", local_caller("main"), false},
                    CheckCase{"plugin:shell|execute", local_caller("main"), false},
                    CheckCase{"plugin:window|show ", local_caller("main"), false},
                    CheckCase{"plugin:", local_caller("main"), false},
                    // The denied table refuses a command that stands there, whatever it grants.
                    CheckCase{"plugin:fs|read_file", local_caller("main"), false},
                    // Remote grants need a matching page address; web-view labels are tried first.
                    CheckCase{"plugin:event|listen", remote_caller("any", "https://app.example.com/x"), true},
                    CheckCase{"plugin:event|listen", remote_caller("any", "https://example.com.evil/x"), false},
                    CheckCase{"plugin:event|listen", remote_caller("any", "not an address"), false},
                    CheckCase{"plugin:event|listen", local_caller("main"), true},
                    CheckCase{"plugin:event|listen", local_caller("other"), false},
                    CheckCase{"plugin:event|emit", local_caller("x", "panel-1"), true},
                    CheckCase{"plugin:event|emit", local_caller("panel-1", "main"), false}));

// check returns the grants that matched, not just a yes or no; later calls to scopes rely on that
// list.
TEST(Check, KeepsOnlyTheMatchingGrants) {
  auto authority = make_authority();
  auto local = authority.check("plugin:event|listen", local_caller("main"));
  ASSERT_TRUE(local.ok());
  ASSERT_EQ(local->size(), 1u);
  EXPECT_EQ(local->front().origin.kind, CommandOrigin::Kind::Local);

  auto remote = authority.check("plugin:event|listen", remote_caller("x", "https://a.example.com/"));
  ASSERT_TRUE(remote.ok());
  ASSERT_EQ(remote->size(), 1u);
  EXPECT_EQ(remote->front().origin.kind, CommandOrigin::Kind::Remote);
}

// Without an app ACL even a remote page may run an own command; with one, only names in the
// allowed table pass.
TEST(Check, OwnCommandsAreCheckedOnlyWithAnAppAcl) {
  auto without = make_authority(false);
  EXPECT_TRUE(without.check("update_tray_menu", local_caller("anything")).ok());
  EXPECT_TRUE(without.check("update_tray_menu", remote_caller("x", "https://evil.example/")).ok());
  // Without the exact "plugin:" prefix a name is the program's own, which its dispatcher answers.
  auto upper = without.check("PLUGIN:window|show", local_caller("main"));
  ASSERT_TRUE(upper.ok());
  EXPECT_TRUE(upper->empty());

  auto with = make_authority(true);
  EXPECT_TRUE(with.check("own_command", local_caller("main")).ok());
  auto refused = with.check("update_tray_menu", local_caller("main"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, refusal("update_tray_menu"));
}

// Eight threads run 500 checks each on one const authority, alternating between a granted and a
// refused window; the count of two allow values is grant id 1's entry plus the http global entry.
TEST(Check, RunsSafelyFromManyThreads) {
  const auto authority = make_authority();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        bool from_main = (i + t) % 2 == 0;
        auto result = authority.check("plugin:http|fetch", local_caller(from_main ? "main" : "other"));
        if (result.ok() != from_main) ++wrong;
        if (result.ok() && authority.scopes(*result, "http").allow.size() != 2) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Values come in grant order, then the plugin's global entry; id 99 has no table entry and adds
// nothing, and "other-plugin" has no global entry.
TEST(Scopes, GathersTheGrantsEntriesThenThePluginsGlobalEntry) {
  auto authority = make_authority();
  auto fetch = authority.check("plugin:http|fetch", local_caller("main"));
  ASSERT_TRUE(fetch.ok());
  auto scopes = authority.scopes(*fetch, "http");
  EXPECT_EQ(scopes.allow, (std::vector<Json>{Json{{"url", "https://a.example/**"}},
                                             Json{{"url", "https://global.example/**"}}}));
  EXPECT_EQ(scopes.deny, (std::vector<Json>{Json{{"url", "https://a.example/private/**"}}}));

  std::vector<CommandGrant> both = {local_grant({"main"}, 1), local_grant({"main"}, 2), local_grant({"main"}, 99)};
  auto gathered = authority.scopes(both, "other-plugin");
  EXPECT_EQ(gathered.allow, (std::vector<Json>{Json{{"url", "https://a.example/**"}},
                                               Json{{"url", "https://b.example/**"}}}));

  auto confirm = authority.check("plugin:dialog|confirm", local_caller("main"));
  ASSERT_TRUE(confirm.ok());
  EXPECT_TRUE(authority.scopes(*confirm, "dialog").allow.empty());
}

// Each scope entry's address patterns are decoded once, when the authority is built: every
// command that runs with the same entry gets the same decoded object, copies of the authority too.
TEST(Scopes, AreDecodedOnceWhenTheAuthorityIsBuilt) {
  auto authority = make_authority();
  // Three cache entries: scope ids 1 and 2 plus the http plugin's global entry.
  EXPECT_EQ(authority.scope_cache_count(), 3u) << "two scope ids and the http plugin's global entry";
  const std::vector<CommandGrant> one = {local_grant({"main"}, 1)};
  auto first = authority.scopes(one, "other-plugin");
  ASSERT_TRUE(first.urls);
  EXPECT_FALSE(first.urls_error);
  // Comparing the pointers shows that a second call, and a copy of the authority, reuse the same
  // decoded object instead of decoding again.
  EXPECT_EQ(authority.scopes(one, "other-plugin").urls, first.urls);
  RuntimeAuthority copy = authority;
  EXPECT_EQ(copy.scopes(one, "other-plugin").urls, first.urls);
  // url_scope hands back the cached object when scopes already decoded one.
  auto from_cache = shell::url_scope(first);
  ASSERT_TRUE(from_cache.ok());
  EXPECT_EQ(*from_cache, first.urls);

  auto allows = [](const shell::CommandScopes& scopes, const char* address) {
    return scopes.urls->allows(*shell::parse_url(address));
  };
  EXPECT_TRUE(allows(first, "https://a.example/x"));
  EXPECT_FALSE(allows(first, "https://a.example/private/x"));
  // Refused because "other-plugin" has no global entry, so only grant 1's patterns apply.
  EXPECT_FALSE(allows(first, "https://global.example/"));
  // The grant's entry and the plugin's global entry, taken together.
  auto fetch = authority.check("plugin:http|fetch", local_caller("main"));
  ASSERT_TRUE(fetch.ok());
  auto both = authority.scopes(*fetch, "http");
  ASSERT_TRUE(both.urls);
  EXPECT_TRUE(allows(both, "https://a.example/x"));
  EXPECT_TRUE(allows(both, "https://global.example/"));
  EXPECT_FALSE(allows(both, "https://a.example/private/x"));
  // b.example belongs to scope id 2, which only fetch_send's grant carries, so fetch is not
  // allowed to reach it.
  EXPECT_FALSE(allows(both, "https://b.example/"));
}

// A value without a "url" text still lands in allow unchanged; only its decoding fails, and that
// error is kept and reported when url_scope is asked for addresses.
TEST(Scopes, ValuesThatAreNoAddressPatternsKeepTheirErrorForTheAddressReader) {
  shell::CommandScopeTable scopes;
  scopes[1] = {{Json{{"path", "$HOME/**"}}}, {}};
  shell::AllowedCommandTable allowed;
  allowed["plugin:fs|read_file"] = {local_grant({"main"}, 1)};
  RuntimeAuthority authority({}, std::move(allowed), {}, std::move(scopes), {}, false);
  auto read = authority.check("plugin:fs|read_file", local_caller("main"));
  ASSERT_TRUE(read.ok());
  auto gathered = authority.scopes(*read, "fs");
  EXPECT_EQ(gathered.allow, (std::vector<Json>{Json{{"path", "$HOME/**"}}}));
  EXPECT_FALSE(gathered.urls);
  ASSERT_TRUE(gathered.urls_error);
  auto as_urls = shell::url_scope(gathered);
  ASSERT_FALSE(as_urls.ok());
  EXPECT_EQ(as_urls.error().message, "a URL scope value needs a \"url\" text: {\"path\":\"$HOME/**\"}");
}

// Patterns work like fnmatch without path rules: "*" crosses "/" and ".", and it also matches the
// empty label.
TEST(GlobPattern, MatchesLabelsLikeFnmatch) {
  struct Case {
    std::string pattern, label;
    bool matches;
  };
  for (const Case& c : std::vector<Case>{{"main", "main", true},
                                         {"main", "Main", false},
                                         {"main", "main-2", false},
                                         {"main*", "main-2", true},
                                         {"*", "", true},
                                         {"*", "a/b.c", true},
                                         {"win-?", "win-1", true},
                                         {"win-?", "win-12", false},
                                         {"[ab]-*", "b-x", true},
                                         {"[ab]-*", "c-x", false},
                                         {"[!a]*", "a1", false},
                                         {"main", std::string("main\0", 5), false}}) {
    EXPECT_EQ(GlobPattern{c.pattern}.matches(c.label), c.matches) << c.pattern << " / " << c.label;
  }
}

// Copying, moving and assigning must keep both the tables and the decoded scope cache, which the
// count of three checks after the move.
TEST(RuntimeAuthority, CopiesAndMovesKeepTheTables) {
  auto original = make_authority();
  RuntimeAuthority copy = original;
  EXPECT_EQ(copy, original);
  RuntimeAuthority moved = std::move(copy);
  EXPECT_EQ(moved, original);
  EXPECT_TRUE(moved.check("plugin:window|show", local_caller("main")).ok());
  EXPECT_EQ(moved.scope_cache_count(), 3u);
  RuntimeAuthority assigned;
  assigned = moved;
  EXPECT_EQ(assigned, original);
}

}  // namespace
