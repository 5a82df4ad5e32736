#pragma once

#include <QImage>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Animated PNG frames, composed from the acTL/fcTL/fdAT chunks (libvips shows
// only the default image). Each frame's data is wrapped in a small standalone
// PNG, decoded by libvips and composed onto the canvas with the frame's blend
// and dispose operations.
//
// The decoder keeps a view of the file's bytes (owned by the caller, alive as
// long as the decoder) and the last composed canvas, so playing frames in
// order costs one frame decode each.
class ApngDecoder
{
public:
    struct Frame
    {
        int width = 0;
        int height = 0;
        int x = 0;
        int y = 0;
        int delayNumerator = 0;
        int delayDenominator = 0;
        int dispose = 0; // 0 none, 1 background, 2 previous
        int blend = 0;   // 0 source, 1 over
        // Byte ranges of the compressed data (IDAT payloads, or fdAT payloads
        // without their sequence numbers).
        std::vector<std::pair<size_t, size_t>> data;
    };

    // Parses the chunk structure. Returns nothing when the bytes are not a PNG
    // with an animation control chunk and at least one well-formed frame.
    // Reads chunk headers and the small control chunks only.
    static std::unique_ptr<ApngDecoder> parse(const unsigned char *bytes, size_t size);

    QSize canvasSize() const { return {m_width, m_height}; }
    int frameCount() const { return int(m_frames.size()); }
    // acTL's play count: 0 plays forever.
    int loopCount() const { return m_loopCount; }
    // The frame's delay in seconds as the file states it (a denominator of 0
    // means hundredths); 0 when the numerator is 0.
    double delay(int index) const;

    // The composed canvas after frame `index`, 8-bit premultiplied RGBA in the
    // file's colour space. Null when a frame cannot be decoded or the canvas
    // exceeds `maximumCanvasPixels`.
    QImage frame(int index, qint64 maximumCanvasPixels);

private:
    ApngDecoder() = default;
    QImage decodeFrameRegion(const Frame &frame) const;

    const unsigned char *m_bytes = nullptr;
    size_t m_size = 0;
    int m_width = 0;
    int m_height = 0;
    int m_loopCount = 0;
    std::vector<unsigned char> m_header;  // IHDR payload
    std::vector<std::pair<size_t, size_t>> m_sharedChunks; // whole chunks copied into every frame
    std::vector<Frame> m_frames;

    // Composition state: the canvas after frame m_composedIndex.
    QImage m_canvas;
    int m_composedIndex = -1;
    // The region under the last frame before it was drawn, when that frame
    // is disposed to the previous picture.
    QImage m_savedRegion;
};
