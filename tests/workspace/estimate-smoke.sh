#!/usr/bin/env bash
# ostrani-bench estimate on a tiny generated photo, once: estimates with a
# recipe and with a rotation added, the real save and the resident sizes.
set -euo pipefail
bench=$1
vips=$2
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$vips" gaussnoise "$folder/tiny.v" 48 32
"$vips" copy "$folder/tiny.v" "$folder/tiny.jpg"
"$bench" estimate --recipe "rotl,crop:2:2:20:30,resize:10x15" "$folder/tiny.jpg"
