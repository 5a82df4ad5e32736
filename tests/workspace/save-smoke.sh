#!/usr/bin/env bash
# ostrani-bench save on a tiny generated photo, once: two saves in place,
# the bare pipeline and the peer.
set -euo pipefail
bench=$1
vips=$2
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$vips" gaussnoise "$folder/tiny.v" 48 32
"$vips" copy "$folder/tiny.v" "$folder/tiny.jpg"
"$bench" save --recipe rotl "$folder/tiny.jpg"
