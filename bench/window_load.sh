#!/usr/bin/env bash
# window_load.sh [BUILD_DIR] [RUNS]
#
# Times a folder load of the main window, headless, against vipsthumbnail
# over the same photos in the same sitting. The program is started as the
# person would start it ("quill -openlastfolder" with the folder stored as
# its last one) on Qt's offscreen platform; its debug line at the end of the
# load's completion step gives the time and the longest stall of the
# user-interface thread, /proc gives its peak memory.
#
# The corpus: $CORPUS when set (a folder of JPEG files), else the shared
# benchmark corpus made by ../shared/bench/make_corpus.sh (60 camera-like
# 12-megapixel photos; takes a few minutes, kept in $CORPUS_CACHE).
#
# Prints one line per run and quality, then the medians and the ratios to
# vipsthumbnail (goals: high quality <= 0.8 x, low quality <= 0.2 x, peak
# memory < 250 MB, longest stall < 100 ms).
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-$HERE/../build}
RUNS=${2:-5}
QUILL=$BUILD/quill
[[ -x $QUILL ]] || { echo "no program at $QUILL (give the build folder)" >&2; exit 1; }
command -v vipsthumbnail >/dev/null || { echo "missing tool: vipsthumbnail" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quill-window-load.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

if [[ -z ${CORPUS:-} ]]; then
  CORPUS=${CORPUS_CACHE:-${TMPDIR:-/tmp}/quill-bench-corpus}
  if [[ ! -d $CORPUS ]] || (($(ls "$CORPUS"/*.jpg 2>/dev/null | wc -l) < 60)); then
    "$HERE/../../shared/bench/make_corpus.sh" "$CORPUS" 60
  fi
fi
FILES=$(ls "$CORPUS"/*.jpg | wc -l)
echo "corpus: $CORPUS ($FILES files), $(nproc) cores"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# One load; prints "load_ms stall_ms peak_mb".
load_once() {
  local quality=$1
  local run=$WORK/run-$quality
  rm -rf "$run"
  mkdir -p "$run/config/Harnwick" "$run/runtime" "$run/home"
  chmod 700 "$run/runtime"
  printf '[Main]\nLastFolder=%s\nHighQuality=%s\nThumbsInRow=5\n' "$CORPUS" "$quality" \
    >"$run/config/Harnwick/Quillon.conf"
  HOME=$run/home XDG_CONFIG_HOME=$run/config XDG_RUNTIME_DIR=$run/runtime TMPDIR=$run \
    QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="quill.load.debug=true" \
    "$QUILL" -openlastfolder 2>"$run/log" &
  local pid=$! waited=0
  until grep -q "longest user-interface stall" "$run/log" 2>/dev/null; do
    sleep 0.05
    waited=$((waited + 1))
    if ((waited > 6000)) || ! kill -0 "$pid" 2>/dev/null; then
      echo "the load did not finish:" >&2
      cat "$run/log" >&2
      kill "$pid" 2>/dev/null || true
      return 1
    fi
  done
  local peak_kb
  peak_kb=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  local loaded stall
  loaded=$(sed -n 's/.*loaded \([0-9]*\) of \([0-9]*\) files in \([0-9]*\) ms.*/\1 \2 \3/p' "$run/log")
  stall=$(sed -n 's/.*longest user-interface stall during the load: \([0-9]*\) ms.*/\1/p' "$run/log")
  read -r made listed ms <<<"$loaded"
  ((made == listed)) || echo "warning: $made of $listed thumbnails made" >&2
  echo "$ms $stall $((peak_kb / 1024))"
}

vips_once() {
  local out=$WORK/vips
  rm -rf "$out"
  mkdir -p "$out"
  local start
  start=$(now_ms)
  printf '%s\0' "$CORPUS"/*.jpg | VIPS_CONCURRENCY=1 xargs -0 -P2 -n 10 vipsthumbnail -s 100 -o "$out/%s.jpg"
  echo $(($(now_ms) - start))
}

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

declare -a HIGH LOW VIPS HIGH_STALL LOW_STALL HIGH_MB LOW_MB
load_once 1 >/dev/null  # warm the page cache
for ((i = 1; i <= RUNS; i++)); do
  read -r ms stall mb < <(load_once 1); HIGH+=("$ms"); HIGH_STALL+=("$stall"); HIGH_MB+=("$mb")
  echo "run $i high quality: $ms ms, longest stall $stall ms, peak $mb MB"
  read -r ms stall mb < <(load_once 0); LOW+=("$ms"); LOW_STALL+=("$stall"); LOW_MB+=("$mb")
  echo "run $i low quality:  $ms ms, longest stall $stall ms, peak $mb MB"
  ms=$(vips_once); VIPS+=("$ms")
  echo "run $i vipsthumbnail -s 100, 2 processes: $ms ms"
done

high=$(printf '%s\n' "${HIGH[@]}" | median)
low=$(printf '%s\n' "${LOW[@]}" | median)
vips=$(printf '%s\n' "${VIPS[@]}" | median)
max() { sort -n | tail -1; }
echo
echo "medians over $RUNS runs, $FILES files:"
printf 'high quality   %6d ms  %5.1f ms/file  %.2f x vipsthumbnail (goal <= 0.8)\n' "$high" \
  "$(echo "$high / $FILES" | bc -l)" "$(echo "$high / $vips" | bc -l)"
printf 'low quality    %6d ms  %5.1f ms/file  %.2f x vipsthumbnail (goal <= 0.2)\n' "$low" \
  "$(echo "$low / $FILES" | bc -l)" "$(echo "$low / $vips" | bc -l)"
printf 'vipsthumbnail  %6d ms  %5.1f ms/file\n' "$vips" "$(echo "$vips / $FILES" | bc -l)"
echo "peak memory: high $(printf '%s\n' "${HIGH_MB[@]}" | max) MB, low $(printf '%s\n' "${LOW_MB[@]}" | max) MB (goal < 250)"
echo "longest stall: high $(printf '%s\n' "${HIGH_STALL[@]}" | max) ms, low $(printf '%s\n' "${LOW_STALL[@]}" | max) ms (goal < 100)"
