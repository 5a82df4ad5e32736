#!/usr/bin/env bash
# ostrani-bench ocr on a small drawn word, once, offscreen.
set -euo pipefail
bench=$1
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
vips text "$folder/word.v" "Hello world" --font "DejaVu Sans 24" --dpi 144
vips invert "$folder/word.v" "$folder/inverted.v"
vips embed "$folder/inverted.v" "$folder/word.png" 40 40 340 118 --extend background --background 255
mkdir -m 700 "$folder/runtime"
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$folder" XDG_CACHE_HOME="$folder" XDG_DATA_HOME="$folder"
export XDG_RUNTIME_DIR="$folder/runtime" OSTRANI_TEST_MODE=1
"$bench" ocr --languages en-US --mode blocks "$folder/word.png" 2>&1
