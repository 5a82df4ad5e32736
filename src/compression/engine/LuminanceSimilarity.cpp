/*
 * Scores how closely a decoded candidate matches its source by comparing luminance planes block by
 * block. referenceImages fixes the plane size from the source and renders one plane per
 * background. LuminanceSSIM::score then renders the candidate at that size over the same
 * background, and similarity keeps the worst result. Both sides go through luminance, so scaling,
 * colour conversion and blending affect them alike.
 */
#include "compression/engine/LuminanceSimilarity.h"

#include "model/errors/ExportError.h"
#include "model/values/PixelSize.h"
#include "platform/Vips.h"

#include <QColor>
#include <QColorSpace>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// The local buffers in blockSimilarity hold blockSide squared values, so they follow this
// constant.
constexpr int blockSide = 8;
// The two stabilisers keep the SSIM quotient defined when means or variances are 0, as in a black
// or flat block.
constexpr double stabiliserC1 = 0.0001;
constexpr double stabiliserC2 = 0.0009;
constexpr double referenceLongestSide = 1440.0;

// `image` reduced to `width` × `height` with libvips' Lanczos 3 kernel (its
// alpha premultiplied while it is filtered), keeping its colour space; null
// when libvips fails.
QImage reduced(const QImage &image, int width, int height)
{
    if (!Vips::start())
        return {};
    try {
        vips::VImage pixels = Vips::fromQImage(image);
        const bool alpha = pixels.bands() == 4;
        // Without premultiplying, the hidden colours of transparent pixels would bleed into
        // visible neighbours during filtering.
        if (alpha)
            pixels = pixels.premultiply();
        // The factors are source over target: 2880 pixels to 1440 is a factor of 2.
        pixels = pixels.reduce(double(pixels.width()) / width, double(pixels.height()) / height,
                               vips::VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
        // Undoing the premultiplication yields floating-point values, and a cast alone would
        // truncate them: 127.6 has to become 128, not 127.
        if (alpha)
            pixels = pixels.unpremultiply().round(VIPS_OPERATION_ROUND_RINT).cast(VIPS_FORMAT_UCHAR);
        // libvips derives the output size from the factors, so it is checked against the exact
        // size the caller indexes by.
        if (pixels.width() != width || pixels.height() != height)
            return {};
        return Vips::toQImage(pixels);
    } catch (const vips::VError &) {
        // libvips collects messages in a global buffer; clearing it keeps this failure out of
        // later error reports.
        vips_error_clear();
        return {};
    }
}

// The image at the requested size (reduced when that differs from its own)
// as 8-bit sRGB with its alpha premultiplied, or opaque.
QImage srgbImageAtSize(const QImage &image, int width, int height)
{
    QImage working = image.width() == width && image.height() == height ? image
                                                                         : reduced(image, width, height);
    if (working.isNull())
        return {};
    working = working.convertToFormat(working.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                : QImage::Format_RGB32);
    // Converted after the reduction, so a large source costs a plane's worth.
    const QColorSpace space = image.colorSpace();
    if (!working.isNull() && space.isValid() && space != QColorSpace(QColorSpace::SRgb)) {
        // The tag is taken from the source again because convertToColorSpace needs to know which
        // space the pixels are in.
        working.setColorSpace(space);
        working.convertToColorSpace(QColorSpace::SRgb);
    }
    return working;
}

} // namespace

std::vector<double> luminance(const QImage &image, int width, int height, double background)
{
    if (image.isNull() || width < 1 || height < 1)
        throw ExportError::encode();
    const QImage drawn = srgbImageAtSize(image, width, height);
    if (drawn.isNull() || drawn.width() != width || drawn.height() != height)
        throw ExportError::encode();

    // Red, green, blue and an unused byte per pixel, over an opaque grey.
    QImage bitmap(width, height, QImage::Format_RGBX8888);
    if (bitmap.isNull())
        throw ExportError::encode();
    // Blending makes transparency count. A fully transparent pixel becomes 1 over white and 0 over
    // black, whatever colour it stores.
    if (drawn.hasAlphaChannel()) {
        const double level = std::clamp(background, 0.0, 1.0);
        bitmap.fill(QColor::fromRgbF(float(level), float(level), float(level)));
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(0, 0, drawn);
    } else {
        bitmap = drawn.convertToFormat(QImage::Format_RGBX8888);
        if (bitmap.isNull())
            throw ExportError::encode();
    }

    // Three passes over the whole plane, red scaled first, then green and
    // blue multiplied and added in turn.
    const double redWeight = 0.2126 / 255.0;
    const double greenWeight = 0.7152 / 255.0;
    const double blueWeight = 0.0722 / 255.0;
    std::vector<double> plane(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        // Rows are fetched one by one because QImage may pad them, while the plane is packed
        // without gaps.
        const uchar *row = bitmap.constScanLine(y);
        double *out = plane.data() + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x)
            out[x] = double(row[4 * x]) * redWeight;
        for (int x = 0; x < width; ++x)
            out[x] += double(row[4 * x + 1]) * greenWeight;
        for (int x = 0; x < width; ++x)
            out[x] += double(row[4 * x + 2]) * blueWeight;
    }
    return plane;
}

