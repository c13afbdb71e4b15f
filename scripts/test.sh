#!/usr/bin/env bash
# Runs every test: native units and process tests, a smoke run of the fuzz targets, the page's
# tests, the service's tests and the end-to-end tests against the real program. Fails when any of
# them fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-test"

"$root/scripts/bootstrap.sh"
"$root/scripts/build.sh" "$build" -DTIDVARA_TESTS=ON -DTIDVARA_SANITIZE=ON -DTIDVARA_AUTOMATION=ON

failed=()
step() {
  local name="$1"
  shift
  echo "=== $name"
  if "$@"; then echo "=== $name: ok"; else echo "=== $name: FAILED"; failed+=("$name"); fi
}

step "page tests" npm test --prefix "$root/web" --silent
step "service tests" npm test --prefix "$root/service" --silent
# Each native test runs with a display and a session bus of its own (tests/native/isolated.sh).
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0"
step "native tests" ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 180
# A fixed, short number of runs of each fuzz target over its corpus (tests/fuzz/run.sh SECONDS runs longer).
step "fuzz smoke" "$root/tests/fuzz/run.sh" --smoke
if [[ -x "$root/tests/e2e/run.sh" ]]; then
  step "end-to-end tests" "$root/tests/e2e/run.sh" "$build/src/tidvara"
fi

if ((${#failed[@]})); then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "all test suites passed"
