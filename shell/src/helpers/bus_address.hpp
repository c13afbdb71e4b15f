#pragma once
// The session bus address as the process's libraries read it from the environment: GDBus reads it
// whenever it makes its shared connection, and so does what the process starts. A bus that does
// not answer is set aside there, and put back once it answers. Main thread only.
#include <string>

namespace shell::detail {

// Before any other thread runs: the variable holds `address`, so that every later change of it
// replaces a value rather than adding one (see the source for why that matters).
void pin_session_bus_address(const std::string& address);
// Every later connection attempt is refused at once, so that nothing waits on the bus.
void set_session_bus_aside();
// The pinned address again.
void put_session_bus_back();

}  // namespace shell::detail
