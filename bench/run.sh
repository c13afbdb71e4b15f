#!/usr/bin/env bash
# Builds a release build and runs the benchmarks under their own Xvfb and D-Bus session.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/bootstrap.sh"
"$root/scripts/build.sh" "$root/build-bench" -DTIDVARA_AUTOMATION=ON
export WEBDRIVER_PORT="${WEBDRIVER_PORT:-4445}"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data"
# The driver starts the program, so it must see the display and the bus.
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash -c '
  WebKitWebDriver --port="$WEBDRIVER_PORT" >/dev/null 2>&1 &
  driver=$!
  trap "kill $driver" EXIT
  for _ in $(seq 50); do curl -fs "http://127.0.0.1:$WEBDRIVER_PORT/status" >/dev/null && break; sleep 0.1; done
  node "$0/bench/startup_and_roundtrip.mjs" "$0/build-bench/src/tidvara" "${RUNS:-5}" "${CALLS:-1000}"
' "$root"
