#!/bin/sh
# Builds and runs the JPEG fuzz targets for a bounded time with libFuzzer:
#   fuzz/run-jpeg.sh [SECONDS_PER_TARGET] [BUILD_DIR]
# The bridge is compiled with clang and linked against the mozjpeg static
# library that the CMake build in BUILD_DIR produced (default build).
set -eu
seconds=${1:-300}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build}
mozjpeg_build=$build/src/native/jpeg/mozjpeg/src/mozjpeg_build-build
mozjpeg_source=$build/src/native/jpeg/mozjpeg/src/mozjpeg_build
if [ ! -f "$mozjpeg_build/.libs/libjpeg.a" ]; then
    echo "run-jpeg.sh: build ostrani_native_jpeg in $build first" >&2
    exit 2
fi
work=$build/fuzz
mkdir -p "$work/corpus-recompress" "$work/corpus-quality"
flags="-g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"

clang -g -O1 -fsanitize=fuzzer-no-link,address,undefined -I"$mozjpeg_source" -I"$mozjpeg_build" \
    -c "$root/src/native/jpeg/JpegBridge.c" -o "$work/JpegBridge.o"
clang++ $flags -std=c++20 -I"$root/src" "$root/fuzz/jpeg_recompress_fuzzer.cpp" "$work/JpegBridge.o" \
    "$mozjpeg_build/.libs/libjpeg.a" -o "$work/jpeg_recompress_fuzzer"
# shellcheck disable=SC2046
clang++ $flags -std=c++20 -fPIC -I"$root/src" $(pkg-config --cflags Qt6Core Qt6Gui vips-cpp) \
    "$root/fuzz/jpeg_quality_fuzzer.cpp" "$root/src/compression/engine/JpegQualityEstimate.cpp" \
    $(pkg-config --libs Qt6Core Qt6Gui) -o "$work/jpeg_quality_fuzzer"

# Seeds: small JPEGs of several kinds written by libvips.
for spec in "64x48 Q=90" "33x17 Q=20" "8x8 Q=100"; do
    size=${spec% *}
    quality=${spec#* }
    name=$(echo "$size-$quality" | tr '=' '_')
    vips black "$work/seed.v" "${size%x*}" "${size#*x}" --bands 3
    vips gaussnoise "$work/noise.v" "${size%x*}" "${size#*x}"
    vips add "$work/seed.v" "$work/noise.v" "$work/mix.v"
    vips copy "$work/mix.v" "$work/corpus-recompress/$name.jpg[${quality}]"
    vips copy "$work/mix.v" "$work/corpus-recompress/$name-progressive.jpg[${quality},interlace]"
done
cp "$work"/corpus-recompress/*.jpg "$work/corpus-quality/"

# The decoder prints a warning line for every corrupt input: keep only what
# libFuzzer and the sanitizers report.
quiet() {
    grep -v -E '^(Corrupt JPEG data|Premature end|Invalid|Unsupported|Warning|Bogus|Not a JPEG|Inconsistent|Huffman|Quantization|Adobe|JFIF|Empty|Improper|Suspension|Application|Requested|Unknown|Scan script|Didn|Sampling|Missing|Maximum|Sorry|Wrong|Backing|Buffer|Image too|Cannot|Failed|Fractional|Bad|Arithmetic|Corrupt)' || true
}
status=0
"$work/jpeg_recompress_fuzzer" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus-recompress" 2>&1 | quiet || status=1
"$work/jpeg_quality_fuzzer" -max_total_time="$seconds" -max_len=1100000 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus-quality" 2>&1 | quiet || status=1
exit $status
