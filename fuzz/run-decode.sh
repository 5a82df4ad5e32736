#!/bin/sh
# Builds the decoding fuzz targets (SVG sanitiser, header probe with APNG
# composition, property-list reader, single-instance message reader) straight
# from their sources with clang (libFuzzer + AddressSanitizer + UBSan), outside
# the CMake build, and runs each for a bounded time on generated seed files.
#   fuzz/run-decode.sh [SECONDS_PER_TARGET] [WORK_FOLDER]
set -eu
seconds=${1:-120}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
work=${2:-${TMPDIR:-/tmp}/ostrani-decode-fuzz}
mkdir -p "$work/svg/corpus" "$work/svg/seeds" "$work/probe/corpus" "$work/probe/seeds" \
    "$work/plist/corpus" "$work/plist/seeds" "$work/instance/corpus" "$work/instance/seeds" "$work/artifacts"

flags="-std=c++20 -g -O1 -fPIC -DQT_NO_KEYWORDS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root/src"
model="$root/src/model"
platform="$root/src/platform"

clang++ $flags "$here/svg_sanitize_fuzzer.cpp" "$model/loading/SvgReader.cpp" "$model/errors/OpenImageError.cpp" \
    "$model/errors/LocalizedError.cpp" "$model/errors/FileSystemError.cpp" "$model/values/PixelLimits.cpp" \
    "$platform/FileSystem.cpp" "$platform/Vips.cpp" "$platform/SvgRasterizer.cpp" \
    $(pkg-config --cflags --libs vips-cpp librsvg-2.0 Qt6Gui Qt6Core) -o "$work/svg_sanitize_fuzzer"

clang++ $flags "$here/probe_fuzzer.cpp" "$platform/ImageSource.cpp" "$platform/SourceFile.cpp" \
    "$platform/ImageBackend.cpp" "$platform/VipsImageBackend.cpp" "$platform/RawImageBackend.cpp" \
    "$platform/ContainerTiming.cpp" "$platform/DecodeBudget.cpp" "$platform/MetadataProperties.cpp" \
    "$platform/ApngDecoder.cpp" "$platform/PngChunk.cpp" "$platform/Vips.cpp" "$platform/ContentType.cpp" \
    "$platform/FileSystem.cpp" \
    $(pkg-config --cflags --libs vips-cpp exiv2 libraw_r zlib Qt6Gui Qt6Core) -o "$work/probe_fuzzer"

clang++ $flags "$here/property_list_fuzzer.cpp" "$platform/PropertyList.cpp" \
    $(pkg-config --cflags --libs Qt6Core) -o "$work/property_list_fuzzer"

clang++ $flags "$here/instance_message_fuzzer.cpp" "$platform/InstanceMessage.cpp" "$platform/InstanceRequest.cpp" \
    "$platform/FileSystem.cpp" $(pkg-config --cflags --libs Qt6Core) -o "$work/instance_message_fuzzer"

# Seeds: small documents and images of each kind the targets read.
if [ -z "$(ls -A "$work/svg/seeds")" ]; then
    printf '%s' '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="10" height="5"><defs><linearGradient id="g"/></defs><style>.a{fill:url(#g)}</style><g><rect class="a" onclick="x()" fill="url(#g)"/><use xlink:href="#g"/></g><script>alert(1)</script></svg>' >"$work/svg/seeds/basic.svg"
    printf '%s' '<?xml version="1.0"?><!DOCTYPE svg><?xml-stylesheet href="a.css"?><svg xmlns="http://www.w3.org/2000/svg"><![CDATA[x]]><!-- c --><foreignObject><p/></foreignObject><image href="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="/><style>@import "x";</style><text style="font:\66">t</text></svg>' >"$work/svg/seeds/mixed.svg"
fi
if command -v vips >/dev/null 2>&1 && [ -z "$(ls -A "$work/probe/seeds")" ]; then
    vips zone "$work/zone.v" 19 13
    vips linear "$work/zone.v" "$work/grey.v" 127 128 --uchar
    vips bandjoin "$work/grey.v $work/grey.v $work/grey.v" "$work/rgb.v"
    # The leading byte picks the extension: 0 png, 1 gif, 2 webp, 3 jpg, 4 tif.
    n=0
    for format in png gif webp jpg tif; do
        vips copy "$work/rgb.v" "$work/seed.$format"
        { printf "\\00$n"; cat "$work/seed.$format"; } >"$work/probe/seeds/$format"
        n=$((n + 1))
    done
    # An animated WebP and GIF of three pages.
    vips join "$work/rgb.v" "$work/rgb.v" "$work/two.v" vertical
    vips join "$work/two.v" "$work/rgb.v" "$work/pages.v" vertical
    vips copy "$work/pages.v" "$work/anim.webp[page-height=13]"
    vips copy "$work/pages.v" "$work/anim.gif[page-height=13]"
    { printf '\002'; cat "$work/anim.webp"; } >"$work/probe/seeds/anim-webp"
    { printf '\001'; cat "$work/anim.gif"; } >"$work/probe/seeds/anim-gif"
    rm -f "$work"/*.v "$work"/seed.* "$work"/anim.*
fi
if [ -z "$(ls -A "$work/plist/seeds")" ]; then
    printf '%s' '<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>a</key><array><true/><integer>-3</integer><real>1.5</real><date>2024-03-01T12:30:00Z</date><data>AAE=</data><string>x</string></array></dict></plist>' >"$work/plist/seeds/basic.xml"
    if command -v python3 >/dev/null 2>&1; then
        python3 -c 'import plistlib,sys; sys.stdout.buffer.write(plistlib.dumps({"a":[True,-3,1.5,b"\0\1","x","\u00eb"],"b":{"c":2**40}},fmt=plistlib.FMT_BINARY))' >"$work/plist/seeds/basic.bplist"
    fi
fi
if [ -z "$(ls -A "$work/instance/seeds")" ]; then
    # A cut byte, then one frame: a service request with a token and two paths.
    payload='ostrani/1\000service\000erase\000token-1\000/tmp/a b.jpg\000/tmp/\303\251\000'
    length=$(printf "$payload" | wc -c)
    printf "\005\000\000\000\\$(printf '%03o' "$length")$payload" >"$work/instance/seeds/service"
fi
# A small animated PNG (every dispose and blend operation), checked in.
cp "$here"/seeds/anim-apng "$work/probe/seeds/"

cd "$work"
export VIPS_WARNING=0 # libvips' warnings about broken input would drown the fuzzer's output
status=0
./svg_sanitize_fuzzer -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=20 \
    -artifact_prefix="$work/artifacts/svg-" "$work/svg/corpus" "$work/svg/seeds" || status=$?
./probe_fuzzer -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=20 \
    -artifact_prefix="$work/artifacts/probe-" "$work/probe/corpus" "$work/probe/seeds" || status=$?
./property_list_fuzzer -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=20 \
    -artifact_prefix="$work/artifacts/plist-" "$work/plist/corpus" "$work/plist/seeds" || status=$?
./instance_message_fuzzer -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=20 \
    -artifact_prefix="$work/artifacts/instance-" "$work/instance/corpus" "$work/instance/seeds" || status=$?
exit $status
