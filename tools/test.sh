#!/usr/bin/env bash
# Builds Quillon with its tests in build-tests/ and runs every test.
# QUILL_SANITIZE=address,undefined or QUILL_SANITIZE=thread builds with a
# sanitizer (in build-<sanitizer>/).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh test
sanitize="${QUILL_SANITIZE:-}"
build=build-tests
[ -n "$sanitize" ] && build="build-${sanitize//,/-}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILL_BUILD_TESTS=ON \
      -DQUILL_SANITIZE="$sanitize" >/dev/null
cmake --build "$build" -j"$(nproc)"
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp ${LSAN_OPTIONS:-}"
export QT_QPA_PLATFORM=offscreen
cd "$build" && ctest --output-on-failure -j"$(nproc)"
