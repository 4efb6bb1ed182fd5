#!/usr/bin/env bash
# Builds the host's core and kavri_daemon.exe for 64-bit Windows with
# MinGW-w64 and runs the Windows C++ suites under Wine. Installs its apt
# packages when they are missing, keeps one persistent wineserver for the
# whole run (each test is a Wine process of its own; a server that stays up
# spares every one of them the start-up), ends the server again, and prints
# the stage's counts (tests/run_report.py). The exit status is 0 only when
# every test ran and passed, and under CI=true no skip is left unexplained by
# tests/skip_allowlist.txt.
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

# Under the load of a parallel run Wine now and then fails to bring a test's
# process up at all: the test ends at once without a word, or hangs in
# start-up until its time-out, or only Wine speaks. Such a test, and only
# such a test, runs a second time, and the summary counts it. Any other
# failure fails the stage on its first run: a test that would pass on a
# second try is a fault to find, not to hide.
REPORT="python3 $ROOT/tests/run_report.py"
run_ctest() {  # junit-file [ctest arguments...]
  local junit=$1
  shift
  rm -f "$junit"
  # Whole outputs in the JUnit file (ctest keeps only 1 kB of a passed test's
  # by default): the counts are read from them.
  ctest --test-dir "$BUILD" -j "$JOBS" --timeout 120 --no-tests=error --output-on-failure \
    --test-output-size-passed 4000000 --test-output-size-failed 4000000 \
    --test-output-truncation middle --output-junit "$junit" "$@" 2>&1 |
    tee "$junit.log" | grep -vE '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed'
  cat "$junit.log" >>"$BUILD/ctest.log"
}
listing_failed() { grep -q 'Error running test executable' "$1.log"; }
: >"$BUILD/ctest.log"
report_args=(ctest windows "$BUILD/ctest-first.xml")
run_ctest "$BUILD/ctest-first.xml"
# The tests are listed by running the test program under Wine when ctest
# starts; when that fails, the listed tests are missing from the run, which
# is then made again once. Failing twice fails the stage.
if listing_failed "$BUILD/ctest-first.xml"; then
  echo "=== The tests could not be listed under Wine; listing and running them again"
  run_ctest "$BUILD/ctest-first.xml"
  report_args+=(--listing-retried)
  if listing_failed "$BUILD/ctest-first.xml"; then
    echo "=== The tests could not be listed a second time either"
    $REPORT "${report_args[@]}"
    exit 1
  fi
fi
mapfile -t wine_failed < <($REPORT wine-start-failures "$BUILD/ctest-first.xml" 2>/dev/null)
if [ ${#wine_failed[@]} -gt 0 ]; then
  echo "=== Wine failed to start: ${wine_failed[*]}; running these once more"
  pattern=$(printf '%s\n' "${wine_failed[@]}" | python3 -c \
    'import re,sys; print("^(" + "|".join(re.escape(l.strip()) for l in sys.stdin if l.strip()) + ")$")')
  run_ctest "$BUILD/ctest-again.xml" -R "$pattern"
  report_args+=(--retried "$BUILD/ctest-again.xml")
fi
$REPORT "${report_args[@]}"
exit $?
