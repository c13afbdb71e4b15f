#include "shell/single_instance.hpp"

#include <gio/gio.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "helpers/automation.hpp"
#include "helpers/bus_address.hpp"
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

// "com.example.app" → "/com/example/app", as the interface has it.
std::string object_path_for(const std::string& app_id) {
  std::string path = "/" + app_id;
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

// One bus step of the claim. Its answer comes on the main context: waited for at the start (the
// claim comes before anything else of the program, so nothing else runs meanwhile), or, once the
// start stopped waiting for it, handed to `late` whenever it comes.
struct Step {
  bool done = false;
  GObjectPtr<GDBusConnection> connection;  // being made; null if that failed
  GPtr<GVariant> reply;
  GPtr<GError> error;
  std::function<void(Step&)> late;
};

// Owns `step` from here on if it is no longer waited for; a cancelled late step belongs to a
// claim that has gone.
void step_done(Step* step) {
  step->done = true;
  if (!step->late) return;
  std::unique_ptr<Step> owned(step);
  if (!g_error_matches(owned->error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) owned->late(*owned);
}

void started_cb(GObject* source, GAsyncResult* result, gpointer data) {
  auto* step = static_cast<Step*>(data);
  if (!g_async_initable_init_finish(G_ASYNC_INITABLE(source), result, out_ptr(step->error)))
    step->connection.reset();
  step_done(step);
}

void replied_cb(GObject* source, GAsyncResult* result, gpointer data) {
  auto* step = static_cast<Step*>(data);
  step->reply.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out_ptr(step->error)));
  step_done(step);
}

// Iterates the main context until `step` is done or `deadline` (monotonic) has passed.
bool wait_for(const Step& step, gint64 deadline) {
  while (!step.done) {
    const gint64 left = deadline - g_get_monotonic_time();
    if (left <= 0) return false;
    // Wakes the iteration at the deadline, if nothing else does first.
    GSource* wake = g_timeout_source_new(static_cast<guint>(left / 1000 + 1));
    g_source_set_callback(wake, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(wake, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(wake);
    g_source_unref(wake);
  }
  return true;
}

// The claim itself, at start and again on every new connection: never queued behind an owner.
void request_name(GDBusConnection* bus, const std::string& app_id, int timeout_ms, GCancellable* cancellable,
                  GAsyncReadyCallback callback, gpointer data) {
  g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                         g_variant_new("(su)", app_id.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, timeout_ms, cancellable, callback, data);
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
  // False for a run driven by WebDriver, which must get the process it started, and for an id
  // the bus cannot carry: the bus is still waited for, but nothing is claimed on it.
  bool claims = true;
  gint64 started = 0;  // monotonic
  GObjectPtr<GDBusConnection> connection;
  GPtr<GDBusNodeInfo> node;
  guint registration = 0;
  std::function<void()> on_activate;
  // The claim held: made again on a new connection whenever the bus closes this one.
  std::unique_ptr<detail::SessionBusLink> link;
  GObjectPtr<GCancellable> request;
  // The start's steps that the bus had not answered when the start stopped waiting.
  GObjectPtr<GCancellable> late;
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

// What a RequestName answer made after the start means: the name is held, or one line says why not.
bool took_name(const SingleInstance::State& state, GVariant* reply, const GError* error) {
  if (name_is_ours(reply)) return true;
  if (reply)
    std::fprintf(stderr, "single instance: another process took %s while the session bus was away; a later start "
                 "hands over to it\n", state.app_id.c_str());
  else
    std::fprintf(stderr, "single instance: %s cannot be claimed: %s\n", state.app_id.c_str(), error->message);
  return false;
}

// On a connection the claim did not make at the start: after a bus restart, or a late bus.
void claim_on_new_connection(SingleInstance::State& state) {
  GPtr<GError> error;
  if (!export_object(state, out_ptr(error))) {
    std::fprintf(stderr, "single instance: %s cannot be claimed: %s\n", state.app_id.c_str(), error->message);
    return;
  }
  state.request.reset(g_cancellable_new());
  // Bounded: a bus that does not answer leaves the name unclaimed, with one line.
  request_name(
      state.connection.get(), state.app_id, SingleInstance::kBusWaitMs, state.request.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GPtr<GError> error;
        GPtr<GVariant> reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out_ptr(error)));
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        auto& state = *static_cast<SingleInstance::State*>(data);
        state.request.reset();
        took_name(state, reply.get(), error.get());
      },
      &state);
}

// Keeps the claim on `state.connection` (already named) and on every later one. The link tells
// the bus's closes for the whole program.
void hold(SingleInstance::State& state) {
  state.link = std::make_unique<detail::SessionBusLink>(
      detail::SessionBusLink::Kind::Private, "single instance",
      detail::SessionBusLink::Handlers{
          [&state](GDBusConnection* bus) {
            if (bus == state.connection.get()) return;
            state.connection.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
            claim_on_new_connection(state);
          },
          [&state](const GError*) {
            if (state.request) g_cancellable_cancel(state.request.get());
            state.request.reset();
            if (state.registration != 0) g_dbus_connection_unregister_object(state.connection.get(), state.registration);
            state.registration = 0;
            state.connection.reset();
          }});
  state.link->start(state.connection.get());
}

