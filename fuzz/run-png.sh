#!/bin/sh
# Builds the PNG optimiser's fuzz target straight from the bridge sources
# and the platform's chunk writer with clang (libFuzzer + AddressSanitizer +
# UBSan) and runs it for a bounded time on generated seed files.
#   fuzz/run-png.sh [SECONDS] [WORK_FOLDER]
set -eu
seconds=${1:-120}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
work=${2:-${TMPDIR:-/tmp}/ostrani-png-fuzz}
mkdir -p "$work/corpus" "$work/seeds" "$work/artifacts"

clang++ -std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/src" "$here/png_optimizer_fuzzer.cpp" "$root"/src/native/png/*.cpp "$root/src/platform/PngChunk.cpp" \
    $(pkg-config --cflags --libs libdeflate imagequant zlib Qt6Core) -pthread \
    -o "$work/png_optimizer_fuzzer"

# Seeds: small PNGs of every colour type, depth and interlacing, each with
# a leading byte for the level and strip flag (see the fuzz target).
if command -v vips >/dev/null 2>&1 && [ -z "$(ls -A "$work/seeds")" ]; then
    vips zone "$work/zone.v" 19 13
    vips linear "$work/zone.v" "$work/grey.v" 127 128 --uchar
    vips bandjoin "$work/grey.v $work/grey.v $work/grey.v" "$work/rgb.v"
    vips bandjoin "$work/rgb.v $work/grey.v" "$work/rgba.v"
    vips bandjoin "$work/grey.v $work/grey.v" "$work/ga.v"
    n=0
    for image in grey rgb rgba ga; do
        for options in "" "--interlace" "--bitdepth 16" "--bitdepth 16 --interlace"; do
            n=$((n + 1))
            vips pngsave "$work/$image.v" "$work/seed.png" $options
            { printf "\\00$((n % 4))"; cat "$work/seed.png"; } >"$work/seeds/$image-$n"
        done
    done
    for options in "--bitdepth 1" "--bitdepth 2" "--bitdepth 4" "--palette" "--palette --interlace"; do
        n=$((n + 1))
        vips pngsave "$work/rgba.v" "$work/seed.png" $options
        { printf "\\00$((n % 4))"; cat "$work/seed.png"; } >"$work/seeds/low-$n"
    done
    rm -f "$work"/*.v "$work/seed.png"
fi

cd "$work"
exec ./png_optimizer_fuzzer -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=20 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" "$work/seeds"
