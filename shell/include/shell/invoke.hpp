#pragma once
// A call from a page and the means to answer it.
#include <functional>
#include <memory>
#include <string>

#include "shell/acl.hpp"
#include "shell/json.hpp"
#include "shell/result.hpp"

namespace shell {

namespace detail {
struct ResponderState;
}

// Answers a page's call exactly once: later answers are ignored, and a call dropped without
// an answer is rejected. resolve/reject may be called from any thread; the sink runs on the
// main loop (directly when already there).
class Responder {
 public:
  using Sink = std::function<void(bool ok, const Json& value)>;
  explicit Responder(Sink sink);

  void resolve(Json value) const;
  void reject(Json value) const;
  void reject(const Error& error) const { reject(Json(error.message)); }
  bool answered() const;

 private:
  std::shared_ptr<detail::ResponderState> m_state;
};

struct Invoke {
  std::string command;
  Json args;  // always an object
  Caller caller;
  Responder responder;
};

class App;
// Answers the call and returns true when it handles the name; false leaves it to the shell.
using CommandDispatcher = std::function<bool(App& app, Invoke& call)>;

// The text of the shell's answer for a command that nothing handles.
std::string command_not_found_text(std::string_view command);

}  // namespace shell
