#!/usr/bin/env bash
# Installs everything the project needs: Debian packages and the page's npm packages.
# Safe to run again: it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build pkg-config git python3 procps
  nlohmann-json3-dev libasio-dev libicu-dev libbrotli-dev libgtest-dev libgmock-dev
  libcurl4-openssl-dev libssl-dev openssl libglib2.0-dev makeself libgtk-3-dev libwebkit2gtk-4.1-dev
  nodejs npm chromium fonts-noto-cjk xvfb xauth x11-utils imagemagick librsvg2-bin
  iproute2
)

missing=()
for pkg in "${DEBIAN_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
# A machine's own Node.js (not from Debian) counts as installed.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for pkg in "${missing[@]}"; do [[ $pkg == nodejs || $pkg == npm ]] || filtered+=("$pkg"); done
  missing=("${filtered[@]}")
fi
if ((${#missing[@]})); then
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
fi

# Page packages, exactly as the lock file has them.
stamp=ui/node_modules/.studio-lock-stamp
if [[ ! -f $stamp ]] || ! cmp -s ui/package-lock.json "$stamp"; then
  (cd ui && npm ci --no-audit --no-fund)
  cp ui/package-lock.json "$stamp"
fi