// The bus answers after the start stopped waiting for it: the process goes back onto it, its
// links first, so that the tray and the rest come up at once.
void bus_answers_late(const SingleInstance::State& state) {
  detail::put_session_bus_back();
  detail::SessionBusLink::bus_answers();
  std::fprintf(stderr, "the session bus answers now, %.1f s after the start; the program goes onto it\n",
               static_cast<double>(g_get_monotonic_time() - state.started) / G_USEC_PER_SEC);
}

void connected_late(SingleInstance::State& state, Step& step) {
  if (!step.connection) {
    // Not a late answer but a refusal: the links try the bus on their own from here.
    detail::put_session_bus_back();
    detail::SessionBusLink::bus_answers();
    std::fprintf(stderr, "the session bus refused the connection after all: %s\n", step.error->message);
    return;
  }
  bus_answers_late(state);
  if (!state.claims) return;
  state.connection = std::move(step.connection);
  hold(state);
  claim_on_new_connection(state);
}

void replied_late(SingleInstance::State& state, Step& step) {
  bus_answers_late(state);
  if (took_name(state, step.reply.get(), step.error.get())) hold(state);
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::string& app_id) {
  auto state = std::make_unique<State>();
  state->claims = !detail::started_for_automation() && g_application_id_is_valid(app_id.c_str());
  state->started = g_get_monotonic_time();
  state->node.reset(g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
  state->app_id = app_id;
  state->path = object_path_for(app_id);
  const std::string unchecked = state->claims ? "could not check for a running instance: " : "";
  const auto primary = [&state](std::optional<std::string> line = std::nullopt) {
    if (line) std::fprintf(stderr, "%s\n", line->c_str());
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state), Outcome::Primary));
  };
  GPtr<GError> error;
  GPtr<gchar> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, out_ptr(error)));
  if (!address) return primary(state->claims ? unchecked + error->message : std::optional<std::string>());
  detail::pin_session_bus_address(address.get());

  const gint64 bus_deadline = state->started + gint64{kBusWaitMs} * 1000;
  // The rest of the process would wait on such a bus for ever, GTK among it (it asks the bus
  // synchronously while a web view is made): it, and what it starts, runs as without a bus until
  // the step left out there answers.
  const auto without_bus = [&](Step* step, std::function<void(State&, Step&)> then) {
    step->late = [raw = state.get(), then = std::move(then)](Step& late) { then(*raw, late); };
    detail::set_session_bus_aside();
    detail::SessionBusLink::wait_for_bus();
    return primary(unchecked + "the session bus does not answer within " + std::to_string(kBusWaitMs / 1000) +
                   " s; starting without it, and going onto it once it answers");
  };
  state->late.reset(g_cancellable_new());
  // The connection's "closed" comes on the main loop's context, where its steps answer too.
  auto* connecting = new Step;
  connecting->connection.reset(G_DBUS_CONNECTION(g_object_new(
      G_TYPE_DBUS_CONNECTION, "address", address.get(), "flags",
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr)));
  g_async_initable_init_async(G_ASYNC_INITABLE(connecting->connection.get()), G_PRIORITY_DEFAULT, state->late.get(),
                              started_cb, connecting);
  if (!wait_for(*connecting, bus_deadline)) return without_bus(connecting, connected_late);
  std::unique_ptr<Step> connected(connecting);
  if (!connected->connection) return primary(unchecked + connected->error->message);
  if (!state->claims) return primary();
  state->connection = std::move(connected->connection);

  // The object first, on the main loop's context, so that a start that finds the name finds it too.
  const std::string& path = state->path;
  if (!export_object(*state, out_ptr(error))) return primary(unchecked + error->message);

  auto* requesting = new Step;
  // Not bounded by the call itself: an answer after the start's wait is still the claim.
  request_name(state->connection.get(), app_id, G_MAXINT, state->late.get(), replied_cb, requesting);
  if (!wait_for(*requesting, bus_deadline)) return without_bus(requesting, replied_late);
  std::unique_ptr<Step> requested(requesting);
  if (!requested->reply) return primary(unchecked + requested->error->message);
  if (name_is_ours(requested->reply.get())) {
    hold(*state);
    return primary();
  }

  // Another process holds it: it is asked to show itself, and must say it will.
  const std::string unanswered = "the running instance of " + app_id + " does not answer (no reply within " +
                                 std::to_string(kActivationWaitMs / 1000) + " s)";
  auto* activating = new Step;
  g_dbus_connection_call(state->connection.get(), app_id.c_str(), path.c_str(), kInterface, "Activate",
                         g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kActivationWaitMs, nullptr, replied_cb, activating);
  if (!wait_for(*activating, g_get_monotonic_time() + gint64{kActivationWaitMs} * 1000 + 500000)) {
    // Ends with the process; its answer, if any, finds nothing to do.
    activating->late = [](Step&) {};
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state), Outcome::Unanswered, unanswered));
  }
  std::unique_ptr<Step> activated(activating);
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
  if (m_state->late) g_cancellable_cancel(m_state->late.get());
  if (m_state->request) g_cancellable_cancel(m_state->request.get());
  if (m_state->registration != 0) g_dbus_connection_unregister_object(m_state->connection.get(), m_state->registration);
}

void SingleInstance::on_activate(std::function<void()> handler) { m_state->on_activate = std::move(handler); }

}  // namespace shell
