#!/usr/bin/env bash
# The desktop files and the icon as `cmake --install` puts them into a
# prefix: every entry names the icon, and the icon is there in every size.
set -euo pipefail
build=$1
validate=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" --component desktop >/dev/null
share=$prefix/share
# The width and height in a PNG's header.
png_size() { od -An -j16 -N8 -tu1 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }
for size in 16 22 24 32 48 64 128 256 512; do
  icon=$share/icons/hicolor/${size}x${size}/apps/ostrani.png
  [[ -f $icon ]] || { echo "missing: $icon"; exit 1; }
  [[ $(png_size "$icon") == "${size}x${size}" ]] || { echo "$icon is $(png_size "$icon")"; exit 1; }
done
grep -q '<svg' "$share/icons/hicolor/scalable/apps/ostrani.svg" || { echo "no scalable icon"; exit 1; }
"$validate" "$share/applications/ostrani.desktop"
# The application entry and each action of every entry name the icon.
missing_icons() {
  awk -v whole="$2" '
    /^\[/ { if (group != "" && needs && !icon) print group; group = $0; icon = 0
            needs = (group ~ /^\[Desktop Action / || whole) }
    /^Icon=ostrani$/ { icon = 1 }
    END { if (group != "" && needs && !icon) print group }' "$1"
}
for entry in "$share/applications/ostrani.desktop" "$share"/kio/servicemenus/ostrani-*.desktop; do
  whole=0
  [[ $entry == */applications/* ]] && whole=1
  missing=$(missing_icons "$entry" "$whole")
  [[ -z $missing ]] || { echo "$entry: no icon in $missing"; exit 1; }
done
for action in "$share"/nemo/actions/ostrani-*.nemo_action; do
  grep -q '^Icon-Name=ostrani$' "$action" || { echo "$action names no icon"; exit 1; }
done
echo "installed with the icon"
