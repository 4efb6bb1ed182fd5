#!/usr/bin/env bash
# Runs the host benchmarks one after another and prints their ratios: chunk
# search against the sqlite3 shell, the folder scan against find, and
# read_binary_file through the window against JSON.parse, and the reading of
# IPC arguments of 10k against 100k keys. Not part of CI.
# Exit status 1 when any ratio misses its target.
cd "$(dirname "$0")"
status=0
for bench in chunk_search_bench.sh scan_bench.sh read_binary_bench.sh ipc_args_bench.sh; do
  echo "=== $bench"
  bash "$bench" || status=1
done
exit $status
