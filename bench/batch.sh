#!/usr/bin/env bash
# batch.sh [WORKDIR] [RUNS]
#
# A transform batch in the main window (Qt's offscreen platform): FILES
# (default 300) copies of the 12 MP corpus ($BENCH_WORK/corpus, made by
# ../shared/bench/make_corpus.sh when missing) in a fresh folder, every photo
# chosen, Rotate Right. Prints, per run, the batch's time and the longest
# stall of the window thread during it (goal: below 16 ms, a frame), and
# their spread over RUNS runs (default 5).
#
# WORKDIR (default /tmp/quill-bench-batch) keeps the Release build of the
# driver; QUILL_BENCH_BATCH=/path/to/quill_bench_batch uses one built
# elsewhere. Run it alone on the machine: every figure is a time.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$HERE/common.sh"
WORK=${1:-/tmp/quill-bench-batch}
RUNS=${2:-5}
FILES=${FILES:-300}
CORPUS=$BENCH_WORK/corpus
mkdir -p "$WORK"
make_corpus "$CORPUS" 60
mapfile -t sources < <(ls "$CORPUS"/*.jpg)

BIN=${QUILL_BENCH_BATCH:-}
[[ -n $BIN ]] || BIN=$(bench_driver quill_bench_batch "$WORK/build")

home=$(mktemp -d "${TMPDIR:-/tmp}/quill-bench-home-XXXXXX")
trap 'rm -rf "$home"' EXIT
declare -a TIMES STALLS
for ((run = 1; run <= RUNS; run++)); do
  folder=$home/photos
  rm -rf "$folder" "$home/cache"
  mkdir -p "$folder"
  for ((i = 0; i < FILES; i++)); do
    cp "${sources[i % ${#sources[@]}]}" "$(printf '%s/photo%05d.jpg' "$folder" "$i")"
  done
  sync
  log=$(HOME=$home XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache XDG_DATA_HOME=$home/data \
    QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="quill.transform.debug=true" "$BIN" "$folder" 2>&1)
  ms=$(sed -n 's/.*transformed [0-9]* of [0-9]* files in \([0-9]*\) ms.*/\1/p' <<<"$log")
  stall=$(sed -n 's/.*longest user-interface stall during the batch: \([0-9]*\) ms.*/\1/p' <<<"$log")
  [[ -n $ms && -n $stall ]] || { echo "run $run: no figures:" >&2; echo "$log" >&2; exit 1; }
  TIMES+=("$ms"); STALLS+=("$stall")
  echo "run $run: $FILES photos turned in $ms ms, longest stall $stall ms"
done
echo "batch time: median $(median "${TIMES[@]}") ms, runs ${TIMES[*]}"
echo "longest stall: ${STALLS[*]} ms (goal: each below 16)"
