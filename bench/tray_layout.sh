#!/usr/bin/env bash
# tray_layout.sh [ROUNDS]: the tray's main-loop time per menu question of a host (GetLayout,
# GetGroupProperties) on the largest menus it takes, each asked after a change of the menu and
# again (see tray_layout/tray_layout.cpp). Builds the release build (build-bench, as compare.sh
# does) and runs on a session bus of its own. A benchmark, not a test: nothing asserts its figures.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DTIDVARA_AUTOMATION=ON >/dev/null
dbus-run-session -- "$build/bench/tray_layout/tidvara_tray_layout" "${1:-${ROUNDS:-5}}"
