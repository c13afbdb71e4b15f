#!/usr/bin/env bash
# paint.sh [ROUNDS]: time to the sign-in view as a user sees it, the program beside a bare WebKitGTK
# window and a Chromium app window on the same page files (see paint.mjs). Builds the release build
# with automation (build-bench, as compare.sh does) and runs inside the end-to-end environment.
# A benchmark, not a test: nothing asserts its figures.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
export PAINT_ROUNDS="${1:-${PAINT_ROUNDS:-5}}"
"$root/scripts/bootstrap.sh" >/dev/null
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DTIDVARA_AUTOMATION=ON >/dev/null
TIDVARA_E2E_COMMAND="node '$root/bench/paint.mjs' '$build/src/tidvara' '$build/bench/floor/tidvara_floor' \
  '$build/bench/paint/tidvara_paint_watch' '$build/dist'" "$root/tests/e2e/run.sh" "$build/src/tidvara"
