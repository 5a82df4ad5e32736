#include "platform/PixelGraph.h"

#include "platform/Vips.h"

#include <QList>

#include <cmath>

using vips::VImage;

struct PixelGraph::State
{
    // The bitmaps whose pixels the graph reads in place.
    QList<QImage> borrowed;
    VImage image;
    bool failed = false;
};

namespace {

// Alpha images are resampled premultiplied so that transparent pixels lend
// no colour to their neighbours.
VImage premultiplied(const VImage &image)
{
    return image.has_alpha() ? image.premultiply() : image;
}

VImage toUchar(const VImage &image)
{
    if (image.format() == VIPS_FORMAT_UCHAR)
        return image;
    return image.linear(1.0, 0.5).cast(VIPS_FORMAT_UCHAR);
}

VImage unpremultiplied(const VImage &image)
{
    return toUchar(image.has_alpha() ? image.unpremultiply() : image);
}

// A libvips view of the rows of `image` as bytes, `bands` bytes a pixel.
VImage viewOf(const QImage &image, int bands, QList<QImage> &keep)
{
    keep.append(image);
    // One band of bytes per row, padding included; the padding is cut and
    // the bytes folded into pixels, all without copying.
    VipsImage *view = vips_image_new_from_memory(image.constBits(), size_t(image.sizeInBytes()),
                                                 int(image.bytesPerLine()), image.height(), 1, VIPS_FORMAT_UCHAR);
    if (!view)
        throw vips::VError(Vips::takeError().toStdString());
    VImage bytes(view, vips::STEAL);
    const int rowBytes = image.width() * bands;
    if (rowBytes != image.bytesPerLine())
        bytes = bytes.extract_area(0, 0, rowBytes, image.height());
    if (bands == 1)
        return bytes.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
    return bytes.bandfold(VImage::option()->set("factor", bands))
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// A libvips view of `source`'s pixels, RGB or RGBA with straight alpha. The
// common formats are read in place, so that a crop reads only what it
// keeps; the bitmap that holds the pixels is added to `keep`.
VImage borrow(const QImage &source, QList<QImage> &keep)
{
    if (source.isNull())
        throw vips::VError("no pixels");
    switch (source.format()) {
    case QImage::Format_RGB888:
        return viewOf(source, 3, keep);
    case QImage::Format_RGBA8888:
        return viewOf(source, 4, keep);
    case QImage::Format_RGBX8888:
        return viewOf(source, 4, keep).extract_band(0, VImage::option()->set("n", 3));
    case QImage::Format_RGBA8888_Premultiplied:
        return unpremultiplied(viewOf(source, 4, keep));
    default:
        break;
    }
    const bool alpha = source.hasAlphaChannel();
    const QImage converted = source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (converted.isNull())
        throw vips::VError("no pixels");
    return viewOf(converted, alpha ? 4 : 3, keep);
}

// One band of grey values taken from `mask` as they are.
VImage borrowGrey(const QImage &mask, QList<QImage> &keep)
{
    if (mask.format() == QImage::Format_Grayscale8 || mask.format() == QImage::Format_Alpha8)
        return viewOf(mask, 1, keep);
    if (mask.format() == QImage::Format_Grayscale16)
        return viewOf(mask.convertToFormat(QImage::Format_Grayscale8), 1, keep);
    QImage opaque = mask;
    if (opaque.hasAlphaChannel())
        opaque = opaque.convertToFormat(QImage::Format_RGBX8888);
    return borrow(opaque, keep).colourspace(VIPS_INTERPRETATION_B_W);
}

// Exactly `width` × `height`: an extra row or column from rounding is cut, a
// missing one copies the edge.
VImage sized(const VImage &image, int width, int height)
{
    if (image.width() == width && image.height() == height)
        return image;
    VImage result = image;
    if (result.width() > width || result.height() > height)
        result = result.extract_area(0, 0, std::min(width, result.width()), std::min(height, result.height()));
    if (result.width() < width || result.height() < height)
        result = result.embed(0, 0, width, height, VImage::option()->set("extend", VIPS_EXTEND_COPY));
    return result;
}

VImage resized(const VImage &image, int width, int height)
{
    const double horizontal = double(width) / image.width();
    const double vertical = double(height) / image.height();
    VImage result = image.resize(horizontal, VImage::option()
                                                 ->set("vscale", vertical)
                                                 ->set("kernel", VIPS_KERNEL_LANCZOS3));
    return sized(result, width, height);
}

} // namespace

PixelGraph::PixelGraph(const QImage &image) : m_state(std::make_unique<State>())
{
    Vips::start();
    try {
        m_state->image = borrow(image, m_state->borrowed);
    } catch (const vips::VError &) {
        vips_error_clear();
        m_state->failed = true;
    }
}

PixelGraph::~PixelGraph() = default;
PixelGraph::PixelGraph(PixelGraph &&) noexcept = default;
PixelGraph &PixelGraph::operator=(PixelGraph &&) noexcept = default;

bool PixelGraph::failed() const
{
    return m_state->failed;
}

QSize PixelGraph::size() const
{
    if (m_state->failed)
        return {};
    return QSize(m_state->image.width(), m_state->image.height());
}

namespace {

// Runs `operation` on the graph's image unless the graph already failed;
// a libvips error fails it.
template<typename Operation>
void apply(bool &failed, VImage &image, Operation operation)
{
    if (failed)
        return;
    try {
        image = operation(image);
    } catch (const vips::VError &) {
        vips_error_clear();
        failed = true;
    }
}

} // namespace

void PixelGraph::transform(int a, int b, int c, int d)
{
    apply(m_state->failed, m_state->image, [=](const VImage &image) {
        const auto is = [&](int ea, int eb, int ec, int ed) { return a == ea && b == eb && c == ec && d == ed; };
        if (is(1, 0, 0, 1))
            return image;
        if (is(-1, 0, 0, 1))
            return image.flip(VIPS_DIRECTION_HORIZONTAL);
        if (is(1, 0, 0, -1))
            return image.flip(VIPS_DIRECTION_VERTICAL);
        if (is(-1, 0, 0, -1))
            return image.rot(VIPS_ANGLE_D180);
        if (is(0, 1, -1, 0)) // (x, y) → (−y, x): clockwise as seen
            return image.rot(VIPS_ANGLE_D90);
        if (is(0, -1, 1, 0))
            return image.rot(VIPS_ANGLE_D270);
        if (is(0, 1, 1, 0))
            return image.rot(VIPS_ANGLE_D90).flip(VIPS_DIRECTION_HORIZONTAL);
        if (is(0, -1, -1, 0))
            return image.rot(VIPS_ANGLE_D90).flip(VIPS_DIRECTION_VERTICAL);
        // libvips' matrix maps (x, y) to (a·x + b·y, c·x + d·y).
        return toUchar(premultiplied(image).affine({double(a), double(c), double(b), double(d)}));
    });
}

void PixelGraph::crop(const QRect &rect)
{
    apply(m_state->failed, m_state->image, [&](const VImage &image) {
        const QRect kept = rect.intersected(QRect(0, 0, image.width(), image.height()));
        if (kept.isEmpty())
            throw vips::VError("empty crop");
        return image.extract_area(kept.x(), kept.y(), kept.width(), kept.height());
    });
}

void PixelGraph::resize(const QSize &size)
{
    const int width = std::max(size.width(), 1);
    const int height = std::max(size.height(), 1);
    apply(m_state->failed, m_state->image, [=](const VImage &image) {
        if (image.width() == width && image.height() == height)
            return image;
        return unpremultiplied(resized(premultiplied(image), width, height));
    });
}

void PixelGraph::blur(double sigma)
{
    if (!(sigma > 0) || !std::isfinite(sigma))
        return;
    apply(m_state->failed, m_state->image, [=](const VImage &image) {
        // Amplitudes down to 1 % keep the bell's tails; a mask of integers
        // would shift flat areas by a level or two.
        const auto gaussian = [](const VImage &input, double deviation) {
            return input.gaussblur(deviation, VImage::option()
                                                  ->set("min_ampl", 0.01)
                                                  ->set("precision", VIPS_PRECISION_FLOAT));
        };
        // Held in memory: the blur's windows overlap, and without it each
        // would evaluate everything before it again.
        const VImage input = premultiplied(image.copy_memory());
        // A wide blur has no detail left to keep: blur a reduced copy and
        // scale it back, which costs the same whatever the radius.
        constexpr double directLimit = 8;
        if (sigma <= directLimit)
            return unpremultiplied(gaussian(input, sigma));
        const double factor = std::floor(sigma / (directLimit / 2));
        const int smallWidth = std::max(int(std::lround(image.width() / factor)), 1);
        const int smallHeight = std::max(int(std::lround(image.height() / factor)), 1);
        const VImage reduced = resized(input, smallWidth, smallHeight).copy_memory();
        const double reducedSigma = sigma * smallWidth / image.width();
        VImage blurred = gaussian(reduced, reducedSigma);
        // Opaque pictures scale back up in bytes, a quarter of the memory.
        blurred = (blurred.has_alpha() ? blurred : toUchar(blurred)).copy_memory();
        return unpremultiplied(resized(blurred, image.width(), image.height()));
    });
}

void PixelGraph::maskWith(const QImage &mask)
{
    apply(m_state->failed, m_state->image, [&](const VImage &image) {
        const VImage grey = resized(borrowGrey(mask, m_state->borrowed), image.width(), image.height());
        if (!image.has_alpha())
            return image.bandjoin(grey);
        const VImage colour = image.extract_band(0, VImage::option()->set("n", image.bands() - 1));
        const VImage alpha = image.extract_band(image.bands() - 1);
        return colour.bandjoin(toUchar((alpha * grey).linear(1.0 / 255, 0.0)));
    });
}

QImage PixelGraph::render(const QColorSpace &colorSpace) const
{
    if (m_state->failed)
        return {};
    try {
        VImage image = m_state->image;
        if (image.bands() < 3)
            image = image.colourspace(VIPS_INTERPRETATION_sRGB);
        image = image.bands() == 3 ? image.bandjoin_const({255}) : toUchar(image.premultiply());
        size_t length = 0;
        void *memory = image.write_to_memory(&length);
        const int width = image.width();
        const int height = image.height();
        if (!memory || length != size_t(width) * size_t(height) * 4) {
            g_free(memory);
            return {};
        }
        QImage result(static_cast<uchar *>(memory), width, height, width * 4,
                      QImage::Format_RGBA8888_Premultiplied, [](void *pixels) { g_free(pixels); }, memory);
        if (result.isNull()) {
            g_free(memory);
            return {};
        }
        result.setColorSpace(colorSpace);
        return result;
    } catch (const vips::VError &) {
        vips_error_clear();
        return {};
    }
}
