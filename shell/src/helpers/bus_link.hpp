#pragma once
// A session bus connection reached without blocking the loop, and reached again whenever the bus
// closes it (a bus restart, a limit passed): asked for every kRetryMs until one is had, or, while
// the bus has not answered since the start, once it answers. The bus is one for the whole
// process: one line tells a close of it, or a bus that stays away, for every link. Main loop
// only.
#include <gio/gio.h>

#include <functional>
#include <string>

#include "shell/glib_holders.hpp"

namespace shell::detail {

class SessionBusLink {
 public:
  enum class Kind {
    Shared,   // GDBus's shared connection, which some libraries take for themselves
    Private,  // one of its own, which nothing else in the process can keep after a close
  };
  struct Handlers {
    // An open connection; what the owner puts on it, it takes off in `closed`.
    std::function<void(GDBusConnection*)> connected;
    // The bus closed it: the owner lets go of every reference to it before returning, so that a
    // shared one can be made anew.
    std::function<void(const GError*)> closed;
  };

  static constexpr guint kRetryMs = 250;
  // Failed lookups in a row before one line says so (a bus restart takes a few).
  static constexpr int kFailuresBeforeReport = 40;

  // `who` names the link's user in the lines that tell of the bus.
  SessionBusLink(Kind kind, std::string who, Handlers handlers);
  ~SessionBusLink();
  SessionBusLink(const SessionBusLink&) = delete;
  SessionBusLink& operator=(const SessionBusLink&) = delete;

  // Reaches the bus; or takes `first`, an open connection of the same kind, as the first one.
  void start(GDBusConnection* first = nullptr);
  GDBusConnection* connection() const { return m_connection.get(); }

  // The bus did not answer at the start: no link asks for it until `bus_answers` (each would be
  // refused at once, or wait with it).
  static void wait_for_bus();
  static bool waiting();
  // It answers now: every link without a connection asks at once.
  static void bus_answers();

 private:
  void look_up();
  void take(GDBusConnection* connection);
  void look_up_later();
  void found(GObjectPtr<GDBusConnection> connection, const GError* error);
  static void shared_found_cb(GObject* source, GAsyncResult* result, gpointer data);
  static void private_found_cb(GObject* source, GAsyncResult* result, gpointer data);
  static gboolean retry_cb(gpointer data);
  static void closed_cb(GDBusConnection* connection, gboolean remote_peer_vanished, GError* error, gpointer data);
  void tell_close(GDBusConnection* connection, const GError* error) const;
  static std::string users();

  Kind m_kind;
  std::string m_who;
  Handlers m_handlers;
  GObjectPtr<GDBusConnection> m_connection;
  gulong m_closed_handler = 0;
  GObjectPtr<GCancellable> m_lookup;
  guint m_retry = 0;
  int m_failures = 0;
};

}  // namespace shell::detail
