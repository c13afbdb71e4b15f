#include "tray/menu_call_filter.hpp"

#include <cstring>
#include <set>

#include "shell/glib_holders.hpp"

namespace shell::detail {
namespace {

constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

std::optional<std::string> too_many(const char* what, std::size_t count, std::size_t bound) {
  if (count <= bound) return std::nullopt;
  return std::to_string(count) + " " + what + " are more than a menu host asks for (at most " + std::to_string(bound) + ")";
}

// Bounded, and each entry only once.
std::optional<std::string> check_strings(GVariant* list, const char* what, std::size_t bound) {
  const std::size_t count = g_variant_n_children(list);
  if (auto refused = too_many(what, count, bound)) return refused;
  std::set<std::string> seen;
  for (std::size_t at = 0; at < count; ++at) {
    GPtr<GVariant> child(g_variant_get_child_value(list, at));
    if (!seen.insert(g_variant_get_string(child.get(), nullptr)).second) return std::string(what) + " repeat one";
  }
  return std::nullopt;
}

std::optional<std::string> check_ids(GVariant* list, bool distinct) {
  gsize count = 0;
  const auto* ids = static_cast<const gint32*>(g_variant_get_fixed_array(list, &count, sizeof(gint32)));
  if (auto refused = too_many("item ids", count, kMaxMenuCallItems)) return refused;
  if (!distinct) return std::nullopt;
  std::set<gint32> seen;
  for (gsize at = 0; at < count; ++at)
    if (!seen.insert(ids[at]).second) return std::string("item ids repeat one");
  return std::nullopt;
}

std::optional<std::string> check_child(GVariant* body, std::size_t index, const char* type,
                                       std::optional<std::string> (*check)(GVariant*)) {
  if (g_variant_n_children(body) <= index) return std::nullopt;
  GPtr<GVariant> child(g_variant_get_child_value(body, index));
  if (!g_variant_is_of_type(child.get(), G_VARIANT_TYPE(type))) return std::nullopt;
  return check(child.get());
}

GDBusMessage* filter_cb(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming) return message;
  auto refused = menu_call_refusal(message);
  if (!refused) return message;
  GObjectPtr<GDBusMessage> owned(message);
  // GDBusConnection may be used from any thread: the error goes out from here, before the
  // main loop sees the call.
  if (!(g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED)) {
    GObjectPtr<GDBusMessage> reply(
        g_dbus_message_new_method_error(message, "org.freedesktop.DBus.Error.LimitsExceeded", "%s", refused->c_str()));
    g_dbus_connection_send_message(connection, reply.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> menu_call_refusal(GDBusMessage* message) {
  if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return std::nullopt;
  // A call without an interface reaches the same method.
  const char* interface = g_dbus_message_get_interface(message);
  if (interface && std::strcmp(interface, kMenuInterface) != 0) return std::nullopt;
  const char* member = g_dbus_message_get_member(message);
  GVariant* body = g_dbus_message_get_body(message);
  if (!member || !body) return std::nullopt;
  const auto is = [member](const char* name) { return std::strcmp(member, name) == 0; };
  const auto names = [](GVariant* list) { return check_strings(list, "property names", kMaxMenuCallPropertyNames); };
  const auto distinct_ids = [](GVariant* list) { return check_ids(list, true); };
  const auto ids = [](GVariant* list) { return check_ids(list, false); };
  const auto events = [](GVariant* list) { return too_many("events", g_variant_n_children(list), kMaxMenuCallItems); };
  // A body of another type is left to GDBus, which refuses it without the server.
  if (is("GetLayout")) return check_child(body, 2, "as", names);
  if (is("GetGroupProperties")) {
    if (auto refused = check_child(body, 0, "ai", distinct_ids)) return refused;
    return check_child(body, 1, "as", names);
  }
  if (is("EventGroup")) return check_child(body, 0, "a(isvu)", events);
  if (is("AboutToShowGroup")) return check_child(body, 0, "ai", ids);
  return std::nullopt;
}

guint add_menu_call_filter(GDBusConnection* connection) {
  return g_dbus_connection_add_filter(connection, filter_cb, nullptr, nullptr);
}

}  // namespace shell::detail
