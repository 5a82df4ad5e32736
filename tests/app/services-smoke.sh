#!/usr/bin/env bash
# ostrani-bench services on a small folder: three images, one of them also
# under a second name (a hard link), and a subfolder that is not entered.
set -euo pipefail
bench=$1
vips=$2
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
mkdir -p "$folder/photos/sub"
"$vips" black "$folder/photos/a.jpg" 8 8
cp "$folder/photos/a.jpg" "$folder/photos/b.jpg"
cp "$folder/photos/a.jpg" "$folder/photos/c.jpg"
ln "$folder/photos/a.jpg" "$folder/photos/a-again.jpg"
cp "$folder/photos/a.jpg" "$folder/photos/sub/deep.jpg"
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$folder" XDG_CACHE_HOME="$folder" XDG_DATA_HOME="$folder"
export XDG_RUNTIME_DIR="$folder" OSTRANI_TEST_MODE=1
"$bench" services "$folder/photos" 2>&1
