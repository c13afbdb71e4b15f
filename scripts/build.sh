#!/usr/bin/env bash
# build.sh BUILD_DIR [CMAKE_ARGS...]: configures and builds the program (and its tests when asked).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$1"
shift
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
ninja -C "$build_dir"
