#!/usr/bin/env bash
# Runs the whole test command several times in a row while every core is kept
# busy, to show that no test depends on a quiet machine. Not part of CI: it
# takes about three times as long as the test command.
#
#   bash scripts/test-under-load.sh [runs]     (default 3)
#
# The load is stress-ng's CPU workers when stress-ng is installed (Debian's
# stress-ng package), otherwise one Python busy loop per core. The load is
# started before the first run and ended when the script ends, however it
# ends. At the end the summary table of each run is printed again, and the
# exit status says whether every run passed.
set -uo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-3}
# Judged as CI judges: a skip the allow-list does not name fails.
export CI=${CI:-true}
CORES=$(nproc)
LOGS=$(mktemp -d "${TMPDIR:-/tmp}/kavri-under-load.XXXXXX")

load_pids=()
stop_load() {
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait "${load_pids[@]}" 2>/dev/null
  load_pids=()
}
trap stop_load EXIT
trap 'exit 130' INT TERM

if type -P stress-ng >/dev/null; then
  echo "Load: stress-ng --cpu $CORES"
  stress-ng --cpu "$CORES" --timeout 0 --quiet &
  load_pids+=($!)
else
  echo "Load: $CORES Python busy loops (install stress-ng for its CPU workers)"
  for _ in $(seq "$CORES"); do
    python3 -c 'while 1: pass' &
    load_pids+=($!)
  done
fi

verdicts=()
for run in $(seq "$RUNS"); do
  echo
  echo "##### Run $run of $RUNS under load ($(uptime | sed 's/.*load average: //'))"
  started=$SECONDS
  bash scripts/test-all.sh 2>&1 | tee "$LOGS/run-$run.log"
  status=${PIPESTATUS[0]}
  verdicts+=("run $run: $([ "$status" -eq 0 ] && echo passed || echo FAILED) in $((SECONDS - started)) s")
done
stop_load

echo
echo "##### Summaries"
failed=0
for run in $(seq "$RUNS"); do
  echo
  echo "--- ${verdicts[$((run - 1))]}"
  sed -n '/^=== Summary$/,$p' "$LOGS/run-$run.log"
  [[ ${verdicts[$((run - 1))]} == *passed* ]] || failed=1
done
echo
echo "Logs: $LOGS"
exit $failed
