#!/usr/bin/env bash
# Builds the EXIF fuzz target with clang and runs it for SECONDS (default 600)
# on seeds from the shared test photos (their first 64 KiB: the headers).
set -euo pipefail
cd "$(dirname "$0")/../.."
SECONDS_TO_RUN=${1:-600}
B=build-fuzz
CC=clang CXX=clang++ cmake -S . -B $B -DQUILL_BUILD_FUZZERS=ON -DQUILL_BUILD_TESTS=OFF >/dev/null
cmake --build $B --target fuzz_exif -j"$(nproc)"
seeds=$B/fuzz-seeds corpus=$B/fuzz-corpus
mkdir -p "$seeds" "$corpus"
for f in ../shared/testdata/camera/*.jpg ../shared/testdata/orientation/*.jpg; do
  head -c 65536 "$f" > "$seeds/$(basename "$f")"
done
"$B/fuzz_exif" -max_total_time="$SECONDS_TO_RUN" -max_len=70000 -timeout=5 \
  -rss_limit_mb=1024 "$corpus" "$seeds"
