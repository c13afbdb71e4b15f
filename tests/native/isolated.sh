#!/usr/bin/env bash
# Runs one test program with an X display and a session bus of its own, so that tests running at
# the same time cannot take each other's key grabs, keyboard layout or bus names.
set -uo pipefail
dir="$(mktemp -d)"
# Neither the server, the bus nor what the bus starts may keep the test's output open: the test
# runner waits for it to close.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" </dev/null >/dev/null 2>&1 &
xvfb=$!
dbus-daemon --session --nofork --print-address=3 3>"$dir/bus" </dev/null >/dev/null 2>&1 &
bus=$!
for _ in $(seq 200); do [[ -s "$dir/display" && -s "$dir/bus" ]] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$dir/display")"
# The test's own X server is the session: global shortcuts are its key grabs, not a desktop portal.
unset WAYLAND_DISPLAY XDG_SESSION_TYPE
export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$dir/bus")"
# Files are local files: no virtual-file-system daemon is started for a file dialog.
export GIO_USE_VFS=local
"$@"
status=$?
kill "$bus" "$xvfb" 2>/dev/null
wait "$bus" "$xvfb" 2>/dev/null
rm -rf "$dir"
exit "$status"
