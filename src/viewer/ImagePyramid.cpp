/*
 * Prepares a picture for drawing and keeps it with its successive halvings in one vector, largest
 * first. The constructor settles format, colour space and transparency; levelFor then walks down
 * the levels and appends a halved copy only when the walk needs one. The pixel loops read 32-bit
 * words with alpha in the top byte, which holds for both formats the constructor chooses.
 */
#include "viewer/ImagePyramid.h"

#include <QColorSpace>

#include <algorithm>
#include <cstdint>

namespace {

bool anyTransparentPixel(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const std::uint32_t *>(image.constScanLine(y));
        // The top byte stays 0xff only if every pixel of the row has alpha 0xff, so one test per
        // row is enough.
        std::uint32_t alpha = 0xff000000u;
        for (int x = 0; x < image.width(); ++x)
            alpha &= row[x];
        if (alpha != 0xff000000u)
            return true;
    }
    return false;
}

// The per-channel mean of four 0xAARRGGBB pixels, rounded.
inline std::uint32_t mean(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    // Two channels are summed at once in 16-bit lanes. A lane reaches at most 4 × 255 + 2 = 1022,
    // so nothing carries into its neighbour. The added 2 rounds: 0, 0, 1, 1 gives 4 >> 2 = 1.
    constexpr std::uint32_t mask = 0x00ff00ffu;
    const std::uint32_t redBlue = (a & mask) + (b & mask) + (c & mask) + (d & mask) + 0x00020002u;
    const std::uint32_t alphaGreen =
        ((a >> 8) & mask) + ((b >> 8) & mask) + ((c >> 8) & mask) + ((d >> 8) & mask) + 0x00020002u;
    return ((redBlue >> 2) & mask) | (((alphaGreen >> 2) & mask) << 8);
}

} // namespace

ImagePyramid::ImagePyramid(const QImage &image)
{
    if (image.isNull())
        return;
    QImage prepared = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                    : QImage::Format_RGB32);
    const QColorSpace space = prepared.colorSpace();
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb))
        prepared.convertToColorSpace(QColorSpace::SRgb);
    if (prepared.format() == QImage::Format_ARGB32_Premultiplied) {
        m_hasTransparency = anyTransparentPixel(prepared);
        // With every alpha at 0xff, premultiplied and plain colours are the same bits, so
        // relabelling the format is enough.
        if (!m_hasTransparency)
            prepared.reinterpretAsFormat(QImage::Format_RGB32);
    }
    m_levels.push_back(std::move(prepared));
}

// Needs a pyramid that is not null. The reference points into m_levels, so a later call that
// appends a copy can invalidate it.
const QImage &ImagePyramid::levelFor(double devicePixels)
{
    std::size_t level = 0;
    const double baseWidth = base().width();
    while (true) {
        if (level + 1 == m_levels.size()) {
            const QImage &last = m_levels.back();
            // For a base 1000 wide at 0.3, 300 pixels are needed: the 500 copy is made, but its
            // half, 250, is too small, so 500 is returned.
            if (last.width() < 2 || last.height() < 2 || last.width() * 0.5 < baseWidth * devicePixels)
                return last;
            m_levels.push_back(halved(last));
        }
        if (m_levels[level + 1].width() < baseWidth * devicePixels)
            return m_levels[level];
        ++level;
    }
}

QImage ImagePyramid::halved(const QImage &image)
{
    const int width = image.width();
    const int height = image.height();
    QImage result((width + 1) / 2, (height + 1) / 2, image.format());
    if (result.isNull())
        return result;
    result.setColorSpace(image.colorSpace());
    for (int y = 0; y < result.height(); ++y) {
        const auto *top = reinterpret_cast<const std::uint32_t *>(image.constScanLine(2 * y));
        // With height 5 the third output row reads row 4 twice, since row 5 does not exist.
        const auto *bottom =
            reinterpret_cast<const std::uint32_t *>(image.constScanLine(std::min(2 * y + 1, height - 1)));
        auto *out = reinterpret_cast<std::uint32_t *>(result.scanLine(y));
        const int pairs = width / 2;
        for (int x = 0; x < pairs; ++x)
            out[x] = mean(top[2 * x], top[2 * x + 1], bottom[2 * x], bottom[2 * x + 1]);
        if (width % 2)
            out[pairs] = mean(top[width - 1], top[width - 1], bottom[width - 1], bottom[width - 1]);
    }
    return result;
}
