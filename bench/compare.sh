#!/usr/bin/env bash
# compare.sh [ROUNDS]: the program against the bare web-view floor, side by side.
# Builds release builds (with automation, which the driver needs) of both, then runs them alternately
# under the end-to-end environment (its own Xvfb, D-Bus session, keyring, service and WebKitWebDriver)
# and prints the medians and ratios. Settings: ROUNDS, SETTLE_SECONDS, CALLS, CPU_SECONDS, CPU_ROUNDS
# (see compare.mjs); BUILD_DIR (build-bench). Then the time to the sign-in view as a user sees it, beside
# Chromium (paint.mjs; PAINT_ROUNDS, 5 by default, 0 skips it). A benchmark, not a test: nothing
# asserts its figures.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
export ROUNDS="${1:-${ROUNDS:-5}}"
"$root/scripts/bootstrap.sh" >/dev/null
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DTIDVARA_AUTOMATION=ON >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The programs inherit the driver's environment: the file where they note their first command.
export BENCH_MARKS="$work/marks"
# Then the program signed in, with the timer idle and running (timer_cpu.mjs), when CPU_SECONDS > 0.
export SECONDS_PER_PHASE="${CPU_SECONDS:-60}" PAINT_ROUNDS="${PAINT_ROUNDS:-5}"
TIDVARA_E2E_COMMAND="node '$root/bench/compare.mjs' '$build/src/tidvara' '$build/bench/floor/tidvara_floor' '$build/dist' &&
  { [[ \$PAINT_ROUNDS == 0 ]] || node '$root/bench/paint.mjs' '$build/src/tidvara' '$build/bench/floor/tidvara_floor' \
    '$build/bench/paint/tidvara_paint_watch' '$build/dist'; } &&
  { [[ \$SECONDS_PER_PHASE == 0 ]] || node '$root/bench/timer_cpu.mjs'; }" \
  "$root/tests/e2e/run.sh" "$build/src/tidvara"
