#!/usr/bin/env bash
# usage: check-bridge-symbols.sh NM SYMBOL_LIST BRIDGE_ARCHIVE BINARY...
# Fails when the bridge archive defines a global symbol outside SYMBOL_LIST,
# or when a binary defines a jpeg_* symbol outside SYMBOL_LIST.
set -euo pipefail
nm=$1 list=$2 archive=$3
shift 3
allowed=$(sort -u "$list")
status=0

exported=$("$nm" --defined-only -g "$archive" | awk 'NF == 3 { print $3 }' | sort -u)
extra=$(comm -23 <(echo "$exported") <(echo "$allowed"))
if [ -n "$extra" ]; then
  echo "bridge archive exports names that are not the bridge's:"; echo "$extra" | head -20
  status=1
fi
missing=$(comm -13 <(echo "$exported") <(echo "$allowed"))
if [ -n "$missing" ]; then
  echo "bridge archive lacks its own entry points:"; echo "$missing"
  status=1
fi

for binary in "$@"; do
  [ -n "$binary" ] || continue
  defined=$("$nm" --defined-only "$binary" | awk 'NF == 3 && $3 ~ /^jpeg_|^jinit_|^jpeg_std_/ && $2 ~ /[A-Z]/ { print $3 }' | sort -u)
  stray=$(comm -23 <(echo "$defined") <(echo "$allowed") | sed '/^$/d')
  if [ -n "$stray" ]; then
    echo "$binary defines global libjpeg symbols:"; echo "$stray" | head -20
    status=1
  fi
done
[ $status -eq 0 ] && echo "bridge exports: $(echo $exported)"
exit $status
