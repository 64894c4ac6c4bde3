#!/usr/bin/env bash
# Times `quill -r -s FILE` against `jpegtran -copy all -rotate 90 -trim`
# writing over the same file, one process per photo, over the 60-photo
# corpus; alternating runs, fresh copies before each run.
#   bench/transform.sh [RUNS]        (build first: tools/run.sh --version)
set -euo pipefail
source "$(dirname "$0")/common.sh"
RUNS=${1:-5}
C=$BENCH_WORK/corpus W=$BENCH_WORK/work
make_corpus "$C" 60
[ -x "$QUILL" ] || { echo "build Quillon first (tools/run.sh --version)" >&2; exit 1; }
n=$(ls "$C"/*.jpg | wc -l)

run_quill() { for f in "$W"/*.jpg; do "$QUILL" -r -s "$f"; done; }
run_jpegtran() { for f in "$W"/*.jpg; do jpegtran -copy all -rotate 90 -trim -outfile "$f" "$f"; done; }

q=() j=()
for ((i = 0; i < RUNS; i++)); do
  restore "$C" "$W"; t=$(now_ns); run_quill; q+=($(( $(now_ns) - t )))
  restore "$C" "$W"; t=$(now_ns); run_jpegtran; j+=($(( $(now_ns) - t )))
done
mq=$(median "${q[@]}") mj=$(median "${j[@]}")
printf 'quill -r -s     %7.1f ms per photo (median of %d runs over %d photos)\n' "$(ratio "$mq" $((n * 1000000)))" "$RUNS" "$n"
printf 'jpegtran rot90  %7.1f ms per photo\n' "$(ratio "$mj" $((n * 1000000)))"
echo "ratio quill / jpegtran: $(ratio "$mq" "$mj")   (goal <= 1.10)"
rm -rf "$W"
