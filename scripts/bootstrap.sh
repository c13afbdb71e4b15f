#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on a fresh Debian 12 machine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libidn2-dev nlohmann-json3-dev libsecret-1-dev
  libdbusmenu-glib-dev libbrotli-dev libpng-dev libssl-dev libx11-dev libxext-dev libxtst-dev libgtest-dev zlib1g-dev
  clang-14 libclang-rt-14-dev
  xvfb xauth dbus dbus-x11 gnome-keyring gcr xdotool x11-utils x11-apps x11-xkb-utils webkit2gtk-driver
  librsvg2-bin openssl iproute2 util-linux fonts-dejavu-core ca-certificates curl
  xdg-desktop-portal-dev desktop-file-utils
  # the real desktop portal of a KDE Plasma Wayland session, for the end-to-end tests
  xdg-desktop-portal xdg-desktop-portal-kde kwin-wayland xwayland libkf5globalaccel-bin qtwayland5
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then missing+=(nodejs npm); fi
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

for dir in web service tests/e2e; do
  [[ -f "$root/$dir/package-lock.json" ]] || continue
  # Installs again only when the lock file changed since the last install.
  stamp="$root/$dir/node_modules/.installed-lock"
  if [[ ! -f "$stamp" ]] || ! cmp -s "$root/$dir/package-lock.json" "$stamp"; then
    npm ci --prefix "$root/$dir" --no-audit --no-fund --loglevel=error
    cp "$root/$dir/package-lock.json" "$stamp"
  fi
done
