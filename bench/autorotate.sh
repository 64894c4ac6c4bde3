#!/usr/bin/env bash
# Folder auto-rotation and orientation scan, side by side in one run:
#  1. `quill -autosub -s DIR` against `exiftran -ai` and `jhead -autorot` over
#     the 60-photo corpus (fresh copies before each run);
#  2. the scan alone: `quill -autosub -s` over 5000 small photos that need no
#     turn, against `jhead -autorot` and `exiv2 -g Exif.Image.Orientation -Pv`.
#   bench/autorotate.sh [RUNS]       (build first: tools/run.sh --version)
set -euo pipefail
source "$(dirname "$0")/common.sh"
RUNS=${1:-5}
C=$BENCH_WORK/corpus W=$BENCH_WORK/work S=$BENCH_WORK/small5000
need_packages exiftran jhead exiv2
make_corpus "$C" 60
[ -x "$QUILL" ] || { echo "build Quillon first (tools/run.sh --version)" >&2; exit 1; }

if [ "$(ls "$S" 2>/dev/null | wc -l)" != 5000 ]; then
  make_corpus "$BENCH_WORK/small20" 20 small
  rm -rf "$S"; mkdir -p "$S"
  # Photos that need no turn: every orientation set to normal.
  exiftool -q -n -Orientation=1 -overwrite_original "$BENCH_WORK/small20"/*.jpg 2>/dev/null || true
  for ((i = 0; i < 5000; i++)); do
    cp -p "$BENCH_WORK/small20/img$(printf %04d $((i % 20))).jpg" "$S/s$(printf %05d "$i").jpg"
  done
fi

time_in_place() {  # label command...; restores the corpus before each run
  local label=$1; shift
  local times=()
  for ((i = 0; i < RUNS; i++)); do
    restore "$C" "$W"
    local t; t=$(now_ns); "$@" >/dev/null 2>&1 || true; times+=($(( $(now_ns) - t )))
  done
  median "${times[@]}"
}

time_scan() {
  local times=()
  for ((i = 0; i < RUNS; i++)); do
    local t; t=$(now_ns); "$@" >/dev/null 2>&1 || true; times+=($(( $(now_ns) - t )))
  done
  median "${times[@]}"
}

quill_auto() { "$QUILL" -autosub -s "$W"; }
exiftran_auto() { exiftran -ai "$W"/*.jpg; }
jhead_auto() { jhead -autorot "$W"/*.jpg; }

tq=$(time_in_place quill quill_auto)
te=$(time_in_place exiftran exiftran_auto)
tj=$(time_in_place jhead jhead_auto)
echo "Auto-rotation of 60 photos (median of $RUNS):"
printf '  quill -autosub -s  %6.2f s\n  exiftran -ai       %6.2f s\n  jhead -autorot     %6.2f s\n' \
  "$(ratio "$tq" 1e9)" "$(ratio "$te" 1e9)" "$(ratio "$tj" 1e9)"
echo "  ratio quill / exiftran: $(ratio "$tq" "$te")  (goal <= 0.59);  quill / jhead: $(ratio "$tq" "$tj")"

sq=$(time_scan "$QUILL" -autosub -s "$S")
sj=$(time_scan bash -c "jhead -autorot '$S'/*.jpg")
sx=$(time_scan bash -c "exiv2 -q -g Exif.Image.Orientation -Pv '$S'/*.jpg")
echo "Orientation scan of 5000 small photos that need no turn (median of $RUNS):"
printf '  quill -autosub -s  %6.3f s\n  jhead -autorot     %6.3f s\n  exiv2 -g ... -Pv   %6.3f s\n' \
  "$(ratio "$sq" 1e9)" "$(ratio "$sj" 1e9)" "$(ratio "$sx" 1e9)"
echo "  ratio quill / jhead: $(ratio "$sq" "$sj")  (goal <= 1.0);  quill / exiv2: $(ratio "$sq" "$sx")"
rm -rf "$W"
