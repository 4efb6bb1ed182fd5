#!/usr/bin/env bash
# Chunk search on a generated index of 1,000,000 chunks (about 60 words each):
# the median latency of search_chunks against the same SQL run through the
# sqlite3 shell's timer on the same file, for a query of two rare words and
# one of two common words (thousands of hits, where bm25 scoring dominates).
#
# Both sides are compared on CPU time per statement (the shell's timer prints
# wall time in whole milliseconds only, but user + sys in microseconds); the
# wall-clock medians are printed beside them. Env: CHUNKS (default 1000000),
# RUNS (default 41), KAVRI_BENCH_DIR (where the index is kept and reused).
source "$(dirname "$0")/host_bench_common.sh"
CHUNKS="${CHUNKS:-1000000}"
RUNS="${RUNS:-41}"
DB="$BENCH_DATA/chunks-$CHUNKS.db"
BIN="$BENCH_BUILD/chunk_search_bench"

build_host_core
compile_bench "$KAVRI_ROOT/bench/chunk_search_bench.cpp" "$BIN"
if [[ ! -f "$DB" ]]; then
  echo "generating $CHUNKS chunks into $DB (once; reused later)" >&2
  "$BIN" generate "$DB.tmp" "$CHUNKS"
  mv "$DB.tmp" "$DB"
fi

mapfile -t QUERIES < <("$BIN" words)
LABELS=("rare words" "common words")
status=0
for i in 0 1; do
  query="${QUERIES[$i]}"
  # The expression search_chunks builds: each word quoted, joined by OR.
  expression="\"${query// /\" OR \"}\""
  sql="SELECT chunk_id, content, citation_label, source_file_name, bm25(chunks_fts) as rank FROM chunks_fts WHERE workspace_id = 'ws0' AND chunks_fts MATCH '$expression' ORDER BY rank ASC LIMIT 8;"
  ours="$BENCH_DATA/ours.$i.txt"
  shell="$BENCH_DATA/shell.$i.txt"
  # Warm the page cache on both sides first, then measure.
  "$BIN" time "$DB" "$query" 5 >/dev/null 2>&1
  "$BIN" time "$DB" "$query" "$RUNS" >"$ours"
  {
    echo ".output /dev/null"
    for _ in 1 2 3 4 5; do echo "$sql"; done
    echo ".timer on"
    for ((r = 0; r < RUNS; r++)); do echo "$sql"; done
  } | sqlite3 "$DB" | awk '/^Run Time:/ {print $4, $6 + $8}' >"$shell"

  ours_wall=$(median_of "$ours" 1)
  ours_cpu=$(median_of "$ours" 2)
  shell_wall=$(median_of "$shell" 1)
  shell_cpu=$(median_of "$shell" 2)
  ratio=$(awk -v a="$ours_cpu" -v b="$shell_cpu" 'BEGIN {printf "%.3f", a / b}')
  hits=$(sqlite3 "$DB" "SELECT count(*) FROM chunks_fts WHERE workspace_id = 'ws0' AND chunks_fts MATCH '$expression';")
  printf '%-13s query "%s" (%s hits): search_chunks median %.3f ms wall, %.3f ms cpu; sqlite3 shell median %.3f ms wall (ms resolution), %.3f ms cpu; ratio (cpu) %sx (target <= 1.1x)\n' \
    "${LABELS[$i]}" "$query" "$hits" "$(awk -v v="$ours_wall" 'BEGIN{print v*1000}')" \
    "$(awk -v v="$ours_cpu" 'BEGIN{print v*1000}')" "$(awk -v v="$shell_wall" 'BEGIN{print v*1000}')" \
    "$(awk -v v="$shell_cpu" 'BEGIN{print v*1000}')" "$ratio"
  awk -v r="$ratio" 'BEGIN {exit !(r > 1.1)}' && status=1
done
exit $status
