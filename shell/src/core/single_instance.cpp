#include "shell/single_instance.hpp"

#include <gio/gio.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "helpers/automation.hpp"
#include "helpers/bus_link.hpp"
#include "shell/glib_holders.hpp"

namespace shell {
namespace {

// The freedesktop interface a desktop itself uses to activate a program by its id.
constexpr const char* kInterface = "org.freedesktop.Application";
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg name="platform_data" type="a{sv}" direction="in"/></method>
  </interface>
</node>)xml";

// An address GDBus refuses at once ("unknown transport").
constexpr const char* kNoBusAddress = "none:";

// "com.example.app" → "/com/example/app", as the interface has it.
std::string object_path_for(const std::string& app_id) {
  std::string path = "/" + app_id;
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

// The claim's own connection and context: it waits on nothing but its own answers, with a
// deadline, and a bus that never answers leaves only this connection behind, not the one GDBus
// shares with the rest of the process.
class Waiter {
 public:
  Waiter() : m_context(g_main_context_new()) { g_main_context_push_thread_default(m_context.get()); }
  ~Waiter() { g_main_context_pop_thread_default(m_context.get()); }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Iterates the claim's context until `result` is set or `deadline` (monotonic) has passed.
  bool wait(const bool& done, gint64 deadline) {
    while (!done) {
      const gint64 left = deadline - g_get_monotonic_time();
      if (left <= 0) return false;
      // Wakes the iteration at the deadline, if nothing else does first.
      GSource* wake = g_timeout_source_new(static_cast<guint>(left / 1000 + 1));
      g_source_set_callback(wake, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(wake, m_context.get());
      g_main_context_iteration(m_context.get(), TRUE);
      g_source_destroy(wake);
      g_source_unref(wake);
    }
    return true;
  }

 private:
  struct ContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
  };
  std::unique_ptr<GMainContext, ContextUnref> m_context;
};

// Outlives an abandoned wait: the answer may still come, to a context no one iterates.
struct Pending {
  bool done = false;
  GObjectPtr<GDBusConnection> connection;
  GPtr<GVariant> reply;
  GPtr<GError> error;
};

void started_cb(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  if (!g_async_initable_init_finish(G_ASYNC_INITABLE(source), result, out_ptr(pending->error)))
    pending->connection.reset();
  pending->done = true;
}

void replied_cb(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  pending->reply.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out_ptr(pending->error)));
  pending->done = true;
}

// The claim itself, at start and again on every new connection: never queued behind an owner.
void request_name(GDBusConnection* bus, const std::string& app_id, GCancellable* cancellable,
                  GAsyncReadyCallback callback, gpointer data) {
  g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                         g_variant_new("(su)", app_id.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, SingleInstance::kBusWaitMs, cancellable, callback, data);
}

// RequestName's answer: 1, the name is ours now; 4, it was already.
bool name_is_ours(GVariant* reply) {
  guint32 answer = 0;
  if (reply) g_variant_get(reply, "(u)", &answer);
  return answer == 1 || answer == 4;
}

}  // namespace

struct SingleInstance::State {
  std::string app_id;
  std::string path;
  GObjectPtr<GDBusConnection> connection;
  GPtr<GDBusNodeInfo> node;
  guint registration = 0;
  std::function<void()> on_activate;
  // The claim held: made again on a new connection whenever the bus closes this one.
  std::unique_ptr<detail::SessionBusLink> link;
  GObjectPtr<GCancellable> request;
};

namespace {

void method_call_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                    GDBusMethodInvocation* invocation, gpointer data) {
  // Answered first: the later start ends on the answer, whatever the handler does.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  auto& handler = *static_cast<std::function<void()>*>(data);
  try {
    if (handler) handler();
  } catch (const std::exception& error) {
    g_warning("activation: %s", error.what());
  }
}

bool export_object(SingleInstance::State& state, GError** error) {
  static const GDBusInterfaceVTable vtable = {method_call_cb, nullptr, nullptr, {}};
  state.registration = g_dbus_connection_register_object(state.connection.get(), state.path.c_str(),
                                                         state.node->interfaces[0], &vtable, &state.on_activate,
                                                         nullptr, error);
  return state.registration != 0;
}

void claim_again(SingleInstance::State& state) {
  GPtr<GError> error;
  if (!export_object(state, out_ptr(error))) {
    std::fprintf(stderr, "single instance: %s cannot be claimed again: %s\n", state.app_id.c_str(), error->message);
    return;
  }
  state.request.reset(g_cancellable_new());
  // Bounded: a bus that does not answer leaves the name unclaimed, with one line.
  request_name(
      state.connection.get(), state.app_id, state.request.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GPtr<GError> error;
        GPtr<GVariant> reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out_ptr(error)));
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        auto& state = *static_cast<SingleInstance::State*>(data);
        state.request.reset();
        if (name_is_ours(reply.get())) return;
        if (reply)
          std::fprintf(stderr, "single instance: another process took %s while the session bus was away; a later start "
                       "hands over to it\n", state.app_id.c_str());
        else
          std::fprintf(stderr, "single instance: %s cannot be claimed again: %s\n", state.app_id.c_str(),
                       error->message);
      },
      &state);
}

