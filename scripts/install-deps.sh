#!/usr/bin/env bash
# Installs what building, running and testing Kavri needs on Debian 12:
# the apt packages (without recommends) and the page's Node modules from the
# committed lock file. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  # build
  build-essential cmake pkg-config nodejs
  # the desktop program
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libbrotli-dev
  libsqlite3-dev nlohmann-json3-dev libicu-dev
  # the daemon
  python3
  # tests: C++ suites, the real window under Xvfb, WebDriver, the page in Chromium
  libgtest-dev xvfb xauth webkit2gtk-driver dbus dbus-x11 xdotool chromium
  poppler-utils sqlite3 clang-format fonts-noto-color-emoji
  # the Windows build of the host core and the launcher, tested under Wine
  g++-mingw-w64-x86-64-posix wine64 wine googletest
  # deliverables opened by a real office suite in the daemon tests
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node from Debian 12 is 18; the page build needs Node >= 20.19. Keep a newer
# Node that the machine already has; otherwise say so plainly.
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$node_major" -lt 20 ]; then
  echo "Kavri's page build needs Node.js 20.19 or newer (found $(node --version 2>/dev/null || echo none))." >&2
  exit 1
fi

(cd ui && npm ci --no-audit --no-fund --loglevel=error)
