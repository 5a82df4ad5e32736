#!/usr/bin/env bash
# ostrani-bench copytext and translate (scripted translator) on a small drawn
# sentence, once, offscreen.
set -euo pipefail
bench=$1
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
vips text "$folder/line.v" "Please keep this door closed" --font "DejaVu Sans 24" --dpi 144
vips invert "$folder/line.v" "$folder/inverted.v"
vips embed "$folder/inverted.v" "$folder/line.png" 40 40 900 140 --extend background --background 255
mkdir -m 700 "$folder/runtime"
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$folder" XDG_CACHE_HOME="$folder" XDG_DATA_HOME="$folder"
export XDG_RUNTIME_DIR="$folder/runtime" OSTRANI_TEST_MODE=1
"$bench" copytext "$folder/line.png" 2>/dev/null | sed "s|$folder/||"
"$bench" translate --target es --provider fake "$folder/line.png" 2>/dev/null | sed "s|$folder/||"
