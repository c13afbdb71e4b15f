#!/usr/bin/env bash
# install.sh [PREFIX]: builds the release program and installs it under PREFIX (default
# /usr/local): the executable, its desktop entry and its icons. Asks for sudo only to write there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
prefix="${1:-/usr/local}"
build="$root/build-release"

"$root/scripts/bootstrap.sh"
"$root/scripts/build.sh" "$build"
sudo_cmd=()
mkdir -p "$prefix" 2>/dev/null || true
[[ -w "$prefix" ]] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" cmake --install "$build" --prefix "$prefix"
