/*
 * Builds the page-side bridge script and keeps the per-view listener table behind it. The script's
 * listen sends 'plugin:event|listen' with a handler number local to the page. The shell records
 * that number in EventListeners and answers with a fresh event id, which the page stores.
 * deliver_event later runs the global's __deliver with the event, id, handler number and payload.
 * The page finds the handler by its number and drops any message whose event name does not match.
 * valid_event_name limits which names the shell accepts.
 */
#include "bridge.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace shell::detail {

std::string bridge_script(const std::string& global) {
  // Answers come back as the JSON text of {ok: value} or {err: value}, so that a rejection carries the
  // shell's value itself and not an engine error object.
  std::string script = R"JS((() => {
  if (window.@GLOBAL@ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.@HANDLER@) return;
  const channel = window.webkit.messageHandlers.@HANDLER@;
  const handlers = new Map();
  let nextHandler = 1;
  const has = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
  const invoke = (cmd, args) =>
    channel.postMessage(JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args }))
      .then((text) => {
        const reply = JSON.parse(text);
        if (reply !== null && typeof reply === 'object' && has(reply, 'ok')) return reply.ok;
        throw (reply !== null && typeof reply === 'object' && has(reply, 'err')) ? reply.err : reply;
      });
  const listen = (event, handler) => {
    const id = nextHandler++;
    const entry = { event: String(event), handler, eventId: null };
    handlers.set(id, entry);
    return invoke('plugin:event|listen', { event: entry.event, handler: id }).then(
      (eventId) => { entry.eventId = eventId; return eventId; },
      (error) => { handlers.delete(id); throw error; });
  };
  const unlisten = (event, eventId) => {
    for (const [id, entry] of handlers)
      if (entry.event === event && entry.eventId === eventId) handlers.delete(id);
    return invoke('plugin:event|unlisten', { event: String(event), eventId }).then(() => undefined);
  };
  const deliver = (message) => {
    const entry = handlers.get(message.handler);
    if (!entry || entry.event !== message.event) return;
    try {
      entry.handler({ event: message.event, id: message.id, payload: message.payload });
    } catch (error) {
      console.error(error);
    }
  };
  const bridge = { invoke, listen, unlisten };
  Object.defineProperty(bridge, '__deliver', { value: deliver });
  Object.freeze(bridge);
  Object.defineProperty(window, '@GLOBAL@', { value: bridge, writable: false, configurable: false });
})();)JS";
  // Each occurrence of each mark is replaced, for example "@GLOBAL@" by the global's name. The
  // search resumes after the inserted text, so a name that itself contains a mark is not replaced
  // again.
  for (const auto& [mark, name] : {std::pair<std::string, std::string>{"@GLOBAL@", global}, {"@HANDLER@", kMessageHandler}})
    for (auto at = script.find(mark); at != std::string::npos; at = script.find(mark, at + name.size()))
      script.replace(at, mark.size(), name);
  return script;
}

// One counter serves every event name and starts at 1. clear() leaves the counter alone, so ids
// handed out after a page reload do not repeat earlier ones.
std::uint64_t EventListeners::add(const std::string& event, std::uint64_t handler) {
  auto id = m_next_id++;
  m_by_event[event].push_back({id, handler});
  return id;
}

// Returns true only when a listener of that event with that id was removed. An unknown name or id
// gives false, and an emptied list stays in the map.
bool EventListeners::remove(const std::string& event, std::uint64_t event_id) {
  auto found = m_by_event.find(event);
  if (found == m_by_event.end()) return false;
  auto& list = found->second;
  auto before = list.size();
  std::erase_if(list, [&](const Listener& l) { return l.event_id == event_id; });
  return list.size() != before;
}

// The list is returned as a copy, so later changes to the table do not alter it. An unknown event
// gives an empty list.
std::vector<EventListeners::Listener> EventListeners::of(const std::string& event) const {
  auto found = m_by_event.find(event);
  return found == m_by_event.end() ? std::vector<Listener>{} : found->second;
}

// Only non-empty names made of letters and digits (as std::isalnum sees them) and '-', '/', ':' or
// '_' pass. "app:ready/v2" passes, while "a b" and "" fail.
bool valid_event_name(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

void deliver_event(WebKitWebView* view, const std::string& global, const std::string& event, const EventListeners::Listener& listener,
                   const Json& payload) {
  // "id" is the shell's event id and "handler" is the page's own number. The page's deliver looks
  // up "handler" and checks "event" against it.
  Json message = {{"event", event}, {"id", listener.event_id}, {"handler", listener.handler}, {"payload", payload}};
  // The payload travels as a JSON literal: data, never script. ASCII-only so no line separator
  // or other character can end the literal early.
  auto script = "window." + global + " && window." + global + ".__deliver(" +
                message.dump(-1, ' ', true, Json::error_handler_t::replace) + ");";
  // No callback is given, so the script's result and any error it raises are dropped. The
  // `window.global &&` guard makes the call do nothing on a page without the bridge.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace shell::detail
