#!/bin/sh
# End to end with Nemo, the file manager, under a real X server (Xvfb): the
# photos it shows turn on its screen after Quillon turned them. Exits 77
# (skipped) where Nemo, xdotool, dbus-run-session or xvfb-run is missing.
#   e2e_nemo.sh TEST_BINARY BUILD_DIR
set -eu
test_binary=$1
build_dir=$2

for program in nemo xdotool dbus-run-session xvfb-run; do
    if ! command -v "$program" >/dev/null 2>&1; then
        echo "$program is missing: skipped (apt-get install nemo xdotool dbus xvfb)"
        exit 77
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quill-e2e-nemo-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Nemo runs Quillon's actions from the folder of the build.
PATH=$build_dir:$PATH QUILL_E2E_DIR=$work QT_QPA_PLATFORM=xcb GDK_BACKEND=x11 \
    xvfb-run -a -s "-screen 0 1280x900x24" \
    "$test_binary" --gtest_brief=1
