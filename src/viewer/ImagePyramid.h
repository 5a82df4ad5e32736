#pragma once

#include <QImage>

#include <vector>

// A picture made ready for the screen once, so that drawing it at any zoom
// costs no more than the pixels drawn: converted to sRGB and to a 32-bit
// premultiplied format, with halved copies made on first use. The canvas
// draws from the smallest copy that still has at least one pixel per device
// pixel drawn and smooths the rest. Not thread-safe.
class ImagePyramid
{
public:
    ImagePyramid() = default;
    // Prepares `image`: a picture whose alpha channel is fully opaque is kept
    // as an opaque picture.
    explicit ImagePyramid(const QImage &image);

    bool isNull() const { return m_levels.empty(); }
    // The prepared picture at full size.
    const QImage &base() const { return m_levels.front(); }
    // Some pixel of the picture is not fully opaque.
    bool hasTransparency() const { return m_hasTransparency; }

    // The copy to draw when one pixel of base() covers `devicePixels` device
    // pixels: the smallest copy whose scale against base() is still at least
    // that (base() itself when magnified).
    const QImage &levelFor(double devicePixels);
    // The copies made so far, base() included.
    int levelCount() const { return int(m_levels.size()); }

    // `image` (ARGB32 premultiplied or RGB32) halved on both sides, rounding
    // up, each pixel the mean of the 2 × 2 pixels it covers (an odd last row
    // or column is repeated).
    static QImage halved(const QImage &image);

private:
    std::vector<QImage> m_levels;
    bool m_hasTransparency = false;
};
