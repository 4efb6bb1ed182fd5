#!/usr/bin/env bash
# Installs what building, running and testing Kavri needs on Debian 12:
# the apt packages (without recommends), a new enough Node.js, and the page's
# Node modules from the committed lock file. Safe to run again.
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
  # busctl, which the tray tests read the tray entry's menu with
  systemd
  poppler-utils sqlite3 clang-format fonts-noto-color-emoji
  # the Windows build of the host core and the launcher, tested under Wine
  g++-mingw-w64-x86-64-posix wine64 wine googletest
  # deliverables opened by a real office suite in the daemon tests
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
)

missing=()
# Debian's npm comes apart from its nodejs; it bootstraps the local Node.
type -P npm >/dev/null || APT_PACKAGES+=(npm)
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

# The page build needs Node 20.19 or newer; Debian 12's is 18. An older Node
# is replaced, for the build only, by a local copy (scripts/node-env.sh).
source scripts/node-env.sh
kavri_use_node --install

# The page's modules come from the committed lock file. They are installed
# again only when the lock file or the Node they were installed with changed,
# so a second start does not wait for npm.
stamp=ui/node_modules/.kavri-installed
want="$(sha256sum ui/package-lock.json | cut -d' ' -f1) $(node --version)"
if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
  (cd ui && npm ci --no-audit --no-fund --loglevel=error)
  echo "$want" >"$stamp"
fi
