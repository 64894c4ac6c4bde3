#!/usr/bin/env bash
# Renders the program icon to the PNG sizes the desktop's icon themes use
# (resources/icons/hicolor/SIZExSIZE/apps/quillon.png). Run by hand after a
# change of resources/icons/quillon.svg; the PNGs are committed, so that a
# build needs no SVG renderer. Needs rsvg-convert (Debian: librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../resources/icons"
for size in 16 24 32 48 64 128 256; do
  mkdir -p "hicolor/${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" quillon.svg -o "hicolor/${size}x${size}/apps/quillon.png"
done
