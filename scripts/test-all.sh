#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, and runs
# every test suite: the C++ suites and the host's end-to-end tests (CTest), the
# Windows build of the host core and the launcher under Wine (CTest), the
# daemon's (unittest), the page's units (Vitest) and the page end to end
# (Playwright in Chromium). Every suite runs even when an earlier one fails;
# the exit status says whether all passed.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD="${KAVRI_BUILD_DIR:-$ROOT/build}"
JOBS=$(nproc)

bash scripts/install-deps.sh || exit 1
# The page's build and tests run under the Node that install-deps chose.
source scripts/node-env.sh
kavri_use_node || exit 1

failed=()
step() {
  local name=$1
  shift
  echo
  echo "=== $name"
  if "$@"; then echo "=== $name: ok"; else echo "=== $name: FAILED"; failed+=("$name"); fi
}

build() {
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRI_WERROR=ON >/dev/null &&
    cmake --build "$BUILD" -j "$JOBS"
}

format_check() {
  git ls-files -- '*.cpp' '*.h' | xargs -r clang-format --dry-run --Werror
}

step "build" build || true
if [[ " ${failed[*]-} " == *" build "* ]]; then
  echo "Build failed; nothing else can run."
  exit 1
fi
step "format" format_check
step "ctest" ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 600
step "windows" bash scripts/test-windows.sh
step "daemon" python3 tests/daemon/run.py
step "page typecheck" bash -c "cd ui && npm run --silent typecheck"
step "page units" bash -c "cd ui && npm test --silent"
# The page tests serve the very page build that is embedded in the program.
step "page end-to-end" env KAVRI_E2E_DIST="$BUILD/src/framework/page" bash -c "cd ui && npm run --silent e2e"

echo
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "All suites passed."
