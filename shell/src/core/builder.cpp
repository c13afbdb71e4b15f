/*
 * Collects the parts of an application and then runs them: plugin appends, and every other setter
 * replaces the earlier value and returns *this for chaining. run moves everything into a Runtime
 * and runs its loop.
 */
#include "shell/builder.hpp"

#include "runtime.hpp"

namespace shell {

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  m_plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(CommandDispatcher dispatcher) {
  m_dispatcher = std::move(dispatcher);
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  m_setup = std::move(step);
  return *this;
}

Builder& Builder::global_shortcuts(std::shared_ptr<GlobalShortcuts> shortcuts) {
  m_shortcuts = std::move(shortcuts);
  return *this;
}

Builder& Builder::on_activate(std::shared_ptr<SingleInstance> instance, std::function<void(App&)> on_activate) {
  m_instance = std::move(instance);
  m_on_activate = std::move(on_activate);
  return *this;
}

Result<int> Builder::run(AppContext context) {
  detail::Runtime app(std::move(context), std::move(m_plugins), std::move(m_dispatcher), std::move(m_setup), std::move(m_shortcuts));
  // The hook holds the Runtime by reference. It is removed at the next step after run returns,
  // before app is destroyed, so an activation arriving later cannot reach it.
  if (m_instance && m_on_activate) m_instance->on_activate([&app, handler = m_on_activate] { handler(app); });
  auto ran = app.run();
  if (m_instance) m_instance->on_activate(nullptr);
  return ran;
}

}  // namespace shell
