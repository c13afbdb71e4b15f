#pragma once
// One process of a program per session: a later start hands over to the running one and ends.
#include <functional>
#include <memory>
#include <string>

namespace shell {

class SingleInstance {
 public:
  // Claims `app_id` on the session bus, synchronously, before anything else of the program has
  // started. When another process holds it, that process is asked to activate and this one is
  // `remote`. Without a session bus (and for a run driven by WebDriver, which must get the
  // process it started) the claim is skipped and this process is the primary one.
  static std::unique_ptr<SingleInstance> claim(const std::string& app_id);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  bool remote() const { return m_remote; }
  // Called on the main loop each time a later start asks this process to activate.
  void on_activate(std::function<void()> handler);

 private:
  struct State;
  explicit SingleInstance(std::unique_ptr<State> state, bool remote);
  std::unique_ptr<State> m_state;
  bool m_remote = false;
};

}  // namespace shell
