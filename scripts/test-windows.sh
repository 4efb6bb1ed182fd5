#!/usr/bin/env bash
# Builds the host's core and kavri_daemon.exe for 64-bit Windows with
# MinGW-w64 and runs the Windows C++ suites under Wine. Installs its apt
# packages when they are missing, keeps one persistent wineserver for the
# whole run (each test is a Wine process of its own; a server that stays up
# spares every one of them the start-up), prints ctest's summary and ends the
# server again. The exit status is ctest's.
#
#   KAVRI_WIN_BUILD_DIR  build folder (default: build-win in the repository)
#   KAVRI_SQLITE_SOURCE_DIR  a folder holding sqlite3.c and sqlite3.h, to
#                            build without fetching the amalgamation with npm
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD="${KAVRI_WIN_BUILD_DIR:-$ROOT/build-win}"
JOBS=$(nproc)

APT_PACKAGES=(g++-mingw-w64-x86-64-posix wine64 wine googletest libicu-dev nlohmann-json3-dev
              cmake)
missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" ||
    exit 1
fi
# The SQLite amalgamation is fetched with npm (Node is the page build's, not
# necessarily Debian's) unless a local copy is named.
if [ -z "${KAVRI_SQLITE_SOURCE_DIR:-}" ] && ! command -v npm >/dev/null; then
  echo "npm is needed to fetch the SQLite amalgamation (or set KAVRI_SQLITE_SOURCE_DIR)." >&2
  exit 1
fi

export WINEPREFIX="$BUILD/wine-prefix"
export WINEDEBUG=-all
# A fresh prefix would offer to install Mono and Gecko; nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$BUILD"

configure_args=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-w64.cmake"
                -DKAVRI_BUILD_UI=OFF -DKAVRI_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
                -DKAVRI_WINEPREFIX="$WINEPREFIX")
if [ -n "${KAVRI_SQLITE_SOURCE_DIR:-}" ]; then
  configure_args+=(-DKAVRI_SQLITE_SOURCE_DIR="$KAVRI_SQLITE_SOURCE_DIR")
fi
echo "=== Windows build (MinGW-w64) in $BUILD"
cmake -S "$ROOT" -B "$BUILD" "${configure_args[@]}" >/dev/null || exit 1
cmake --build "$BUILD" -j "$JOBS" || exit 1

# The server is the only process this script leaves running on its own, so
# it is ended on every way out.
stop_wineserver() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wineserver EXIT
echo "=== Wine $(wine --version 2>/dev/null), prefix $WINEPREFIX"
# Started with its streams detached, so it holds no pipe of the caller open.
wineserver -p </dev/null >/dev/null 2>&1
# Make (or update) the prefix once, before parallel tests would race to.
wineboot --init </dev/null >/dev/null 2>&1

# Under the load of a parallel run Wine now and then fails a process while it
# starts (seen as a test that ends at once without a word, or one that hangs
# until its time-out; about one run in ten). Every test gets a second run,
# and a test that needed it is named below, so a real intermittent fault
# stays visible.
ctest --test-dir "$BUILD" -j "$JOBS" --timeout 120 --repeat until-pass:2 --output-on-failure 2>&1 |
  tee "$BUILD/ctest.log" | grep -vE '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed'
status=${PIPESTATUS[0]}
retried=$(grep -E 'Test +#[0-9]+: .*\*\*\*(Failed|Timeout|Exception)' "$BUILD/ctest.log" |
  sed -E 's/.*Test +#[0-9]+: ([^ ]+) .*/\1/' | sort -u | tr '\n' ' ')
if [ "$status" -eq 0 ] && [ -n "$retried" ]; then
  echo "=== Passed on their second run: $retried"
fi
echo "=== Windows suites: $(grep -E 'tests passed|tests failed' "$BUILD/ctest.log" | tail -1)"
exit "$status"
