#!/usr/bin/env bash
# ostrani-bench copy on a tiny generated photo, once: its clipboard data and
# the vips peer.
set -euo pipefail
bench=$1
vips=$2
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$vips" gaussnoise "$folder/tiny.v" 48 32
"$vips" copy "$folder/tiny.v" "$folder/tiny.jpg"
"$bench" copy "$folder/tiny.jpg"
