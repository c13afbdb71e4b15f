#include "helpers/bus_address.hpp"

#include <glib.h>

namespace shell::detail {
namespace {

constexpr const char* kVariable = "DBUS_SESSION_BUS_ADDRESS";
// An address GDBus refuses at once ("unknown transport").
constexpr const char* kNoBusAddress = "none:";

std::string& pinned() {
  static std::string address;
  return address;
}

}  // namespace

void pin_session_bus_address(const std::string& address) {
  pinned() = address;
  // The one change that may add the variable (the address came from elsewhere, such as
  // $XDG_RUNTIME_DIR/bus), and so grow the environment: made while this thread is alone.
  if (g_strcmp0(g_getenv(kVariable), address.c_str()) != 0) g_setenv(kVariable, address.c_str(), TRUE);
}

// Other threads read the variable while these run (GDBus's shared connection is made on whatever
// thread asks first, libsecret's among them; WebKit copies the environment into its processes).
// That is safe because the variable already exists: glibc's setenv then stores one pointer to a
// newly made "NAME=value" string into its slot of the environment array, under its lock, and
// neither moves nor shrinks the array; it never frees a value it made (it keeps them all for
// reuse). A reader on another thread sees the old value or the new one, each intact for the rest
// of the run. Only adding or removing a variable (realloc of the array) could pull the array from
// under a reader, and the pin above did that, if at all, before any other thread existed.
void set_session_bus_aside() { g_setenv(kVariable, kNoBusAddress, TRUE); }

void put_session_bus_back() {
  if (!pinned().empty()) g_setenv(kVariable, pinned().c_str(), TRUE);
}

}  // namespace shell::detail
