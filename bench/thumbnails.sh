#!/usr/bin/env bash
# thumbnails.sh [WORKDIR]
#
# Times the thumbnail builder on a corpus of 60 camera-like 12-megapixel
# photos, 100-pixel thumbnails, side by side:
#   quill high   all thumbnails in high quality on a pool of 2 threads
#   quill low    the same in low quality (embedded EXIF thumbnails where they fit)
#   vips         vipsthumbnail -s 100 over the same files, 2 processes (xargs -P2)
#                of one thread each (VIPS_CONCURRENCY=1)
# Each is run RUNS times (default 3), rounds interleaved, with the files in
# the page cache; medians count. Wall time is the goal's measure; CPU time
# (user + system, all processes) is shown beside it because it is steadier
# on a busy machine. Peak memory is the largest resident set of one process
# (/usr/bin/time -v).
#
# WORKDIR (default /tmp/quill-bench-thumbs) keeps the corpus between runs and
# the Release build of the driver. QUILL_BENCH_THUMBS=/path/to/quill_bench_thumbs
# uses a driver built elsewhere. Installs the packages it needs when missing
# (Debian: needs root).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SRC=$(dirname "$HERE")
WORK=${1:-/tmp/quill-bench-thumbs}
N=60
SIZE=100
THREADS=2
RUNS=${RUNS:-3}
CORPUS=$WORK/corpus
BUILD=$WORK/build
mkdir -p "$WORK"

# --- tools ---------------------------------------------------------------
packages=()
[[ -r /usr/share/backgrounds/Dragonfly_by_Bolly.jpg ]] || packages+=(lomiri-wallpapers-16.04)
command -v vipsthumbnail >/dev/null || packages+=(libvips-tools)
command -v cjpeg >/dev/null || packages+=(libjpeg-turbo-progs)
command -v exiftool >/dev/null || packages+=(libimage-exiftool-perl)
[[ -x /usr/bin/time ]] || packages+=(time)
if ((${#packages[@]})); then
  echo "installing: ${packages[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
fi

# --- corpus --------------------------------------------------------------
shopt -s nullglob
files=("$CORPUS"/*.jpg)
if ((${#files[@]} != N)); then
  rm -rf "$CORPUS"
  echo "making the corpus in $CORPUS (a few minutes)..." >&2
  /work/shared/bench/make_corpus.sh "$CORPUS" "$N" >&2
  files=("$CORPUS"/*.jpg)
fi
cat "${files[@]}" >/dev/null   # into the page cache: measure decoding, not the disk

# --- driver --------------------------------------------------------------
BIN=${QUILL_BENCH_THUMBS:-}
if [[ -z $BIN ]]; then
  BIN=$(bench_driver quill_bench_thumbs "$BUILD")
fi

# --- measuring -----------------------------------------------------------
VIPS_OUT=$WORK/vips-out
run_vips() {
  rm -rf "$VIPS_OUT" && mkdir -p "$VIPS_OUT"
  printf '%s\0' "${files[@]}" |
    VIPS_CONCURRENCY=1 xargs -0 -P2 -n $(((N + 1) / 2)) vipsthumbnail -s "$SIZE" -o "$VIPS_OUT/%s.jpg"
  local made=("$VIPS_OUT"/*.jpg)
  ((${#made[@]} == N)) || { echo "vipsthumbnail made ${#made[@]} of $N thumbnails" >&2; return 1; }
}

declare -A WALLS CPUS PEAK
# measure NAME COMMAND...: appends the wall and the CPU (user + system) time
# in seconds, keeps the largest peak in KiB.
measure() {
  local name=$1; shift
  local log=$WORK/time-$name.log start end
  start=$(date +%s%N)
  /usr/bin/time -v -o "$log" "$@" >"$WORK/out-$name.log" 2>&1 ||
    { echo "$name failed:" >&2; cat "$WORK/out-$name.log" >&2; exit 1; }
  end=$(date +%s%N)
  WALLS[$name]+="$(awk -v d=$((end - start)) 'BEGIN{printf "%.3f", d / 1e9}') "
  CPUS[$name]+="$(awk -F': ' '/User time|System time/{t += $2} END{printf "%.3f", t}' "$log") "
  local kb
  kb=$(awk -F': ' '/Maximum resident set size/{print $2}' "$log")
  ((kb > ${PEAK[$name]:-0})) && PEAK[$name]=$kb
  return 0
}

export -f run_vips
export VIPS_OUT SIZE N
for ((round = 1; round <= RUNS; round++)); do
  echo "round $round of $RUNS..." >&2
  measure high "$BIN" high "$THREADS" "$SIZE" "${files[@]}"
  measure low "$BIN" low "$THREADS" "$SIZE" "${files[@]}"
  measure vips bash -c 'files=("$@"); run_vips' _ "${files[@]}"
done

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
high=$(median "${WALLS[high]}"); low=$(median "${WALLS[low]}"); vips=$(median "${WALLS[vips]}")
highCpu=$(median "${CPUS[high]}"); lowCpu=$(median "${CPUS[low]}"); vipsCpu=$(median "${CPUS[vips]}")

echo
echo "$N photos ($(du -sh "$CORPUS" | cut -f1)), ${SIZE}-pixel thumbnails, median of $RUNS runs"
grep -h "quality" "$WORK/out-high.log" "$WORK/out-low.log" | sed 's/^/  driver: /'
printf '%-14s %8s %8s %8s %11s %11s %8s\n' "" "wall s" "cpu s" "peak MB" "x vips wall" "x vips cpu" "goal"
row() {
  awk -v n="$1" -v t="$2" -v c="$3" -v kb="$4" -v v="$vips" -v vc="$vipsCpu" -v goal="$5" \
      'BEGIN{printf "%-14s %8.3f %8.3f %8.1f %11.3f %11.3f %8s\n", n, t, c, kb / 1024, t / v, c / vc, goal}'
}
row "quill high" "$high" "$highCpu" "${PEAK[high]}" "<= 0.80"
row "quill low" "$low" "$lowCpu" "${PEAK[low]}" "<= 0.20"
row "vipsthumbnail" "$vips" "$vipsCpu" "${PEAK[vips]}" ""
echo "(goal for the peak: < 250 MB per process; load average now: $(cut -d' ' -f1-3 /proc/loadavg))"
