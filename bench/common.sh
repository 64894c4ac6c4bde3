# Shared by the benchmark scripts: corpus making, timing, ratios.
# The corpus is a derived work of photographs: it stays in scratch space.

BENCH_WORK=${BENCH_WORK:-$HOME/tmp/quill-bench}
SHARED_BENCH=${SHARED_BENCH:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../../shared/bench" && pwd)}
QUILL=${QUILL:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/quill}

need_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# make_corpus DIR N [profile]
make_corpus() {
  need_packages lomiri-wallpapers-16.04 libvips-tools libjpeg-turbo-progs libimage-exiftool-perl
  if [ "$(ls "$1"/*.jpg 2>/dev/null | wc -l)" != "$2" ]; then
    rm -rf "$1"
    "$SHARED_BENCH/make_corpus.sh" "$1" "$2" "${3:-full}" >/dev/null
  fi
}

# restore SRC DST: a fresh copy of the corpus, not timed
restore() { rm -rf "$2"; cp -a "$1" "$2"; sync; }

now_ns() { date +%s%N; }

# bench_driver TARGET BUILD_DIR: builds the Release driver TARGET of bench/
# in BUILD_DIR and prints its path.
bench_driver() {
  local target=$1 build=$2 src candidate
  src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILL_BUILD_TESTS=OFF \
        -DQUILL_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j2 --target "$target" >/dev/null ||
    { echo "could not build $target" >&2; return 1; }
  for candidate in "$build/$target" "$build/bench/$target"; do
    if [[ -x $candidate ]]; then echo "$candidate"; return 0; fi
  done
  echo "no $target in $build" >&2
  return 1
}

# median of the arguments
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
