#!/usr/bin/env bash
# Folder scan of a generated tree of 200,000 files: files per second of the
# scanner against
# `find DIR -type f -printf '%s %T@ %P\n'`, both on a warm cache, medians of
# RUNS runs; the scan with its JSON reply (what scan_directory answers) is
# printed beside it. Env: FILES (default 200000), RUNS (default 9), KAVRI_BENCH_DIR.
source "$(dirname "$0")/host_bench_common.sh"
FILES="${FILES:-200000}"
RUNS="${RUNS:-9}"
TREE="$BENCH_DATA/tree-$FILES"
BIN="$BENCH_BUILD/scan_bench"

build_host_core
compile_bench "$KAVRI_ROOT/bench/scan_bench.cpp" "$BIN"
if [[ ! -d "$TREE" ]]; then
  echo "generating $FILES files under $TREE (once; reused later)" >&2
  "$BIN" generate "$TREE.tmp" "$FILES"
  mv "$TREE.tmp" "$TREE"
fi

ours="$BENCH_DATA/scan.ours.txt"
theirs="$BENCH_DATA/scan.find.txt"
"$BIN" time "$TREE" 2 >/dev/null  # warm the cache
find "$TREE" -type f -printf '%s %T@ %P\n' >/dev/null
: >"$theirs"
for ((r = 0; r < RUNS; r++)); do
  "$BIN" time "$TREE" 1 >>"$ours.tmp"
  start=$(date +%s.%N)
  find "$TREE" -type f -printf '%s %T@ %P\n' >/dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN {printf "%.6f\n", e - s}' >>"$theirs"
done
mv "$ours.tmp" "$ours"
listed=$(awk 'NR == 1 {print $1}' "$ours")
scan_s=$(median_of "$ours" 2)
reply_s=$(median_of "$ours" 3)
find_s=$(median_of "$theirs" 1)
rate() { awk -v n="$listed" -v v="$1" 'BEGIN {printf "%.0f", n / v}'; }
ms() { awk -v v="$1" 'BEGIN {printf "%.1f", v * 1000}'; }
scan_ratio=$(awk -v a="$scan_s" -v b="$find_s" 'BEGIN {printf "%.3f", b / a}')
reply_ratio=$(awk -v a="$reply_s" -v b="$find_s" 'BEGIN {printf "%.3f", b / a}')
echo "folder scan of $listed files (medians of $RUNS warm runs):"
echo "  find -printf:                  $(ms "$find_s") ms, $(rate "$find_s") files/s"
echo "  scan_source_folder:            $(ms "$scan_s") ms, $(rate "$scan_s") files/s, ratio ${scan_ratio}x (target >= 0.9x)"
echo "  scan with its JSON reply:      $(ms "$reply_s") ms, $(rate "$reply_s") files/s, ratio ${reply_ratio}x"
awk -v r="$scan_ratio" 'BEGIN {exit !(r < 0.9)}' && exit 1
exit 0
