#include "shell/single_instance.hpp"

#include <gio/gio.h>

#include <cstdio>
#include <exception>

#include "helpers/automation.hpp"
#include "shell/glib_holders.hpp"

namespace shell {

struct SingleInstance::State {
  GObjectPtr<GApplication> application;
  std::function<void()> on_activate;
};

namespace {

void activate_cb(GApplication*, gpointer data) {
  auto& handler = *static_cast<std::function<void()>*>(data);
  try {
    if (handler) handler();
  } catch (const std::exception& error) {
    g_warning("activation: %s", error.what());
  }
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::string& app_id) {
  auto state = std::make_unique<State>();
  if (detail::started_for_automation() || !g_application_id_is_valid(app_id.c_str()))
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state), false));
  state->application.reset(g_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  g_signal_connect(state->application.get(), "activate", G_CALLBACK(activate_cb), &state->on_activate);
  GPtr<GError> error;
  // Without a session bus GApplication goes on as a process of its own, which is what is wanted.
  if (!g_application_register(state->application.get(), nullptr, OutPtr(error))) {
    std::fprintf(stderr, "could not check for a running instance: %s\n", error->message);
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state), false));
  }
  const bool remote = g_application_get_is_remote(state->application.get());
  if (remote) {
    g_application_activate(state->application.get());
    // The call is only queued: it must be on its way before the process ends.
    if (GDBusConnection* bus = g_application_get_dbus_connection(state->application.get()))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state), remote));
}

SingleInstance::SingleInstance(std::unique_ptr<State> state, bool remote) : m_state(std::move(state)), m_remote(remote) {}

SingleInstance::~SingleInstance() {
  if (m_state->application) g_signal_handlers_disconnect_by_data(m_state->application.get(), &m_state->on_activate);
}

void SingleInstance::on_activate(std::function<void()> handler) { m_state->on_activate = std::move(handler); }

}  // namespace shell
