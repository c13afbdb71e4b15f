#pragma once
// The session token in the desktop's credential store (the Secret Service).
#include "shell/app.hpp"
#include "shell/invoke.hpp"

namespace tidvara {

// Answers `get_session_token` (the token or null), `set_session_token` {token} and
// `delete_session_token` (null) and returns true; any other name is left to the shell.
// Answered later, on the main loop, exactly once: when the store has replied; with an error after
// 30 s without a reply while no prompt is shown, after 5 minutes of a prompt (which is then
// dismissed), at once when the Secret Service leaves the bus. A session bus that did not answer at
// the start is waited for within the same bound. A store that cannot be reached, or
// whose bus connection has closed, rejects with its error text; each rejection is also one line
// on standard error. A token over 64 KiB is refused before the store is asked, and a stored one
// over 64 KiB when it is read.
bool dispatch_credential_command(shell::App& app, shell::Invoke& call);

}  // namespace tidvara
