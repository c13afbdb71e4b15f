#!/usr/bin/env bash
# The program's CPU use over 60 s with its window hidden, the timer idle and then running, as a
# share of one core. Builds a release build with automation and runs the measurement inside the
# end-to-end environment (the local service as "tidvara.se", a tray watcher, Xvfb).
# SECONDS_PER_PHASE=60 and SETTLE_SECONDS=10 (after the sign-in, before the idle phase) by default.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/bootstrap.sh"
"$root/scripts/build.sh" "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DTIDVARA_AUTOMATION=ON
export SECONDS_PER_PHASE="${SECONDS_PER_PHASE:-60}"
TIDVARA_E2E_COMMAND="node '$root/bench/timer_cpu.mjs'" "$root/tests/e2e/run.sh" "$root/build-bench/src/tidvara"
