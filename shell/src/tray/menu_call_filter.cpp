#include "tray/menu_call_filter.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "helpers/heap_trim.hpp"
#include "shell/glib_holders.hpp"

namespace shell::detail {
namespace {

constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kLimitsExceeded = "org.freedesktop.DBus.Error.LimitsExceeded";
constexpr const char* kMenuMembers[] = {"GetLayout",  "GetGroupProperties", "GetProperty",     "Event",
                                        "EventGroup", "AboutToShow",        "AboutToShowGroup"};
// The questions whose answer depends on the menu alone.
constexpr const char* kQuestions[] = {"GetLayout", "GetGroupProperties"};

constexpr std::size_t kNamesBytes = kMaxMenuCallPropertyNames * kMaxMenuCallNameBytes;
constexpr std::size_t kIdsBytes = kMaxMenuCallItems * sizeof(gint32);
constexpr std::size_t kFixedBytes = 16;

bool is_one_of(const char* member, const auto& names) {
  return std::any_of(std::begin(names), std::end(names), [member](const char* name) { return std::strcmp(member, name) == 0; });
}

// A call of the menu protocol: one that names its interface, or that has a menu method's name,
// which a call without an interface reaches.
bool is_menu_call(GDBusMessage* message) {
  if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return false;
  const char* member = g_dbus_message_get_member(message);
  if (!member) return false;
  const char* interface = g_dbus_message_get_interface(message);
  return interface ? std::strcmp(interface, kMenuInterface) == 0 : is_one_of(member, kMenuMembers);
}

std::optional<std::string> too_many(const char* what, std::size_t count, std::size_t bound) {
  if (count <= bound) return std::nullopt;
  return std::to_string(count) + " " + what + " are more than a menu host asks for (at most " + std::to_string(bound) + ")";
}

// Each entry only once; read once the list is known to be bounded in number and size.
std::optional<std::string> check_strings(GVariant* list, const char* what) {
  std::set<std::string_view> seen;
  for (std::size_t at = 0, count = g_variant_n_children(list); at < count; ++at) {
    GPtr<GVariant> child(g_variant_get_child_value(list, at));
    // The view stays valid: the list holds the child's data.
    if (!seen.insert(g_variant_get_string(child.get(), nullptr)).second) return std::string(what) + " repeat one";
  }
  return std::nullopt;
}

std::optional<std::string> check_names(GVariant* list) { return check_strings(list, "property names"); }

std::optional<std::string> check_distinct_ids(GVariant* list) {
  gsize count = 0;
  const auto* ids = static_cast<const gint32*>(g_variant_get_fixed_array(list, &count, sizeof(gint32)));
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

// Counts first: they cost nothing to read, where the size of a parsed body is summed over it.
std::optional<std::string> check_counts(const char* member, GVariant* body) {
  const auto is = [member](const char* name) { return std::strcmp(member, name) == 0; };
  const auto names = [](GVariant* list) -> std::optional<std::string> {
    if (auto refused = too_many("property names", g_variant_n_children(list), kMaxMenuCallPropertyNames)) return refused;
    // Each name is looked up once per item: their bytes are paid per item.
    if (const std::size_t bytes = g_variant_get_size(list); bytes > kNamesBytes)
      return std::to_string(bytes) + " bytes of property names are more than a menu host asks for (at most " +
             std::to_string(kNamesBytes) + ")";
    return std::nullopt;
  };
  const auto ids = [](GVariant* list) { return too_many("item ids", g_variant_n_children(list), kMaxMenuCallItems); };
  const auto events = [](GVariant* list) { return too_many("events", g_variant_n_children(list), kMaxMenuCallItems); };
  if (is("GetLayout")) return check_child(body, 2, "as", names);
  if (is("GetGroupProperties")) {
    if (auto refused = check_child(body, 0, "ai", ids)) return refused;
    return check_child(body, 1, "as", names);
  }
  if (is("EventGroup")) return check_child(body, 0, "a(isvu)", events);
  if (is("AboutToShowGroup")) return check_child(body, 0, "ai", ids);
  return std::nullopt;
}

std::optional<std::string> check_repeats(const char* member, GVariant* body) {
  const auto is = [member](const char* name) { return std::strcmp(member, name) == 0; };
  if (is("GetLayout")) return check_child(body, 2, "as", check_names);
  if (is("GetGroupProperties")) {
    if (auto refused = check_child(body, 0, "ai", check_distinct_ids)) return refused;
    return check_child(body, 1, "as", check_names);
  }
  return std::nullopt;
}

struct Waiting {
  guint32 serial = 0;
  // Set for a question whose answer is to be kept: what was asked, and when.
  std::string question;
  unsigned generation = 0;
};

void send_refusal(GDBusConnection* connection, GDBusMessage* call, const std::string& text) {
  GObjectPtr<GDBusMessage> reply(g_dbus_message_new_method_error(call, kLimitsExceeded, "%s", text.c_str()));
  g_dbus_connection_send_message(connection, reply.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
}

}  // namespace

std::size_t max_menu_call_body_bytes(const char* member) {
  const auto is = [member](const char* name) { return std::strcmp(member, name) == 0; };
  if (is("GetLayout")) return kFixedBytes + kNamesBytes;
  if (is("GetGroupProperties")) return kFixedBytes + kIdsBytes + kNamesBytes;
  if (is("GetProperty")) return kFixedBytes + kMaxMenuCallNameBytes;
  if (is("Event")) return kFixedBytes + kMaxMenuCallEventBytes;
  if (is("AboutToShow")) return kFixedBytes;
  if (is("AboutToShowGroup")) return kFixedBytes + kIdsBytes;
  // EventGroup, and a method the protocol does not have, which GDBus answers itself.
  return kFixedBytes + kMaxMenuCallItems * kMaxMenuCallEventBytes;
}

std::optional<std::string> menu_call_refusal(GDBusMessage* message) {
  if (!is_menu_call(message)) return std::nullopt;
  const char* member = g_dbus_message_get_member(message);
  GVariant* body = g_dbus_message_get_body(message);
  if (!body) return std::nullopt;
  // A body of another type is left to GDBus, which refuses it without the server.
  if (auto refused = check_counts(member, body)) return refused;
  const std::size_t bytes = g_variant_get_size(body);
  if (const std::size_t bound = max_menu_call_body_bytes(member); bytes > bound)
    return "a " + std::string(member) + " call of " + std::to_string(bytes) + " bytes is larger than a menu host sends (at most " +
           std::to_string(bound) + ")";
  return check_repeats(member, body);
}

struct MenuCallFilter::State {
  std::shared_ptr<MenuAnswers> answers;
  std::string menu_path;
  mutable std::mutex lock;
  std::unordered_map<std::string, std::vector<Waiting>> waiting;
  std::size_t calls_since_trim = 0;
  std::size_t bytes_since_trim = 0;

  GDBusMessage* incoming(GDBusConnection* connection, GDBusMessage* message);
  void outgoing(GDBusMessage* message);
  // With the lock held: after a burst, once nothing waits, the heap is trimmed.
  void count_traffic(std::size_t bytes);
};

void MenuCallFilter::State::count_traffic(std::size_t bytes) {
  ++calls_since_trim;
  bytes_since_trim += bytes;
  if (!waiting.empty()) return;
  if (calls_since_trim < kTrimAfterMenuCalls && bytes_since_trim < kTrimAfterMenuBytes) return;
  calls_since_trim = bytes_since_trim = 0;
  trim_heap_soon();
}

GDBusMessage* MenuCallFilter::State::incoming(GDBusConnection* connection, GDBusMessage* message) {
  if (!is_menu_call(message)) return message;
  GObjectPtr<GDBusMessage> owned(message);
  GVariant* body = g_dbus_message_get_body(message);
  const std::size_t bytes = body ? g_variant_get_size(body) : 0;
  std::optional<std::string> refused = menu_call_refusal(message);
  const char* member = g_dbus_message_get_member(message);
  // A click sent as a notice still clicks, but no answer will show it done, so it is not counted
  // as waiting; a question nobody waits for would only be built and thrown away.
  if (g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) {
    std::lock_guard guard(lock);
    count_traffic(bytes);
    if (refused || is_one_of(member, kQuestions) || g_strcmp0(member, "GetProperty") == 0) return nullptr;
    return owned.release();
  }
  const std::string sender = g_dbus_message_get_sender(message) ? g_dbus_message_get_sender(message) : "";
  const char* path = g_dbus_message_get_path(message);
  const bool question = g_dbus_message_get_interface(message) && path && menu_path == path && is_one_of(member, kQuestions);
  GPtr<GVariant> kept;
  {
    std::lock_guard guard(lock);
    auto found = waiting.find(sender);
    const std::size_t waits = found == waiting.end() ? 0 : found->second.size();
    if (!refused && waits >= kMaxMenuCallsWaitingPerSender)
      refused = std::to_string(waits) + " menu calls of this sender wait for their answer already";
    if (!refused) {
      Waiting entry{g_dbus_message_get_serial(message), {}, 0};
      if (question) {
        std::string asked = MenuAnswers::question(member, body);
        kept = answers->find(asked);
        if (!kept) {
          entry.question = std::move(asked);
          entry.generation = answers->generation();
        }
      }
      waiting[sender].push_back(std::move(entry));
    }
    count_traffic(bytes);
  }
  if (refused) {
    send_refusal(connection, message, *refused);
    return nullptr;
  }
  if (!kept) return owned.release();
  GObjectPtr<GDBusMessage> reply(g_dbus_message_new_method_reply(message));
  g_dbus_message_set_body(reply.get(), kept.get());
  g_dbus_connection_send_message(connection, reply.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  return nullptr;
}

void MenuCallFilter::State::outgoing(GDBusMessage* message) {
  const auto type = g_dbus_message_get_message_type(message);
  if (type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN && type != G_DBUS_MESSAGE_TYPE_ERROR) return;
  const char* destination = g_dbus_message_get_destination(message);
  const guint32 serial = g_dbus_message_get_reply_serial(message);
  std::lock_guard guard(lock);
  auto found = waiting.find(destination ? destination : "");
  if (found == waiting.end()) return;
  auto& of_sender = found->second;
  // The bus passes on no second call of one serial while the first waits for its answer, so a
  // refusal answers no waiting call.
  auto entry = std::find_if(of_sender.begin(), of_sender.end(), [serial](const Waiting& w) { return w.serial == serial; });
  if (entry == of_sender.end()) return;
  GVariant* body = g_dbus_message_get_body(message);
  if (!entry->question.empty() && type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN && body)
    answers->keep(std::move(entry->question), entry->generation, body);
  of_sender.erase(entry);
  if (of_sender.empty()) waiting.erase(found);
  count_traffic(body ? g_variant_get_size(body) : 0);
}

namespace {

GDBusMessage* filter_cb(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer data) {
  auto& state = **static_cast<std::shared_ptr<MenuCallFilter::State>*>(data);
  if (incoming) return state.incoming(connection, message);
  state.outgoing(message);
  return message;
}

}  // namespace

MenuCallFilter::MenuCallFilter(GDBusConnection* connection, std::shared_ptr<MenuAnswers> answers, std::string menu_path)
    : m_connection(connection), m_state(std::make_shared<State>()) {
  m_state->answers = std::move(answers);
  m_state->menu_path = std::move(menu_path);
  // GDBus may still run the filter after its removal: it holds the state until it is done.
  m_id = g_dbus_connection_add_filter(connection, filter_cb, new std::shared_ptr<State>(m_state),
                                      [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
}

MenuCallFilter::~MenuCallFilter() { g_dbus_connection_remove_filter(m_connection, m_id); }

std::size_t MenuCallFilter::waiting() const {
  std::lock_guard guard(m_state->lock);
  std::size_t count = 0;
  for (const auto& [sender, calls] : m_state->waiting) count += calls.size();
  return count;
}

}  // namespace shell::detail
