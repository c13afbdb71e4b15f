#!/usr/bin/env bash
# run.sh SECONDS   builds the fuzz targets (clang, libFuzzer, ASan, UBSan) and runs every one of
#                  them for SECONDS at the same time, at the lowest priority; new inputs are kept
#                  in the build tree, findings in build-fuzz/artifacts/<target>/.
# run.sh --smoke   each target once over every input of its corpus in the repository.
# Names after either (url_allowlist, cookie_file_fuzz...) run only those targets.
# Prints per target the executions, the coverage (features) and whether it crashed.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${TIDVARA_FUZZ_BUILD:-$root/build-fuzz}"
mode="${1:?usage: run.sh SECONDS | --smoke [TARGET...]}"
shift
smoke_runs=0

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DTIDVARA_FUZZ=ON >/dev/null
nice -n 19 ninja -C "$build" fuzz_targets >/dev/null

# Known lifetime-long allocations of GLib and libcurl are not leaks of one input.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export XDG_CACHE_HOME="$build/fuzz-cache"
mkdir -p "$XDG_CACHE_HOME"

targets=()
for name in "$@"; do
  [[ "$name" == *_fuzz ]] || name="${name}_fuzz"
  [[ -d "$root/tests/fuzz/corpus/$name" ]] || { echo "run.sh: no fuzz target $name" >&2; exit 2; }
  targets+=("$name")
done
if ((${#targets[@]} == 0)); then
  for seeds in "$root"/tests/fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

run_one() {
  local name="$1" log="$build/logs/$1.log"
  local artifacts="$build/artifacts/$name/"
  mkdir -p "$artifacts" "$build/logs"
  if [[ "$mode" == "--smoke" ]]; then
    # Only the corpus, so that the smoke repeats exactly; new inputs are the long runs' job.
    "$build/tests/fuzz/$name" -runs="$smoke_runs" -max_len=8192 -timeout=20 -artifact_prefix="$artifacts" \
      "$root/tests/fuzz/corpus/$name" >"$log" 2>&1
  else
    local work="$build/corpus/$name"
    mkdir -p "$work"
    nice -n 19 "$build/tests/fuzz/$name" -max_total_time="$mode" -max_len=65536 -timeout=30 -print_final_stats=1 \
      -artifact_prefix="$artifacts" "$work" "$root/tests/fuzz/corpus/$name" >"$log" 2>&1
  fi
}

pids=()
for name in "${targets[@]}"; do
  run_one "$name" &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  name="${targets[$i]}"
  status=ok
  wait "${pids[$i]}" || { status=CRASHED; failed=1; }
  log="$build/logs/$name.log"
  runs="$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || true)"
  [[ -n "$runs" ]] || runs="$(grep -oE '^Done [0-9]+ runs' "$log" | grep -oE '[0-9]+' || echo '?')"
  features="$(grep -oE 'ft: [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+' || echo '?')"
  printf '%-22s %-8s executions %-10s features %s\n' "$name" "$status" "$runs" "$features"
  if [[ "$status" != ok ]]; then tail -40 "$log"; fi
done
exit "$failed"
