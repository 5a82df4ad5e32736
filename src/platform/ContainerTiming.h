#pragma once

#include <QByteArray>

#include <optional>
#include <vector>

class SourceFile;

// The timing an animated GIF, PNG or WebP file stores, read by walking its
// container's blocks or chunks without decoding any image data. Every walker
// stops at the first block that does not fit the file and keeps what it read
// before it.
struct AnimationTiming
{
    // The loop count exactly as stored; none when the file stores none.
    std::optional<int> loopCount;
    // Each frame's delay in seconds as stored, in frame order.
    std::vector<double> delays;
    // The frame count the file declares (APNG's acTL); 0 when it declares
    // none.
    int declaredFrames = 0;

    friend bool operator==(const AnimationTiming &, const AnimationTiming &) = default;
};

namespace ContainerTiming {

// GIF: the NETSCAPE (or ANIMEXTS) loop count and, per image descriptor, the
// delay of the graphic control extension before it (hundredths of a second).
// One delay per frame, so the list also counts the frames.
AnimationTiming gif(const QByteArray &file);

// Animated PNG: acTL's frame and play counts (when acTL comes before the image
// data) and each fcTL's delay (a denominator of 0 meaning hundredths). A PNG
// without acTL gives no timing at all.
AnimationTiming apng(const SourceFile &file);

// Animated WebP: the ANIM loop count and each ANMF frame's duration
// (milliseconds).
AnimationTiming webp(const SourceFile &file);

} // namespace ContainerTiming
