# Shared by the host benchmarks (sourced, not run): builds the host logic in
# its own Release folder and compiles a bench program against it.
set -euo pipefail
KAVRI_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BENCH_BUILD="${KAVRI_BENCH_BUILD:-$KAVRI_ROOT/build-bench}"
BENCH_DATA="${KAVRI_BENCH_DIR:-/tmp/kavri-bench}"
mkdir -p "$BENCH_DATA"

build_host_core() {
  cmake -S "$KAVRI_ROOT" -B "$BENCH_BUILD" -DCMAKE_BUILD_TYPE=Release -DKAVRI_BUILD_UI=OFF \
    -DKAVRI_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BENCH_BUILD" --target kavri_core -j"$(nproc)" >/dev/null
}

# compile_bench SOURCE OUTPUT
compile_bench() {
  g++ -std=c++20 -O2 -Wall -Wextra -I"$KAVRI_ROOT/src" "$1" "$BENCH_BUILD/libkavri_core.a" \
    $(pkg-config --libs sqlite3 icu-uc) -pthread -o "$2"
}

# median_of FILE COLUMN: the median of one whitespace-separated column.
median_of() {
  awk -v c="$2" '{print $c}' "$1" | sort -g | awk '{v[NR]=$1} END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
