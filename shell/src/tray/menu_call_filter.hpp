#pragma once
// The menu calls a peer may make of the tray's menu, bounded before libdbusmenu builds an answer:
// its answer repeats the item's properties once per property name asked for and once per item id,
// so a long list of names or ids asks for an answer past the bus's limit, which then closes the
// connection, and for the memory of that answer first; and each name is looked up once per item,
// so long names cost the main loop their bytes times the items. Bounded in number too: every call
// waits on the main loop, and its answer after it.
#include <gio/gio.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "tray/bus_text.hpp"
#include "tray/menu_answers.hpp"

namespace shell::detail {

// The menu protocol defines about a dozen properties, with a few more in extensions; a host asks
// for none (meaning all) or for the few it shows, each once (libdbusmenu's client six, Qt's
// importer ten).
inline constexpr std::size_t kMaxMenuCallPropertyNames = 64;
// Item ids and events: at most one per entry of the largest menu the tray exports, each id once
// where the answer repeats the item for it.
inline constexpr std::size_t kMaxMenuCallItems = kMaxTrayMenuBytes / kTrayEntryOverheadBytes;

// The longest of those names is "children-display", 16 bytes; with room for extensions, a name
// takes at most this much of a call, with what the encoding adds to it.
inline constexpr std::size_t kMaxMenuCallNameBytes = 64;
// One event as hosts send it: an id, "clicked", "hovered", "opened" or "closed", a small value
// (an int32 0, an empty string) and a time stamp; 30 bytes or so.
inline constexpr std::size_t kMaxMenuCallEventBytes = 64;

// The largest body a host sends with a call of `member`, as its serialised size: every name and
// id bound above at its largest (4 KiB of names; 64 KiB of ids; 1 MiB of events), and 16 bytes for
// the fixed arguments. The names of GetLayout and GetGroupProperties are held to their 4 KiB alone.
std::size_t max_menu_call_body_bytes(const char* member);

// A host asks one question at a time, but libdbusmenu's client sends a GetLayout, a
// GetGroupProperties, an AboutToShowGroup and an EventGroup at once when a menu opens: twice
// that may wait for their answer per sender, each answer as large as the menu.
inline constexpr std::size_t kMaxMenuCallsWaitingPerSender = 8;

// After this many menu calls, or this many bytes in them and their answers, a burst that has
// drained leaves the heap trimmed: one refused call of 60 MB leaves as much in the worker's arena.
// A trim costs the main loop 1 to 60 ms (seen here), so a host opening its menu now and then, four
// calls and a few MiB each time, costs none for a long while.
inline constexpr std::size_t kTrimAfterMenuCalls = 256;
inline constexpr std::size_t kTrimAfterMenuBytes = 32u << 20;

// Why a GetLayout, GetGroupProperties, EventGroup, AboutToShowGroup or another call of the menu
// protocol is refused by its content; none for every other message.
std::optional<std::string> menu_call_refusal(GDBusMessage* message);

// A filter on one connection, from GDBus's worker thread: refuses a call with an error before
// the menu's server sees it, by its content or when its sender has too many waiting; drops a
// menu call that wants no answer, since only answers show how many wait; counts the answers as
// they go out, so a peer that has gone is forgotten with its last answer; and answers a question
// libdbusmenu has answered before, unchanged, from `answers`.
class MenuCallFilter {
 public:
  MenuCallFilter(GDBusConnection* connection, std::shared_ptr<MenuAnswers> answers, std::string menu_path);
  ~MenuCallFilter();
  MenuCallFilter(const MenuCallFilter&) = delete;
  MenuCallFilter& operator=(const MenuCallFilter&) = delete;

  // Menu calls let through and not answered yet, of every sender.
  std::size_t waiting() const;

  struct State;

 private:
  GDBusConnection* m_connection;
  std::shared_ptr<State> m_state;
  guint m_id = 0;
};

}  // namespace shell::detail
