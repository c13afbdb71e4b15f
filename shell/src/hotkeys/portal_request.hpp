#pragma once
// One call of a desktop portal method that answers later, through a Request object's Response
// signal (the user may be asked first).
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>

#include "shell/glib_holders.hpp"
#include "shell/result.hpp"

namespace shell::detail {

struct PortalAnswer {
  std::uint32_t response = 0;  // 0 done, 1 cancelled by the user, 2 ended otherwise
  GPtr<GVariant> results;      // a{sv}
};
using PortalAnswerHandler = std::function<void(Result<PortalAnswer>)>;

// Calls `method` of `interface` on the portal object with `parameters` (a tuple whose options
// carry "handle_token" = `token`; a floating reference is taken). `done` runs once on the main
// loop: with the answer, or with a readable text of the call's error or of a malformed answer;
// never once `cancellable` is cancelled.
void call_portal_request(GDBusConnection* bus, GCancellable* cancellable, const char* interface, const char* method,
                         GVariant* parameters, const std::string& token, PortalAnswerHandler done);

// The path of the Request object the portal makes for `token` on `bus`.
std::string portal_request_path(GDBusConnection* bus, const std::string& token);

}  // namespace shell::detail
