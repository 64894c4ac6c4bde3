#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS (default 600):
#   tests/fuzz/run.sh [SECONDS] [TARGET...]
#   (targets: fuzz_exif fuzz_exif_rebuild fuzz_recovery_file fuzz_coefficients fuzz_xmp)
# Seeds are the first 64 KiB (the headers) of the test photos in tests/data
# and, when present, of the shared ones in ../shared/testdata, plus the
# synthetic files in tests/fuzz/seeds (a photo with an MPF image behind it,
# a thumbnail in an EXIF segment too full to move it, recovery files of both
# versions proven with the recovery fuzzer's key, one with an AFCP trailer,
# small arithmetic-coded and unusually sampled ones, XMP sidecars).
set -euo pipefail
cd "$(dirname "$0")/../.."
SECONDS_TO_RUN=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_exif fuzz_exif_rebuild fuzz_recovery_file fuzz_coefficients fuzz_xmp)
B=build-fuzz
CC=clang CXX=clang++ cmake -S . -B $B -DQUILL_BUILD_FUZZERS=ON -DQUILL_BUILD_TESTS=OFF >/dev/null
cmake --build $B --target "${targets[@]}" -j2
seeds=$B/fuzz-seeds
mkdir -p "$seeds"
for f in tests/data/*.jpg ../shared/testdata/camera/*.jpg ../shared/testdata/orientation/*.jpg; do
  if [ -f "$f" ]; then head -c 65536 "$f" > "$seeds/$(basename "$f")"; fi
done
cp tests/fuzz/seeds/* "$seeds/"
for target in "${targets[@]}"; do
  corpus=$B/corpus-$target
  mkdir -p "$corpus"
  "$B/$target" -max_total_time="$SECONDS_TO_RUN" -max_len=70000 -timeout=5 \
    -rss_limit_mb=1024 -artifact_prefix="$B/$target-" "$corpus" "$seeds"
done
