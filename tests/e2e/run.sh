#!/usr/bin/env bash
# run.sh BINARY [WDIO_ARGS...]
# Runs the end-to-end tests against BINARY (a test build with automation) in a private network,
# mount and process namespace: loopback only, "tidvara.se" and "tidvara.test" on 127.0.0.1 through
# a bind-mounted hosts file, a test certificate authority trusted through a bind-mounted CA store,
# a fresh HOME, a private session bus with an unlocked keyring, Xvfb, the local service on
# 127.0.0.1:443 over TLS and WebKitWebDriver. Exits with the test runner's code; every process it
# started ends with it and its temporary directory is removed.
set -euo pipefail

if [[ $# -lt 1 ]]; then
  echo "usage: $0 BINARY [WDIO_ARGS...]" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
binary="$(realpath "$1")"
shift
if [[ ! -x "$binary" ]]; then
  echo "not an executable: $binary" >&2
  exit 2
fi

if [[ "${TIDVARA_E2E_NAMESPACE:-}" != "$$" ]]; then
  # The process namespace makes the end of this script the end of everything started inside it;
  # if unshare itself is killed, the script still gets to clean up.
  ns=(--net --mount --pid --mount-proc --fork --kill-child=SIGTERM)
  [[ $(id -u) -eq 0 ]] || ns=(--user --map-root-user "${ns[@]}")
  # Inside, this script is process 1, which is how it knows it is inside.
  TIDVARA_E2E_NAMESPACE=1 exec unshare "${ns[@]}" -- "$0" "$binary" "$@"
fi

tmp=""
started=()
stop_pid() {
  local pid="$1" i
  kill "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}
cleanup() {
  local code=$? i
  trap - EXIT INT TERM
  # The keyring may have been restarted by a test: ask the bus who holds it now.
  if [[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
    local keyring
    keyring="$(bus_owner_pid org.freedesktop.secrets 2>/dev/null || true)"
    [[ -n "$keyring" ]] && stop_pid "$keyring"
  fi
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do stop_pid "${started[i]}"; done
  # TIDVARA_E2E_LOGS=DIR keeps the run's logs for a look afterwards.
  if [[ -n "${TIDVARA_E2E_LOGS:-}" && -n "$tmp" ]]; then
    mkdir -p "$TIDVARA_E2E_LOGS" && cp "$tmp"/*.log "$TIDVARA_E2E_LOGS"/ 2>/dev/null || true
  fi
  [[ -n "$tmp" ]] && rm -rf "$tmp"
  exit "$code"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

bus_owner_pid() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID "string:$1" | awk '{print $2}'
}
# wait_for WHAT COMMAND...: polls COMMAND until it succeeds, for at most 20 s.
wait_for() {
  local what="$1" i
  shift
  for ((i = 0; i < 200; i++)); do
    if "$@" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "run.sh: timed out waiting for $what" >&2
  return 1
}
port_open() { (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }

ip link set lo up
# The web view looks names up only for address families the machine has a non-loopback address of
# (AI_ADDRCONFIG): one documentation address beside 127.0.0.1 lets the hosts file's names resolve
# for the web view's own requests too, not only for the shell's client.
ip addr add 192.0.2.1/32 dev lo
mkdir -p /tmp
tmp="$(mktemp -d /tmp/tidvara-e2e.XXXXXX)"
chmod 755 "$tmp"

# --- certificates: a CA made now, and a server certificate for the service's hosts
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=Tidvara end-to-end test CA" -keyout "$tmp/ca.key" -out "$tmp/ca.pem" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=tidvara.se" \
  -keyout "$tmp/server.key" -out "$tmp/server.csr" 2>/dev/null
printf '%s\n' "subjectAltName=DNS:tidvara.se,DNS:*.tidvara.se,DNS:tidvara.test" \
  "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" >"$tmp/server.ext"
openssl x509 -req -in "$tmp/server.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -CAcreateserial -days 2 \
  -extfile "$tmp/server.ext" -out "$tmp/server.pem" 2>/dev/null
# A certificate no one trusts, for a server the client must refuse.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=untrusted.tidvara.se" \
  -addext "subjectAltName=DNS:untrusted.tidvara.se" -keyout "$tmp/untrusted.key" -out "$tmp/untrusted.pem" 2>/dev/null

# --- name resolution and trust, for this namespace only
printf '%s\n' "127.0.0.1 localhost" "::1 localhost" "127.0.0.1 tidvara.se tidvara.test" \
  "127.0.0.2 echo.tidvara.se" "127.0.0.3 untrusted.tidvara.se" >"$tmp/hosts"
mount --bind "$tmp/hosts" /etc/hosts
# Both the bundle file and the hashed directory: libcurl and GnuTLS may read either.
cp -RP /etc/ssl/certs "$tmp/certs"
cp "$tmp/ca.pem" "$tmp/certs/tidvara-e2e-ca.pem"
ln -s tidvara-e2e-ca.pem "$tmp/certs/$(openssl x509 -hash -noout -in "$tmp/ca.pem").0"
cat "$tmp/ca.pem" >>"$tmp/certs/ca-certificates.crt"
mount --bind "$tmp/certs" /etc/ssl/certs
export NODE_EXTRA_CA_CERTS="$tmp/ca.pem"

# --- a fresh user
export HOME="$tmp/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset XDG_SESSION_TYPE WAYLAND_DISPLAY DISPLAY SESSION_MANAGER DBUS_SYSTEM_BUS_ADDRESS
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 GSETTINGS_BACKEND=memory LANG=C.UTF-8 LC_ALL=C.UTF-8
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0}"

# --- the stand-in URL opener and the X helper
mkdir "$tmp/bin"
export TIDVARA_E2E_OPENER_LOG="$tmp/opener.log"
cp "$here/support/xdg-open" "$tmp/bin/xdg-open"
chmod 755 "$tmp/bin/xdg-open"
export PATH="$tmp/bin:$PATH"
cc -O1 -o "$tmp/bin/xhelper" "$here/support/xhelper.c" -lX11
export TIDVARA_E2E_XHELPER="$tmp/bin/xhelper"

# --- a private session bus (activating only the keyring's prompter: nothing else starts unless
# the harness starts it)
dbus-daemon --config-file="$here/../session-bus.conf" --address="unix:path=$tmp/bus" --fork --print-pid >"$tmp/bus.pid"
started+=("$(cat "$tmp/bus.pid")")
export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/bus"
wait_for "the session bus" test -S "$tmp/bus"

# --- an unlocked login keyring on that bus
export TIDVARA_E2E_KEYRING_PASSWORD=e2e-keyring
echo -n "$TIDVARA_E2E_KEYRING_PASSWORD" | gnome-keyring-daemon --replace --unlock --components=secrets -d \
  >"$tmp/keyring.log" 2>&1
wait_for "the keyring" bus_owner_pid org.freedesktop.secrets >/dev/null

# --- the X server
# A display that no server on this machine uses; its socket directory is private to this namespace.
display=""
for ((n = 200 + RANDOM % 600, i = 0; i < 200; n++, i++)); do
  if [[ ! -e "/tmp/.X$n-lock" && ! -e "/tmp/.X11-unix/X$n" ]]; then display=$n; break; fi
done
[[ -n "$display" ]] || { echo "run.sh: no free display" >&2; exit 1; }
mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp -noreset >"$tmp/xvfb.log" 2>&1 &
started+=($!)
export DISPLAY=":$display"
wait_for "Xvfb" xdpyinfo -display "$DISPLAY" >/dev/null
# What the bus starts on demand (the keyring's password prompter) shows on this display.
dbus-update-activation-environment DISPLAY

# --- the local service on 127.0.0.1:443, and the harness's echo servers on 127.0.0.2 and .3:443
export TIDVARA_E2E_DEMO_EMAIL=demo@tidvara.test TIDVARA_E2E_DEMO_PASSWORD=e2e-demo-password
node "$here/support/servers.js" --cert "$tmp/server.pem" --key "$tmp/server.key" \
  --untrusted-cert "$tmp/untrusted.pem" --untrusted-key "$tmp/untrusted.key" --storage "$tmp/storage" \
  --ready "$tmp/servers.ready" >"$tmp/servers.log" 2>&1 &
started+=($!)
wait_for "the service" test -s "$tmp/servers.ready" || { cat "$tmp/servers.log" >&2; exit 1; }

# --- WebKitWebDriver
driver_port="$(node -e "const s = require('net').createServer().listen(0, '127.0.0.1', () => {
  console.log(s.address().port); s.close(); })")"
export TIDVARA_E2E_DRIVER_LOG="$tmp/driver.log"
# Appended to, so that each test worker can mark where its program's output begins.
WebKitWebDriver --port="$driver_port" --host=local >>"$TIDVARA_E2E_DRIVER_LOG" 2>&1 &
started+=($!)
wait_for "WebKitWebDriver" port_open 127.0.0.1 "$driver_port"

export TIDVARA_E2E_BINARY="$binary" TIDVARA_E2E_TMP="$tmp" TIDVARA_E2E_DRIVER_PORT="$driver_port"
export TIDVARA_E2E_CA="$tmp/ca.pem"
cd "$here"
# In the background, so that a signal to this script is handled at once and not after the tests.
if [[ -n "${TIDVARA_E2E_COMMAND:-}" ]]; then
  # For a look inside the prepared environment: runs this command in place of the tests.
  bash -c "$TIDVARA_E2E_COMMAND" &
else
  node "$here/node_modules/@wdio/cli/bin/wdio.js" run "$here/wdio.conf.js" "$@" &
fi
started+=($!)
set +e
wait "$!"
code=$?
set -e
if ((code != 0)) && [[ -s "$TIDVARA_E2E_DRIVER_LOG" ]]; then
  echo "--- last lines of the program's and the driver's output:" >&2
  tail -n 40 "$TIDVARA_E2E_DRIVER_LOG" >&2
fi
exit "$code"
