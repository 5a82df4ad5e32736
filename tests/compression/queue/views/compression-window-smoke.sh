#!/usr/bin/env bash
# ostrani-bench compression-window on three tiny generated photos, once.
set -euo pipefail
bench=$1
vips=$2
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
for name in a b c; do
  "$vips" gaussnoise "$folder/$name.v" 48 32
  "$vips" copy "$folder/$name.v" "$folder/$name.jpg"
  rm "$folder/$name.v"
done
"$bench" compression-window "$folder"/*.jpg
