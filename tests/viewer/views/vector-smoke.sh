#!/usr/bin/env bash
# ostrani-bench vector on a small drawing, once, offscreen.
set -euo pipefail
bench=$1
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cat > "$folder/small.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 130">
<circle cx="50" cy="50" r="40" fill="#345"/><path d="M10 120 L90 100 L50 70 Z" fill="#c33"/></svg>
SVG
mkdir -m 700 "$folder/runtime"
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$folder" XDG_CACHE_HOME="$folder" XDG_DATA_HOME="$folder"
export XDG_RUNTIME_DIR="$folder/runtime" OSTRANI_TEST_MODE=1
"$bench" vector "$folder/small.svg" 2>&1
