#!/usr/bin/env bash
# ostrani-bench grid on a folder of three tiny generated photos, once.
set -euo pipefail
bench=$1
vips=$2
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$vips" gaussnoise "$folder/noise.v" 48 32
for name in a b c; do
  "$vips" copy "$folder/noise.v" "$folder/$name.jpg"
done
rm "$folder/noise.v"
"$bench" grid --size 144 "$folder"
