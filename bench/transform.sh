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

# jpegtran writes a progressive photo back as baseline; Quillon keeps it
# progressive, which costs more. The "same work" peer adds -progressive for
# those photos.
progressive=$(exiftool -q -if '$EncodingProcess =~ /Progressive/' -p '$FileName' "$C"/*.jpg 2>/dev/null || true)
is_progressive() { grep -qxF "$(basename "$1")" <<<"$progressive"; }

run_quill() { for f in "$W"/*.jpg; do "$QUILL" -r -s "$f"; done; }
run_jpegtran() { for f in "$W"/*.jpg; do jpegtran -copy all -rotate 90 -trim -outfile "$f" "$f"; done; }
run_jpegtran_same() {
  for f in "$W"/*.jpg; do
    if is_progressive "$f"; then p=-progressive; else p=; fi
    jpegtran -copy all -rotate 90 -trim $p -outfile "$f" "$f"
  done
}

q=() j=() s=()
for ((i = 0; i < RUNS; i++)); do
  restore "$C" "$W"; t=$(now_ns); run_quill; q+=($(( $(now_ns) - t )))
  restore "$C" "$W"; t=$(now_ns); run_jpegtran; j+=($(( $(now_ns) - t )))
  restore "$C" "$W"; t=$(now_ns); run_jpegtran_same; s+=($(( $(now_ns) - t )))
done
mq=$(median "${q[@]}") mj=$(median "${j[@]}") ms=$(median "${s[@]}")
per() { ratio "$1" $((n * 1000000)); }
printf 'quill -r -s                 %7.1f ms per photo (median of %d runs over %d photos)\n' "$(per "$mq")" "$RUNS" "$n"
printf 'jpegtran rot90 -trim        %7.1f ms per photo\n' "$(per "$mj")"
printf 'the same, -progressive kept %7.1f ms per photo (%d progressive photos)\n' "$(per "$ms")" "$(grep -c . <<<"$progressive")"
echo "ratio quill / jpegtran: $(ratio "$mq" "$mj")   (goal <= 1.10)"
echo "ratio quill / jpegtran doing the same work: $(ratio "$mq" "$ms")"
rm -rf "$W"
