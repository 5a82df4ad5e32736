#!/usr/bin/env bash
# ostrani-bench compare on two small generated photos, once, offscreen.
set -euo pipefail
bench=$1
vips=$2
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$vips" gaussnoise "$folder/noise.v" 2400 1600
"$vips" copy "$folder/noise.v" "$folder/first.jpg"
"$vips" flip "$folder/noise.v" "$folder/second.jpg" horizontal
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$folder" XDG_CACHE_HOME="$folder" XDG_DATA_HOME="$folder"
export XDG_RUNTIME_DIR="$folder" OSTRANI_TEST_MODE=1
"$bench" compare "$folder/first.jpg" "$folder/second.jpg" 2>&1
