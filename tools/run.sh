#!/usr/bin/env bash
# Builds Quillon in build/ and runs it with the arguments given.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILL_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target quill quill_lang
exec build/quill "$@"
