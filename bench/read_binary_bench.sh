#!/usr/bin/env bash
# read_binary_file of a 20 MB file through the real window (see
# read_binary_bench.py). Builds the test build of the program in its own
# Release folder unless KAVRI_TESTBUILD names one.
source "$(dirname "$0")/host_bench_common.sh"
if [[ -z "${KAVRI_TESTBUILD:-}" ]]; then
  cmake -S "$KAVRI_ROOT" -B "$BENCH_BUILD-ui" -DCMAKE_BUILD_TYPE=Release -DKAVRI_BUILD_UI=ON \
    -DKAVRI_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BENCH_BUILD-ui" --target kavri_testbuild -j"$(nproc)" >/dev/null
  export KAVRI_TESTBUILD="$BENCH_BUILD-ui/bin/kavri_testbuild"
fi
exec python3 "$KAVRI_ROOT/bench/read_binary_bench.py"
