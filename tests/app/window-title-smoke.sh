#!/usr/bin/env bash
# The program on a real X server (Xvfb): the window manager's title of a
# window without images is the program's name, and that of a window showing
# a photo is the photo's file name.
set -euo pipefail
program=$1
vips=$2
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$vips" gaussnoise "$folder/noise.v" 48 32
"$vips" copy "$folder/noise.v" "$folder/photo.jpg"

# title NAME [FILE]: starts the program (on FILE, if given) and waits up to
# 30 s for a top-level window whose WM_NAME is NAME.
title() {
  local name=$1
  shift
  local home
  home=$(mktemp -d "$folder/home.XXXXXX")
  mkdir -p "$home/config" "$home/data" "$home/cache" "$home/run"
  chmod 700 "$home/run"
  XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/run \
    OSTRANI_TEST_MODE=1 QT_QPA_PLATFORM=xcb "$program" "$@" >"$home/log" 2>&1 &
  local pid=$!
  local found=
  for _ in $(seq 300); do
    if xprop -name "$name" WM_NAME 2>/dev/null | grep -q "= \"$name\""; then
      found=yes
      break
    fi
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ -z "$found" ]; then
    echo "no window titled \"$name\"; windows:"
    xwininfo -root -tree | grep '"' || true
    cat "$home/log"
    return 1
  fi
  echo "window title: $name"
}

title Brevlo
title photo.jpg "$folder/photo.jpg"
