#pragma once
// One process of a program per session: a later start hands over to the running one and ends.
#include <functional>
#include <memory>
#include <string>

namespace shell {

class SingleInstance {
 public:
  enum class Outcome {
    // This process runs the program: it holds the claim, or no bus could be asked.
    Primary,
    // The running process was asked to show itself and answered: this one ends.
    HandedOver,
    // Another process holds the claim but does not answer: this one ends with message().
    Unanswered,
  };

  // Claims `app_id` on the session bus before anything else of the program has started, and
  // never for long: a bus that does not answer within kBusWaitMs leaves this process primary, a
  // running process that does not answer within kActivationWaitMs leaves it Unanswered; each
  // with one line on standard error or in message(). A bus that answers only after kBusWaitMs is
  // set aside for the whole process meanwhile (nothing may wait on it), and taken up again, the
  // claim made, when it answers. A claim held is made again, without blocking the loop, once the
  // bus is back after closing its connection. Without a session bus the claim is skipped; a run
  // driven by WebDriver, which must get the process it started, waits for the bus the same way but
  // claims nothing.
  static std::unique_ptr<SingleInstance> claim(const std::string& app_id);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  static constexpr int kBusWaitMs = 2000;
  static constexpr int kActivationWaitMs = 3000;

  Outcome outcome() const { return m_outcome; }
  bool remote() const { return m_outcome == Outcome::HandedOver; }
  const std::string& message() const { return m_message; }
  // Called on the main loop each time a later start asks this process to activate.
  void on_activate(std::function<void()> handler);

  // The claim's connection, object and name; kept, and made again on a new connection when the
  // bus closes the first, for as long as this process is primary.
  struct State;

 private:
  SingleInstance(std::unique_ptr<State> state, Outcome outcome, std::string message = {});
  std::unique_ptr<State> m_state;
  Outcome m_outcome = Outcome::Primary;
  std::string m_message;
};

}  // namespace shell
