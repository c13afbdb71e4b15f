#pragma once
// The menu calls a peer may make of the tray's menu, bounded before libdbusmenu builds an answer:
// its answer repeats the item's properties once per property name asked for and once per item id,
// so a long list of names or ids asks for an answer past the bus's limit, which then closes the
// connection, and for the memory of that answer first.
#include <gio/gio.h>

#include <cstddef>
#include <optional>
#include <string>

#include "tray/bus_text.hpp"

namespace shell::detail {

// The menu protocol defines about a dozen properties, with a few more in extensions; a host asks
// for none (meaning all) or for the few it shows, each once.
inline constexpr std::size_t kMaxMenuCallPropertyNames = 64;
// Item ids and events: at most one per entry of the largest menu the tray exports, each id once
// where the answer repeats the item for it.
inline constexpr std::size_t kMaxMenuCallItems = kMaxTrayMenuBytes / kTrayEntryOverheadBytes;

// Why a GetLayout, GetGroupProperties, EventGroup or AboutToShowGroup call of the menu protocol
// is refused; none for every other message.
std::optional<std::string> menu_call_refusal(GDBusMessage* message);

// Installs a filter on `connection` that answers a refused call with an error and drops it. The
// filter runs on GDBus's worker thread and uses nothing but the message and the connection.
guint add_menu_call_filter(GDBusConnection* connection);

}  // namespace shell::detail
