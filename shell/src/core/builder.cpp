#include "shell/builder.hpp"

#include "application.hpp"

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

Result<int> Builder::run(AppContext context) {
  detail::Application app(std::move(context), std::move(m_plugins), std::move(m_dispatcher), std::move(m_setup));
  return app.run();
}

}  // namespace shell