// Keeps the claim on `state.connection` (already named) and on every later one.
void hold(SingleInstance::State& state) {
  state.link = std::make_unique<detail::SessionBusLink>(
      detail::SessionBusLink::Kind::Private, "single instance",
      detail::SessionBusLink::Handlers{
          [&state](GDBusConnection* bus) {
            if (bus == state.connection.get()) return;
            state.connection.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
            claim_again(state);
          },
          [&state](const GError* error) {
            std::fprintf(stderr, "single instance: the session bus closed the connection (%s); %s is claimed again on a "
                         "new one\n", error ? error->message : "closed", state.app_id.c_str());
            if (state.request) g_cancellable_cancel(state.request.get());
            state.request.reset();
            if (state.registration != 0) g_dbus_connection_unregister_object(state.connection.get(), state.registration);
            state.registration = 0;
            state.connection.reset();
          }});
  state.link->start(state.connection.get());
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::string& app_id) {
  auto state = std::make_unique<State>();
  const auto primary = [&state](std::optional<std::string> why = std::nullopt) {
    if (why) std::fprintf(stderr, "could not check for a running instance: %s\n", why->c_str());
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state), Outcome::Primary));
  };
  if (detail::started_for_automation() || !g_application_id_is_valid(app_id.c_str())) return primary();
  GPtr<GError> error;
  GPtr<gchar> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, out_ptr(error)));
  if (!address) return primary(std::string(error->message));

  const gint64 bus_deadline = g_get_monotonic_time() + gint64{kBusWaitMs} * 1000;
  const std::string no_answer =
      "the session bus does not answer within " + std::to_string(kBusWaitMs / 1000) + " s; starting on its own";
  // The rest of the process would wait on such a bus for ever, GTK among it (it asks the bus
  // synchronously while a web view is made): it, and what it starts, runs as without a bus.
  const auto without_bus = [&] {
    g_setenv("DBUS_SESSION_BUS_ADDRESS", kNoBusAddress, TRUE);
    return primary(no_answer);
  };
  // Left behind when the bus does not answer in time: a late answer must find it. The connection
  // is made on the main loop's context, which then gets its "closed"; only its start is waited
  // on in the claim's own.
  auto* connecting = new Pending;
  connecting->connection.reset(G_DBUS_CONNECTION(g_object_new(
      G_TYPE_DBUS_CONNECTION, "address", address.get(), "flags",
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr)));
  {
    Waiter waiter;
    g_async_initable_init_async(G_ASYNC_INITABLE(connecting->connection.get()), G_PRIORITY_DEFAULT, nullptr,
                                started_cb, connecting);
    if (!waiter.wait(connecting->done, bus_deadline)) return without_bus();
  }
  std::unique_ptr<Pending> connected(connecting);
  if (!connected->connection) return primary(std::string(connected->error->message));
  state->connection = std::move(connected->connection);

  // The object first, on the main loop's context, so that a start that finds the name finds it too.
  state->node.reset(g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
  state->app_id = app_id;
  state->path = object_path_for(app_id);
  const std::string& path = state->path;
  if (!export_object(*state, out_ptr(error))) return primary(std::string(error->message));

  auto* requesting = new Pending;
  {
    Waiter waiter;
    request_name(state->connection.get(), app_id, nullptr, replied_cb, requesting);
    if (!waiter.wait(requesting->done, bus_deadline)) return without_bus();
  }
  std::unique_ptr<Pending> requested(requesting);
  if (!requested->reply) return primary(std::string(requested->error->message));
  if (name_is_ours(requested->reply.get())) {
    hold(*state);
    return primary();
  }

  // Another process holds it: it is asked to show itself, and must say it will.
  const std::string unanswered = "the running instance of " + app_id + " does not answer (no reply within " +
                                 std::to_string(kActivationWaitMs / 1000) + " s)";
  auto* activating = new Pending;
  {
    Waiter waiter;
    g_dbus_connection_call(state->connection.get(), app_id.c_str(), path.c_str(), kInterface, "Activate",
                           g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kActivationWaitMs, nullptr, replied_cb, activating);
    if (!waiter.wait(activating->done, g_get_monotonic_time() + gint64{kActivationWaitMs} * 1000 + 500000))
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state), Outcome::Unanswered, unanswered));
  }
  std::unique_ptr<Pending> activated(activating);
  if (activated->reply) return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state), Outcome::HandedOver));
  std::string why = g_error_matches(activated->error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)
                        ? unanswered
                        : "the running instance of " + app_id + " refused to show itself: " + activated->error->message;
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state), Outcome::Unanswered, std::move(why)));
}

SingleInstance::SingleInstance(std::unique_ptr<State> state, Outcome outcome, std::string message)
    : m_state(std::move(state)), m_outcome(outcome), m_message(std::move(message)) {}

SingleInstance::~SingleInstance() {
  m_state->link.reset();
  if (m_state->request) g_cancellable_cancel(m_state->request.get());
  if (m_state->registration != 0) g_dbus_connection_unregister_object(m_state->connection.get(), m_state->registration);
}

void SingleInstance::on_activate(std::function<void()> handler) { m_state->on_activate = std::move(handler); }

}  // namespace shell
