#!/bin/sh
# End to end under a real X server (Xvfb): the viewer opens from the grid
# with Space, moves, turns a photo through the window's transform batch and
# gives the activation and the focus back to the grid on Escape. Exits 77
# (skipped) without xvfb-run.
#   e2e_viewer.sh TEST_BINARY
set -eu
test_binary=$1

if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "xvfb-run is missing: skipped"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quill-e2e-XXXXXX")
trap 'rm -rf "$work"' EXIT
QUILL_E2E_DIR=$work QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1600x1200x24" \
    "$test_binary" --gtest_filter="EndToEnd*" --gtest_brief=1
