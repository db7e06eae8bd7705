#!/usr/bin/env bash
# Renders the PNG sizes of the icon from its SVG (rsvg-convert, Debian package librsvg2-bin).
# The PNGs are committed; run this after a change to the SVG.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
  mkdir -p "${size}x${size}"
  rsvg-convert -w "$size" -h "$size" org.zetrovan.Zetrovan.svg -o "${size}x${size}/org.zetrovan.Zetrovan.png"
done
