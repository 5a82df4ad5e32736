#!/usr/bin/env bash
# Runs the inference benchmarks on the tests' small models and a small photo.
set -euo pipefail
bench=$1 writer=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export XDG_RUNTIME_DIR="$dir" # private (0700), as mktemp made it
"$writer" "$dir"
"$bench" enhance --model "$dir/upscaler.onnx" "$dir/photo.png" "$dir/photo.png"
"$bench" erase "$dir/fill.onnx" "$dir/photo.png"
"$bench" mask --model "$dir/detector.onnx" "$dir/photo.png"
"$bench" enhance-tool --model "$dir/upscaler.onnx" "$dir/photo.png"
