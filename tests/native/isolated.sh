#!/usr/bin/env bash
# Runs one test program with an X display and a session bus of its own, so that tests running at
# the same time cannot take each other's key grabs, keyboard layout or bus names.
set -uo pipefail
dir="$(mktemp -d)"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 200); do [[ -s "$dir/display" ]] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$dir/display")"
dbus-run-session -- "$@"
status=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
rm -rf "$dir"
exit "$status"
