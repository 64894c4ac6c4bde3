#!/usr/bin/env bash
# window_load.sh [BUILD_DIR] [RUNS]
#
# A folder load of the main window, as the person starts it ("quill
# -openlastfolder", the folder stored as the last one, a 1280 x 900 window,
# 5 per row, high quality) on Qt's offscreen platform, side by side with
# vipsthumbnail over the same photos in the same run:
#
#   cold   a new process, no thumbnail cache
#   warm   a new process, the cache filled by the cold run before it
#   small  the same, cold, over a quarter of the files: the memory that the
#          number of files adds
#
# The window's quill.load lines give the first screen, the full load and
# the longest stall of the user-interface thread; /proc/PID/status (VmHWM)
# gives the peak memory once the load has ended.
#
# The folder: FILES (default 2000) copies of the 60-photo corpus that
# ../shared/bench/make_corpus.sh makes (12 MP camera-like photos), kept in
# $BENCH_WORK. SMALL (default FILES / 4) of them for the memory comparison.
#
# Goals: cold full load <= 0.6 x vipsthumbnail -s 256 on two processes;
# first screen <= 0.05 x the cold full load; warm full load <= 0.05 x cold;
# peak memory < 300 MB; FILES against SMALL files < 60 MB apart; longest
# stall < 50 ms. Run it alone on the machine: every figure is a time.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/common.sh"
BUILD=${1:-$HERE/../build}
RUNS=${2:-3}
FILES=${FILES:-2000}
SMALL=${SMALL:-$((FILES / 4))}
QUILL=$BUILD/quill
[[ -x $QUILL ]] || { echo "no program at $QUILL (tools/run.sh --version builds it)" >&2; exit 1; }
need_packages libvips-tools

CORPUS=$BENCH_WORK/corpus
make_corpus "$CORPUS" 60
# Copies, not links: every file is read as a file of its own.
FOLDER=$BENCH_WORK/window-$FILES
if [[ $(ls "$FOLDER" 2>/dev/null | wc -l) != "$FILES" ]]; then
  rm -rf "$FOLDER"
  mkdir -p "$FOLDER"
  mapfile -t sources < <(ls "$CORPUS"/*.jpg)
  for ((i = 0; i < FILES; i++)); do
    cp --reflink=auto -p "${sources[i % ${#sources[@]}]}" "$(printf '%s/photo%05d.jpg' "$FOLDER" "$i")"
  done
fi
SMALL_FOLDER=$BENCH_WORK/window-$FILES-first-$SMALL
if [[ $(ls "$SMALL_FOLDER" 2>/dev/null | wc -l) != "$SMALL" ]]; then
  rm -rf "$SMALL_FOLDER"
  mkdir -p "$SMALL_FOLDER"
  # An array, not "ls | head": head's early exit would end ls with SIGPIPE.
  mapfile -t photos < <(ls "$FOLDER"/*.jpg)
  ln "${photos[@]:0:SMALL}" "$SMALL_FOLDER/"
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quill-window-load.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
echo "folder: $FOLDER ($FILES files, $(du -sh "$FOLDER" | cut -f1)), $(nproc) cores, $RUNS runs"

# One load of FOLDER with the cache in CACHE (made when missing); prints
# "first_ms load_ms from_cache stall_ms peak_mb".
load_once() {
  local folder=$1 cache=$2
  local run=$WORK/run
  rm -rf "$run"
  mkdir -p "$run/config/Harnwick" "$run/runtime" "$run/home" "$cache"
  chmod 700 "$run/runtime"
  printf '[Main]\nLastFolder=%s\nHighQuality=1\nThumbsInRow=5\nWinWidth=1280\nWinHeight=900\nWinTop=0\nWinLeft=0\n' \
    "$folder" >"$run/config/Harnwick/Quillon.conf"
  HOME=$run/home XDG_CONFIG_HOME=$run/config XDG_CACHE_HOME=$cache XDG_RUNTIME_DIR=$run/runtime TMPDIR=$run \
    QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="quill.load.debug=true" \
    "$QUILL" -openlastfolder 2>"$run/log" &
  local pid=$! waited=0
  until grep -q "longest user-interface stall" "$run/log" 2>/dev/null; do
    sleep 0.05
    waited=$((waited + 1))
    if ((waited > 12000)) || ! kill -0 "$pid" 2>/dev/null; then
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
  local first loaded stall
  first=$(sed -n 's/.*first screen in \([0-9]*\) ms.*/\1/p' "$run/log")
  loaded=$(sed -n 's/.*loaded \([0-9]*\) of \([0-9]*\) files in \([0-9]*\) ms (\([0-9]*\) from cache).*/\1 \2 \3 \4/p' \
    "$run/log")
  stall=$(sed -n 's/.*longest user-interface stall during the load: \([0-9]*\) ms.*/\1/p' "$run/log")
  local made listed ms cached
  read -r made listed ms cached <<<"$loaded"
  ((made == listed)) || echo "warning: $made of $listed files shown" >&2
  echo "$first $ms $cached $stall $((peak_kb / 1024))"
}

