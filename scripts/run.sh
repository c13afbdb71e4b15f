#!/usr/bin/env bash
# Builds the program against the bundled local service, starts the service and then the program.
# The service keeps its data in ~/.local/share/tidvara-service; sign in as shown below.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-run"
port="${TIDVARA_SERVICE_PORT:-8787}"
data="${XDG_DATA_HOME:-$HOME/.local/share}/tidvara-service"
export TIDVARA_DEMO_EMAIL="${TIDVARA_DEMO_EMAIL:-demo@tidvara.test}"
export TIDVARA_DEMO_PASSWORD="${TIDVARA_DEMO_PASSWORD:-demo1234}"

"$root/scripts/bootstrap.sh"
"$root/scripts/build.sh" "$build" "-DTIDVARA_API_URL=http://127.0.0.1:$port/api"

mkdir -p "$data/storage"
node "$root/service/server.js" --host 127.0.0.1 --port "$port" --db "$data/service.db" --storage "$data/storage" &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  curl -fs -o /dev/null "http://127.0.0.1:$port/api/projects" -H 'Accept: application/json' ||
    [[ $? -eq 22 ]] && break
  sleep 0.1
done
echo "Sign in with $TIDVARA_DEMO_EMAIL / $TIDVARA_DEMO_PASSWORD"

program=("$build/src/tidvara")
# The tray and the credential store need a session bus; a display is needed for the window.
[[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]] || program=(dbus-run-session -- "${program[@]}")
[[ -n "${DISPLAY:-}" ]] || program=(xvfb-run -a -s "-screen 0 1280x800x24" "${program[@]}")
"${program[@]}"
