/*
 * Answers a page's command through a sink called with (ok, value). Copies of a Responder share one
 * ResponderState, so the first resolve or reject from any copy wins and later ones are ignored. An
 * answer given off the main thread is passed to it with run_on_main. If the last copy goes away
 * unanswered, the sink receives a rejection.
 */
#include <atomic>

#include "shell/invoke.hpp"
#include "shell/main_loop.hpp"

namespace shell {
namespace detail {

struct ResponderState {
  Responder::Sink sink;
  std::atomic<bool> answered{false};

  void answer(bool ok, Json value) {
    // exchange makes the first-answer-wins rule hold even when two threads answer at once.
    if (answered.exchange(true)) return;
    if (on_main_thread()) {
      sink(ok, value);
      return;
    }
    // The sink is copied into the task, so it still works after the state is destroyed.
    run_on_main([sink = sink, ok, value = std::move(value)] { sink(ok, value); });
  }

  ~ResponderState() {
    // A call must never hang the page: one that nobody answered is rejected.
    if (!answered.load() && sink) {
      // A copy of the sink is taken because the state, and its sink with it, is being destroyed.
      auto drop = sink;
      if (on_main_thread())
        drop(false, Json("command was dropped without an answer"));
      else
        run_on_main([drop] { drop(false, Json("command was dropped without an answer")); });
    }
  }
};

}  // namespace detail

Responder::Responder(Sink sink) : m_state(std::make_shared<detail::ResponderState>()) {
  m_state->sink = std::move(sink);
}

void Responder::resolve(Json value) const { m_state->answer(true, std::move(value)); }
void Responder::reject(Json value) const { m_state->answer(false, std::move(value)); }
bool Responder::answered() const { return m_state->answered.load(); }

std::string command_not_found_text(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

}  // namespace shell
