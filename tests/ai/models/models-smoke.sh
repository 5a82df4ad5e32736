#!/bin/sh
# Runs "ostrani-bench models --cut-at 40" on a tiny generated model archive.
set -e
bench=$1 maker=$2 model=$3
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
python3 "$maker" "$folder/tiny.zip" "$model" 50000
"$bench" models --cut-at 40 "$folder/tiny.zip"
