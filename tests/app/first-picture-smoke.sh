#!/usr/bin/env bash
# ostrani-bench first-picture on a tiny generated photo, once: the program
# starts on it offscreen, shows its picture and is timed beside vipsthumbnail.
set -euo pipefail
bench=$1
vips=$2
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$vips" gaussnoise "$folder/tiny.v" 48 32
"$vips" copy "$folder/tiny.v" "$folder/tiny.jpg"
"$bench" first-picture --runs 1 "$folder/tiny.jpg"
