#pragma once
// The page side of the command bridge and the delivery of events to pages.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shell/json.hpp"

namespace shell::detail {

class Runtime;

// The one script the shell injects: it defines the page global `global` and nothing else.
std::string bridge_script(const std::string& global);
// The script message handler the bridge posts to.
inline constexpr const char* kMessageHandler = "shell";

// Listeners of one web view, keyed by event name. Reset when the view loads a new page.
class EventListeners {
 public:
  std::uint64_t add(const std::string& event, std::uint64_t handler);
  bool remove(const std::string& event, std::uint64_t event_id);
  void clear() { m_by_event.clear(); }
  struct Listener {
    std::uint64_t event_id;
    std::uint64_t handler;
  };
  std::vector<Listener> of(const std::string& event) const;

 private:
  std::map<std::string, std::vector<Listener>> m_by_event;
  std::uint64_t m_next_id = 1;
};

bool valid_event_name(const std::string& name);

// Calls the page's listeners of `event` in `view`; never waits for them.
void deliver_event(WebKitWebView* view, const std::string& global, const std::string& event, const EventListeners::Listener& listener,
                   const Json& payload);

}  // namespace shell::detail
