#!/usr/bin/env bash
# install_test.sh BUILD_DIR SOURCE_DIR: installs the build into a temporary prefix and checks what
# the desktop needs: the executable, a desktop entry that desktop-file-validate accepts, the icons
# in the hicolor theme, and that the installed program starts with the window class the entry
# names. Needs a display and a session bus (run it through tests/native/isolated.sh).
set -euo pipefail
build="$1"
source="$2"
id=com.tidvara.desktop
prefix="$(mktemp -d)"
program=""
cleanup() {
  [[ -n "$program" ]] && kill "$program" 2>/dev/null
  rm -rf "$prefix"
}
trap cleanup EXIT
fail() {
  echo "install test: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
[[ -x "$prefix/bin/tidvara" ]] || fail "no executable $prefix/bin/tidvara"
entry="$prefix/share/applications/$id.desktop"
[[ -f "$entry" ]] || fail "no desktop entry $entry"
desktop-file-validate "$entry" || fail "desktop-file-validate refuses $entry"
key() { sed -n "s/^$1=//p" "$entry"; }
[[ "$(key Name)" == Tidvara ]] || fail "Name is $(key Name)"
[[ "$(key Icon)" == "$id" ]] || fail "Icon is $(key Icon)"
[[ "$(key Exec)" == tidvara* ]] || fail "Exec is $(key Exec)"
[[ "$(key Categories)" == "Office;ProjectManagement;" ]] || fail "Categories is $(key Categories)"
for pair in 32x32:32x32 128x128:128x128 128x128@2x:256x256; do
  icon="$prefix/share/icons/hicolor/${pair#*:}/apps/$id.png"
  cmp -s "$icon" "$source/icons/${pair%%:*}.png" || fail "no icon ${pair#*:} at $icon"
done

# The installed program starts: its window appears with the class the entry names (the instance
# name is the program name, and both are the application id).
home="$prefix/home"
mkdir -p "$home"
HOME="$home" XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  "$prefix/bin/tidvara" >"$prefix/program.log" 2>&1 &
program=$!
class="$(key StartupWMClass)"
window=""
for _ in $(seq 300); do
  window="$(xdotool search --name '^Tidvara$' 2>/dev/null | head -n1 || true)"
  [[ -n "$window" ]] && break
  kill -0 "$program" 2>/dev/null || fail "the installed program ended: $(cat "$prefix/program.log")"
  sleep 0.1
done
[[ -n "$window" ]] || fail "no window: $(cat "$prefix/program.log")"
xprop -id "$window" WM_CLASS | grep -qF "= \"$class\", \"$class\"" || fail "window class: $(xprop -id "$window" WM_CLASS)"
kill -TERM "$program"
code=0
wait "$program" || code=$?
program=""
[[ $code -eq 0 ]] || fail "the installed program ended with $code: $(cat "$prefix/program.log")"
echo "install test: ok"
