#!/usr/bin/env bash
# viewer.sh [WORKDIR]
#
# How fast the viewer shows a 12-megapixel photo, against a bare TurboJPEG
# decode of it at the screen's size (the smallest DCT scale covering the
# photo fitted to the screen), photo by photo over the 12 MP corpus
# ($BENCH_WORK/corpus, made by ../shared/bench/make_corpus.sh when missing).
# The viewer is opened cold on each photo in a SCREEN-sized window
# (default 1920x1080) on Qt's offscreen platform and timed until its picture
# is painted. Prints both medians, their ratio (goal: at most 2) and the
# longest stall of the window thread (goal: at most 50 ms). Then walks
# through the folder with the Right key, each key as soon as the picture
# before is on screen; the viewer's own watch gives the longest stall of the
# walk (goal: below 16 ms, a frame).
#
# WORKDIR (default /tmp/quill-bench-viewer) keeps the Release build of the
# driver; QUILL_BENCH_VIEWER=/path/to/quill_bench_viewer uses one built
# elsewhere; LIMIT=N takes only the first N photos. Run it alone on the machine: every figure is a time.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SRC=$(dirname "$HERE")
. "$HERE/common.sh"
WORK=${1:-/tmp/quill-bench-viewer}
SCREEN=${SCREEN:-1920x1080}
CORPUS=$BENCH_WORK/corpus
BUILD=$WORK/build
mkdir -p "$WORK"

shopt -s nullglob
files=("$CORPUS"/*.jpg)
if ((${#files[@]} == 0)); then
  make_corpus "$CORPUS" 60
  files=("$CORPUS"/*.jpg)
fi
# LIMIT=N times the first N photos only (a quick check that it works).
files=("${files[@]:0:${LIMIT:-${#files[@]}}}")
cat "${files[@]}" >/dev/null   # into the page cache: measure decoding, not the disk

BIN=${QUILL_BENCH_VIEWER:-}
if [[ -z $BIN ]]; then
  BIN=$(bench_driver quill_bench_viewer "$BUILD")
fi

# A home of its own: the thumbnail cache and the settings stay out of the real one.
home=$(mktemp -d "${TMPDIR:-/tmp}/quill-bench-home-XXXXXX")
trap 'rm -rf "$home"' EXIT
HOME=$home XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache XDG_DATA_HOME=$home/data \
  QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="quill.viewer.debug=true" "$BIN" "$SCREEN" "${files[@]}"
