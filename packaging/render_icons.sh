#!/usr/bin/env bash
# Renders the icon pictures in packaging/icons/ from packaging/orlet.svg (needs librsvg2-bin).
# Run it after changing the drawing and commit the pictures with it.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" orlet.svg -o "icons/orlet-$size.png"
done
