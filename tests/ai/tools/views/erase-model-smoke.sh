#!/usr/bin/env bash
# ostrani-bench erase-tool on a small generated photo with a real erase
# component, made small by the model preparation script.
set -euo pipefail
bench=$1
vips=$2
prepare=$3
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
/usr/bin/python3 "$prepare" erase 256 "$folder/erase.onnx"
"$(dirname "$0")/../../../support/bench-on-small-photo.sh" "$bench" "$vips" erase-tool --model "$folder/erase.onnx"
