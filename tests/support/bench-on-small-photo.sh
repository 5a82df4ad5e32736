#!/usr/bin/env bash
# ostrani-bench COMMAND [OPTION...] on a small generated photo, once,
# offscreen.
set -euo pipefail
bench=$1
vips=$2
command=$3
shift 3
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$vips" gaussnoise "$folder/small.v" 600 400
"$vips" copy "$folder/small.v" "$folder/small.jpg"
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$folder" XDG_CACHE_HOME="$folder" XDG_DATA_HOME="$folder"
export XDG_RUNTIME_DIR="$folder" OSTRANI_TEST_MODE=1
"$bench" "$command" "$@" "$folder/small.jpg" 2>&1
