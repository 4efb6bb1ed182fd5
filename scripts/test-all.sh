#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, and runs
# every test suite: the C++ suites and the host's end-to-end tests (CTest), the
# Windows build of the host core and the launcher under Wine (CTest), the
# daemon's (unittest), the page's units (Vitest) and the page end to end
# (Playwright in Chromium). Every stage runs even when an earlier one fails,
# and the run ends with one table: each stage, its tests run, passed, failed
# and skipped (with the allow-listed reasons), the tests run again because
# Wine failed to start them, and its time. The exit status says whether all
# passed.
#
# A stage passes only when its tests ran (an empty suite fails) and none
# failed. Under CI=true a skip fails its stage too, unless
# tests/skip_allowlist.txt names the test with its reason.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD="${KAVRI_BUILD_DIR:-$ROOT/build}"
JOBS=$(nproc)

KAVRI_NODE_QUIET=1 bash scripts/install-deps.sh || exit 1
# The page's build and tests run under the Node that install-deps chose.
source scripts/node-env.sh
kavri_use_node || exit 1

REPORT_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kavri-test-all.XXXXXX")
INDEX="$REPORT_DIR/stages.tsv"
: >"$INDEX"
REPORT="python3 $ROOT/tests/run_report.py"
if [ "${CI:-}" = "true" ]; then
  echo "CI=true: a skip that tests/skip_allowlist.txt does not name fails its stage."
fi

failed=()
stage_number=0
# Runs one stage with its output kept for the table, and notes its verdict
# and time.
step() {
  local name=$1
  shift
  stage_number=$((stage_number + 1))
  local log="$REPORT_DIR/$stage_number.log"
  local started=$SECONDS outcome
  echo
  echo "=== $name"
  "$@" 2>&1 | tee "$log"
  if [ "${PIPESTATUS[0]}" -eq 0 ]; then outcome=ok; else outcome=FAILED; failed+=("$name"); fi
  echo "=== $name: $outcome"
  printf '%s\t%s\t%s\t%s\n' "$name" "$outcome" "$((SECONDS - started))" "$log" >>"$INDEX"
}

build() {
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRI_WERROR=ON >/dev/null &&
    cmake --build "$BUILD" -j "$JOBS"
}

format_check() {
  git ls-files -- '*.cpp' '*.h' | xargs -r clang-format --dry-run --Werror
}

# One ctest selection, counted from its JUnit file by tests/run_report.py.
ctest_stage() {  # stage-name ctest-selection...
  local name=$1 junit
  shift
  junit="$REPORT_DIR/ctest-$stage_number.xml"
  # Whole outputs in the JUnit file (ctest keeps only 1 kB of a passed test's
  # by default): the counts are read from them.
  ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 600 --no-tests=error \
    --test-output-size-passed 4000000 --test-output-size-failed 4000000 \
    --test-output-truncation middle --output-junit "$junit" "$@"
  local status=$?
  $REPORT ctest "$name" "$junit" || status=1
  return $status
}

print_summary() {
  echo
  echo "=== Summary"
  $REPORT table "$INDEX"
}

step "build" build
if [[ " ${failed[*]-} " == *" build "* ]]; then
  echo "Build failed; nothing else can run."
  print_summary
  exit 1
fi
step "format" format_check
step "c++" ctest_stage "c++" -E '^e2e_host\.'
step "host end-to-end" ctest_stage "host end-to-end" -R '^e2e_host\.'
step "windows" bash scripts/test-windows.sh
step "daemon" python3 tests/daemon/run.py
step "page typecheck" bash -c "cd ui && npm run --silent typecheck"
step "page units" bash -c "cd ui && npm test --silent"
# The page tests serve the very page build that is embedded in the program.
step "page end-to-end" env KAVRI_E2E_DIST="$BUILD/src/framework/page" bash -c "cd ui && npm run --silent e2e"

print_summary
rm -rf "$REPORT_DIR"
echo
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED stages: ${failed[*]}"
  exit 1
fi
echo "All stages passed."
