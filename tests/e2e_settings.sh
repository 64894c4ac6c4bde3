#!/bin/sh
# End to end under a real X server (Xvfb): one process opens the main
# window, changes options and the language through its menus and dialogs
# and closes it; a second process opens it anew and checks that everything
# is as left. Exits 77 (skipped) without xvfb-run.
#   e2e_settings.sh TEST_BINARY SOURCE_DIR
set -eu
test_binary=$1
source_dir=$2

if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "xvfb-run is missing: skipped"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quill-e2e-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/lang" "$work/photos"
cp "$source_dir"/lang/*.lng "$work/lang/"

run_phase() {
    QUILL_E2E_DIR=$work QUILL_E2E_PHASE=$1 QT_QPA_PLATFORM=xcb \
        xvfb-run -a -s "-screen 0 1600x1200x24" \
        "$test_binary" --gtest_filter="EndToEnd*" --gtest_brief=1
}

run_phase change
grep -q '^Language=.*deutsch.lng' "$work/config/Harnwick/Quillon.conf"
run_phase verify
echo "settings survived a restart"
