#pragma once
// The session token in the desktop's credential store (the Secret Service).
#include "shell/app.hpp"
#include "shell/invoke.hpp"

namespace tidvara {

// Answers `get_session_token` (the token or null), `set_session_token` {token} and
// `delete_session_token` (null) and returns true; any other name is left to the shell.
// Answered later, on the main loop, when the store has replied; a store that cannot be
// reached, or whose bus connection has closed, rejects with its error text. A token over 64 KiB
// is refused before the store is asked.
bool dispatch_credential_command(shell::App& app, shell::Invoke& call);

// Connects to the store and opens its session in the background once the main loop is idle, so
// that a daemon the bus has to start comes up while the web view's processes start, and is there
// when the page first asks (which it does at every start). Changes nothing the store holds; its
// failure is left to that first call.
void warm_credential_store();

}  // namespace tidvara
