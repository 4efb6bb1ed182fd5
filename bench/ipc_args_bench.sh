#!/usr/bin/env bash
# Argument parsing of an IPC call stays linear in the number of keys: the
# median time to read and bind an arguments object of 5,000 and of 50,000
# keys (distinct keys, and one key repeated), and the ratio between them,
# which is about 10x when reading is linear and about 100x when it is not;
# then 32,768 keys built to collide in std::hash against as many random keys
# (at most 2x). A call holds at most 65,536 keys.
# Env: SMALL (default 5000), LARGE (default 50000), RUNS (default 9).
source "$(dirname "$0")/host_bench_common.sh"
BIN="$BENCH_BUILD/ipc_args_bench"
build_host_core
compile_bench "$KAVRI_ROOT/bench/ipc_args_bench.cpp" "$BIN"
"$BIN" "${SMALL:-5000}" "${LARGE:-50000}" "${RUNS:-9}"