double blockSimilarity(const double *reference, const double *candidate, int width, int height,
                       const CancellationToken &cancellation)
{
    // Allocated once and refilled for each block; only the first n values are valid.
    double reused[2][blockSide * blockSide];
    double *r = reused[0];
    double *c = reused[1];
    double weightedSum = 0;
    for (int top = 0; top < height; top += blockSide) {
        cancellation.throwIfCancelled();
        // Edge blocks shrink to what is left: a height of 20 gives block rows of 8, 8 and 4.
        const int rows = std::min(blockSide, height - top);
        for (int left = 0; left < width; left += blockSide) {
            const int columns = std::min(blockSide, width - left);
            int n = 0;
            for (int y = top; y < top + rows; ++y) {
                const size_t offset = size_t(y) * size_t(width) + size_t(left);
                // The block is packed without gaps, so the sums below can run over n values
                // whatever its shape.
                std::copy(reference + offset, reference + offset + columns, r + n);
                std::copy(candidate + offset, candidate + offset + columns, c + n);
                n += columns;
            }
            // Means first, then the centred sums: a flat block then has
            // variances and covariance of exactly 0 (or equal rounding
            // residues), so identical flat blocks score exactly 1.
            const double count = double(n);
            double sumR = 0, sumC = 0;
            for (int i = 0; i < n; ++i) {
                sumR += r[i];
                sumC += c[i];
            }
            const double meanR = sumR / count;
            const double meanC = sumC / count;
            double sumRR = 0, sumCC = 0, sumRC = 0;
            for (int i = 0; i < n; ++i) {
                const double dr = r[i] - meanR;
                const double dc = c[i] - meanC;
                sumRR += dr * dr;
                sumCC += dc * dc;
                sumRC += dr * dc;
            }
            const double varianceR = std::max(sumRR / count, 0.0);
            const double varianceC = std::max(sumCC / count, 0.0);
            // Not clamped at 0 like the variances: a negative covariance means opposing patterns
            // and can pull the score below 0.
            const double covariance = sumRC / count;
            // The first factor compares brightness, the second structure. For a flat white block
            // against a flat black one, the means are 1 and 0 and the structure factors cancel,
            // leaving 0.0001 ÷ 1.0001, about 0.0001.
            double ssim = ((2 * meanR * meanC + stabiliserC1) * (2 * covariance + stabiliserC2))
                          / ((meanR * meanR + meanC * meanC + stabiliserC1)
                             * (varianceR + varianceC + stabiliserC2));
            // A NaN would spoil the whole sum, so it counts as the worst score.
            if (std::isnan(ssim) || ssim < -1)
                ssim = -1;
            ssim = std::min(ssim, 1.0);
            // Weighting by pixel count stops a narrow edge block from counting as much as a full
            // one. The counts add up to width × height, the divisor below, so both sides must be
            // at least 1.
            weightedSum += ssim * count;
        }
    }
    return weightedSum / (double(width) * double(height));
}

QSize referenceSize(int sourceWidth, int sourceHeight)
{
    // The cap at 1 prevents enlarging. 4000 × 3000 gets 0.36 and becomes 1440 × 1080, while 800 ×
    // 600 stays as it is.
    const double scale = std::min(referenceLongestSide / double(std::max(sourceWidth, sourceHeight)), 1.0);
    const PixelSize scaled = PixelSize::rounded(QSizeF(sourceWidth, sourceHeight) * scale);
    // A very thin source could round to 0: 10000 × 2 scales to 1440 × 0.288, and the height is
    // raised to 1.
    return {std::max(scaled.width, 1), std::max(scaled.height, 1)};
}

double LuminanceSSIM::score(const QImage &candidate, const CancellationToken &cancellation) const
{
    // Compared with the source's size, not the plane's: a candidate of other dimensions would
    // otherwise be scaled to fit and scored as if it matched.
    if (candidate.width() != sourceWidth || candidate.height() != sourceHeight)
        throw ExportError::encode();
    const std::vector<double> plane = luminance(candidate, width, height, background);
    // blockSimilarity reads through raw pointers without bounds, so a reference whose length does
    // not fit its dimensions must stop here.
    if (reference.size() != plane.size())
        throw ExportError::encode();
    return blockSimilarity(reference.data(), plane.data(), width, height, cancellation);
}

std::vector<LuminanceSSIM> referenceImages(const QImage &source, bool keepsAlpha)
{
    if (source.isNull())
        throw ExportError::encode();
    std::vector<double> backgrounds{1.0};
    // White alone can hide alpha damage: a white pixel looks the same there whether opaque or
    // transparent. Over black the two differ.
    if (keepsAlpha && source.hasAlphaChannel())
        backgrounds.push_back(0.0);
    const QSize size = referenceSize(source.width(), source.height());
    std::vector<LuminanceSSIM> references;
    for (const double background : backgrounds) {
        references.push_back(LuminanceSSIM{size.width(), size.height(),
                                           luminance(source, size.width(), size.height(), background),
                                           source.width(), source.height(), background});
    }
    return references;
}

double similarity(const QImage &candidate, const std::vector<LuminanceSSIM> &references,
                  const CancellationToken &cancellation)
{
    if (references.empty())
        return 0;
    // 1 is the highest score a block can get, so starting there never hides a lower result.
    double lowest = 1;
    for (const LuminanceSSIM &reference : references)
        lowest = std::min(lowest, reference.score(candidate, cancellation));
    return lowest;
}
