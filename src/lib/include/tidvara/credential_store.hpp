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

}  // namespace tidvara
