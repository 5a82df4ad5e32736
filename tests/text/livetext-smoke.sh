#!/usr/bin/env bash
# ostrani-bench livetext paging through a folder of one drawn word, offscreen.
set -euo pipefail
bench=$1
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
mkdir "$folder/images"
vips text "$folder/word.v" "Hello world" --font "DejaVu Sans 24" --dpi 144
vips invert "$folder/word.v" "$folder/inverted.v"
vips embed "$folder/inverted.v" "$folder/images/word.png" 40 40 340 118 --extend background --background 255
mkdir -m 700 "$folder/runtime"
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$folder" XDG_CACHE_HOME="$folder" XDG_DATA_HOME="$folder"
export XDG_RUNTIME_DIR="$folder/runtime" OSTRANI_TEST_MODE=1
"$bench" livetext --interval 500 "$folder/images" 2>&1