vips_once() {
  local out=$WORK/vips
  rm -rf "$out"
  mkdir -p "$out"
  local start
  start=$(now_ns)
  printf '%s\0' "$FOLDER"/*.jpg | VIPS_CONCURRENCY=1 xargs -0 -P2 -n 50 vipsthumbnail -s 256 -o "$out/%s.jpg"
  echo $((($(now_ns) - start) / 1000000))
}

max() { printf '%s\n' "$@" | sort -n | tail -1; }
ratio3() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }

# Every photo in the page cache, for both programs alike.
cat "$FOLDER"/*.jpg >/dev/null

declare -a COLD FIRST WARM WARM_FIRST VIPS STALL MB SMALL_MB
for ((i = 1; i <= RUNS; i++)); do
  cache=$WORK/cache-$i
  read -r first ms cached stall mb < <(load_once "$FOLDER" "$cache")
  COLD+=("$ms"); FIRST+=("$first"); STALL+=("$stall"); MB+=("$mb")
  echo "run $i cold:  full load $ms ms, first screen $first ms, $cached from cache, longest stall $stall ms, peak $mb MB"
  read -r first ms cached stall mb < <(load_once "$FOLDER" "$cache")
  WARM+=("$ms"); WARM_FIRST+=("$first"); STALL+=("$stall"); MB+=("$mb")
  echo "run $i warm:  full load $ms ms, first screen $first ms, $cached from cache, longest stall $stall ms, peak $mb MB"
  rm -rf "$cache"
  read -r first ms cached stall mb < <(load_once "$SMALL_FOLDER" "$WORK/cache-small")
  SMALL_MB+=("$mb")
  echo "run $i small: $SMALL files cold, full load $ms ms, peak $mb MB"
  rm -rf "$WORK/cache-small"
  ms=$(vips_once); VIPS+=("$ms")
  echo "run $i vipsthumbnail -s 256, 2 processes: $ms ms"
done

cold=$(median "${COLD[@]}")
first=$(median "${FIRST[@]}")
warm=$(median "${WARM[@]}")
vips=$(median "${VIPS[@]}")
peak=$(max "${MB[@]}")
small_peak=$(max "${SMALL_MB[@]}")
stall=$(max "${STALL[@]}")
echo
echo "medians over $RUNS runs, $FILES files (maxima for memory and stalls):"
printf 'cold full load     %7d ms  %5.1f ms/file  %s x vipsthumbnail (goal <= 0.6)\n' "$cold" \
  "$(awk -v a="$cold" -v n="$FILES" 'BEGIN {print a / n}')" "$(ratio "$cold" "$vips")"
printf 'first screen       %7d ms  %s x the cold full load (goal <= 0.05)\n' "$first" "$(ratio3 "$first" "$cold")"
printf 'warm full load     %7d ms  %s x the cold full load (goal <= 0.05)\n' "$warm" "$(ratio3 "$warm" "$cold")"
printf 'warm first screen  %7d ms\n' "$(median "${WARM_FIRST[@]}")"
printf 'vipsthumbnail      %7d ms  %5.1f ms/file\n' "$vips" "$(awk -v a="$vips" -v n="$FILES" 'BEGIN {print a / n}')"
echo "peak memory: $peak MB with $FILES files (goal < 300), $small_peak MB with $SMALL files:" \
  "$((peak - small_peak)) MB apart (goal < 60)"
echo "longest stall: $stall ms (goal < 50)"
