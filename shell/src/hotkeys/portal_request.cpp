/*
 * Makes one portal call whose result arrives later as a Response signal on a Request object. A
 * shared PendingRequest holds the bus, cancellable, handler and subscription. The subscription and
 * the call's callback each own a heap copy of its shared_ptr, while the cancel handler holds only
 * a weak_ptr. The Response is listened for at the predicted path, and the subscription is moved if
 * the reply names another path.
 */
#include "hotkeys/portal_request.hpp"

#include <exception>
#include <memory>

#include "hotkeys/portal_probe.hpp"
#include "hotkeys/portal_text.hpp"

namespace shell::detail {
namespace {

struct PendingRequest {
  GObjectPtr<GDBusConnection> bus;
  GObjectPtr<GCancellable> cancellable;
  PortalAnswerHandler done;
  std::string path;
  guint subscription = 0;
  bool answered = false;
};
using PendingPtr = std::shared_ptr<PendingRequest>;
using PendingWeak = std::weak_ptr<PendingRequest>;

void answer(PendingRequest& pending, Result<PortalAnswer> result) {
  // The first of Response, call error or cancellation wins; any later one is dropped.
  if (pending.answered) return;
  pending.answered = true;
  // Unsubscribing runs the subscription's destroy notify, which frees its PendingPtr copy.
  if (pending.subscription) g_dbus_connection_signal_unsubscribe(pending.bus.get(), pending.subscription);
  pending.subscription = 0;
  if (pending.cancellable && g_cancellable_is_cancelled(pending.cancellable.get())) return;
  try {
    pending.done(std::move(result));
  } catch (const std::exception& error) {
    g_warning("desktop portal answer: %s", error.what());
  }
}

void response_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  auto& pending = **static_cast<PendingPtr*>(data);
  // Checked first, because g_variant_get with a format that does not match the value's type is not
  // valid.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
    return answer(pending, make_error(std::string("the desktop portal's answer is malformed: a Response of type ") +
                                      portal_text(g_variant_get_type_string(parameters))));
  PortalAnswer got;
  GVariant* results = nullptr;
  // "@a{sv}" yields a new reference, which got.results takes over.
  g_variant_get(parameters, "(u@a{sv})", &got.response, &results);
  got.results.reset(results);
  answer(pending, std::move(got));
}

void subscribe(const PendingPtr& pending, std::string path) {
  pending->path = std::move(path);
  // The subscription keeps its own PendingPtr, freed when it is removed, so the request stays
  // alive after the call's callback while it waits.
  pending->subscription = g_dbus_connection_signal_subscribe(
      pending->bus.get(), kPortalName, "org.freedesktop.portal.Request", "Response", pending->path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      response_cb, new PendingPtr(pending), [](gpointer data) { delete static_cast<PendingPtr*>(data); });
}

// A cancelled request lets go of its subscription, and so of the connection, at once: a Response
// that will never come (the connection closed) must not keep it.
void cancelled_cb(GCancellable*, gpointer data) {
  // Held weakly, so a cancel handler alone does not keep a finished request alive.
  if (auto pending = static_cast<PendingWeak*>(data)->lock())
    answer(*pending, make_error(std::string("the request was cancelled")));
}

void called_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingPtr> held(static_cast<PendingPtr*>(data));
  auto& pending = **held;
  GPtr<GError> error;
  GPtr<GVariant> reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, OutPtr(error)));
  // A failed call also ends the request; when it failed by cancellation, answer returns before
  // calling done.
  if (!reply) return answer(pending, make_error("the desktop portal failed: " + portal_text(error->message)));
  const gchar* handle = nullptr;
  g_variant_get(reply.get(), "(&o)", &handle);
  // Portals before 0.9 made up their own path; the answer then comes there.
  if (!pending.answered && pending.path != handle) {
    // When the request is not yet answered at the predicted path, the old subscription is dropped
    // and a new one is made at the path the portal named.
    g_dbus_connection_signal_unsubscribe(pending.bus.get(), pending.subscription);
    subscribe(*held, handle);
  }
}

}  // namespace

// Builds the path from the unique name without its ':' and with dots turned into underscores:
// ":1.42" and token "t" give /org/freedesktop/portal/desktop/request/1_42/t.
std::string portal_request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

void call_portal_request(GDBusConnection* bus, GCancellable* cancellable, const char* interface, const char* method,
                         GVariant* parameters, const std::string& token, PortalAnswerHandler done) {
  auto pending = std::make_shared<PendingRequest>();
  pending->bus.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  if (cancellable) pending->cancellable.reset(G_CANCELLABLE(g_object_ref(cancellable)));
  pending->done = std::move(done);
  // Listening before the call: the answer may come before the call's own reply has been read.
  subscribe(pending, portal_request_path(bus, token));
  if (cancellable)
    g_cancellable_connect(cancellable, G_CALLBACK(cancelled_cb), new PendingWeak(pending),
                          [](gpointer data) { delete static_cast<PendingWeak*>(data); });
  // The floating parameters are consumed by this call, and its PendingPtr copy is freed by
  // called_cb.
  g_dbus_connection_call(bus, kPortalName, kPortalPath, interface, method, parameters, G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, cancellable, called_cb, new PendingPtr(pending));
}

}  // namespace shell::detail
