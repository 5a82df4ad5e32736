/*
 * Renders 8-bit grey masks for background removal, where 255 keeps a pixel and 0 removes it, and
 * previews the picture through them. The public calls pass their arguments by value to jobs on
 * m_queue, which run the matching "Now" methods. Two locks guard the state the jobs share:
 * m_scaledLock covers the scaled base mask and the scaled original, m_paintedLock the strokes
 * already drawn. The mask caches are keyed by mask id, so changed pixels need a new id; masks made
 * here get a fresh one.
 */
#include "workspace/CutoutMaskRenderer.h"

#include "ai/models/ForegroundMaskError.h"
#include "model/errors/OpenImageError.h"
#include "model/rendering/ImageRenderer.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using Step = EditRecipe::Step;

// Throws the same error for a size beyond the limits and for a failed allocation. The pixels start
// out undefined, so a caller has to write every one of them.
QImage greyImage(int width, int height)
{
    if (!CutoutMaskRenderer::fitsLimits(width, height))
        throw ForegroundMaskError::tooLarge();
    QImage image(width, height, QImage::Format_Grayscale8);
    if (image.isNull())
        throw ForegroundMaskError::tooLarge();
    return image;
}

// The image as an 8-bit grey mask of the same size, values unchanged.
QImage asGrey(const QImage &image)
{
    if (image.format() == QImage::Format_Grayscale8)
        return image;
    QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    if (grey.isNull())
        throw RenderError::failed();
    return grey;
}

// The quarter turn or mirror of `transform` (given for y upwards) applied to
// the pixels of `source`, whose rows count downwards; every pixel moves
// whole.
QImage transformed(const QImage &source, const OrthogonalTransform &transform)
{
    const int width = source.width();
    const int height = source.height();
    // In pixel coordinates (y down) the matrix is (a, −c; −b, d).
    const int xx = transform.a, xy = -transform.c, yx = -transform.b, yy = transform.d;
    const bool swaps = transform.swapsSides();
    QImage target = greyImage(swaps ? height : width, swaps ? width : height);
    // The smallest coordinates the matrix produces over the image; subtracting them moves the
    // result back to start at (0, 0). With a = 0, b = 1, c = -1, d = 0, a 3 × 2 source has minX 0
    // and minY -2, so its top right pixel (2, 0) lands at (0, 0) of the 2 × 3 target: a turn to
    // the left.
    const int minX = std::min(0, xx * (width - 1)) + std::min(0, xy * (height - 1));
    const int minY = std::min(0, yx * (width - 1)) + std::min(0, yy * (height - 1));
    for (int y = 0; y < height; ++y) {
        const uchar *row = source.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            const int tx = xx * x + xy * y - minX;
            const int ty = yx * x + yy * y - minY;
            target.scanLine(ty)[tx] = row[x];
        }
    }
    return target;
}

// Both images must be 8-bit grey and of equal size; the callers see to that. Adding 127 rounds to
// the nearest value: 128 times 128 gives 16511 / 255 = 64. Multiplying by 255 leaves a value
// unchanged and by 0 clears it.
void multiplyInto(QImage &target, const QImage &by)
{
    const int width = target.width();
    for (int y = 0; y < target.height(); ++y) {
        uchar *row = target.scanLine(y);
        const uchar *other = by.constScanLine(y);
        for (int x = 0; x < width; ++x)
            row[x] = uchar((unsigned(row[x]) * other[x] + 127) / 255);
    }
}

} // namespace

CutoutMaskRenderer::CutoutMaskRenderer() : m_queue(QStringLiteral("app.ostrani.cutout-mask")) {}

bool CutoutMaskRenderer::fitsLimits(qint64 width, qint64 height)
{
    // Dividing the pixel limit avoids forming width * height, and the earlier test for height >= 1
    // keeps the divisor from being zero. Integer division loses nothing here: with a limit of 10
    // and a height of 3, a width of 3 passes and 4 does not.
    return width >= 1 && height >= 1 && width <= maximumSide && height <= maximumSide
        && width <= maximumPixels / height;
}

// All white, which is the neutral start for multiplying other masks in.
ForegroundMask CutoutMaskRenderer::blankMask(int width, int height)
{
    QImage image = greyImage(width, height);
    image.fill(255);
    return ForegroundMask{QUuid::createUuid(), image};
}

QFuture<ForegroundMask> CutoutMaskRenderer::renderMask(CutoutDraft draft, int width, int height, int maxDimension,
                                                       bool fullResolution, CancellationToken token)
{
    return m_queue.run([=, this, draft = std::move(draft), token = std::move(token)] {
        return renderMaskNow(draft, width, height, maxDimension, fullResolution, token);
    });
}

QFuture<QImage> CutoutMaskRenderer::previewImage(QImage original, ForegroundMask mask, QList<EditRecipe::Step> steps,
                                                 CancellationToken token)
{
    return m_queue.run([this, original = std::move(original), mask = std::move(mask), steps = std::move(steps),
                        token = std::move(token)] { return previewImageNow(original, mask, steps, token); });
}

QFuture<ForegroundMask> CutoutMaskRenderer::multiply(ForegroundMask a, ForegroundMask b, CancellationToken token)
{
    return m_queue.run([a = std::move(a), b = std::move(b), token = std::move(token)] {
        return multiplyNow(a, b, token);
    });
}

QFuture<ForegroundMask> CutoutMaskRenderer::rebuildMask(QList<EditRecipe::Step> steps, int width, int height,
                                                        CancellationToken token)
{
    return m_queue.run([=, steps = std::move(steps), token = std::move(token)] {
        return rebuildMaskNow(steps, width, height, token);
    });
}

// Holds one entry, for the latest mask and size. The scaling runs outside the lock so that it
// blocks no other job; two jobs that miss together both scale, and the later one's result stays.
QImage CutoutMaskRenderer::scaledBase(const ForegroundMask &mask, const QSize &size)
{
    {
        const QMutexLocker lock(&m_scaledLock);
        if (m_scaledID == mask.id && m_scaled.size() == size)
            return m_scaled;
    }
    QImage scaled = asGrey(mask.image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    const QMutexLocker lock(&m_scaledLock);
    m_scaledID = mask.id;
    m_scaled = scaled;
    return scaled;
}

ForegroundMask CutoutMaskRenderer::renderMaskNow(const CutoutDraft &draft, int width, int height, int maxDimension,
                                                 bool fullResolution, const CancellationToken &token)
{
    token.throwIfCancelled();
    // Stroke coordinates are in pixels of this image size, so a base mask of any other size is
    // refused.
    if (draft.mask.image.width() != width || draft.mask.image.height() != height)
        throw ForegroundMaskError::unavailable();
    const int longSide = std::max(width, height);
    // With nothing to paint, the draft's own mask is returned with its id unchanged.
    if (fullResolution && draft.strokes.isEmpty())
        return draft.mask;
    const int target = fullResolution ? longSide : maxDimension;
    // Shrinks but never enlarges: 4000 × 3000 with a maxDimension of 1000 gives a scale of 0.25
    // and 1000 × 750. At full resolution maxDimension plays no part.
    const double scale = std::min(double(target) / longSide, 1.0);
    const QSize size(std::max(int(std::lround(scale * width)), 1), std::max(int(std::lround(scale * height)), 1));

    // The strokes of the last render but its newest, which is the one that
    // grows while the user paints, are taken as drawn then.
    const QList<CutoutStroke> &strokes = draft.strokes;
    qsizetype painted = 0;
    QImage output;
    {
        const QMutexLocker lock(&m_paintedLock);
        // The stored picture is usable only if its strokes are the first ones of this draft, in
        // the same order. Comparing the counts first keeps std::equal() from reading past the end
        // of the shorter list. After an undo of the newest stroke the stored picture can already
        // be the whole answer.
        if (m_paintedID == draft.mask.id && m_painted.size() == size && m_paintedStrokes.size() <= strokes.size()
            && std::equal(m_paintedStrokes.cbegin(), m_paintedStrokes.cend(), strokes.cbegin())) {
            output = m_painted;
            painted = m_paintedStrokes.size();
        }
    }
    if (output.isNull())
        output = size == QSize(width, height) ? asGrey(draft.mask.image).copy() : scaledBase(draft.mask, size);
    if (output.isNull() || output.size() != size)
        throw RenderError::failed();
    // The pixels may still be shared with m_painted or m_scaled, and the strokes must not reach
    // those.
    output.detach();
    const auto paint = [&](qsizetype from, qsizetype to) {
        QPainter painter(&output);
        if (!painter.isActive())
            throw RenderError::failed();
        painter.setRenderHint(QPainter::Antialiasing);
        // Lets strokes stay in image pixels: at a scale of 0.25, a stroke 40 wide is drawn 10
        // wide.
        painter.scale(double(size.width()) / width, double(size.height()) / height);
        for (qsizetype index = from; index < to; ++index) {
            token.throwIfCancelled();
            const CutoutStroke &stroke = strokes[index];
            const QList<QPointF> &points = stroke.path.points;
            ++m_strokesPainted;
            if (points.isEmpty())
                continue;
            // The colours are opaque, so order matters: a later stroke replaces what lies under
            // it, and the restore brush sets 255 even where the base mask was 0.
            const QColor colour = stroke.brush == CutoutBrush::restore ? Qt::white : Qt::black;
            const double diameter = stroke.path.width;
            // A single point has no line to draw, so a click becomes a filled circle of the
            // brush's diameter.
            if (points.size() == 1) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(colour);
                painter.drawEllipse(points.first(), diameter / 2, diameter / 2);
                continue;
            }
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(colour, diameter, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPolyline(points.constData(), int(points.size()));
        }
    };
    // With five strokes of which three are stored, kept is 4: the fourth is painted and stored,
    // then the fifth goes on top for this result only. Without strokes, max() turns -1 into 0.
    const qsizetype kept = std::max(strokes.size() - 1, painted);
    paint(painted, kept);
    if (!fullResolution && kept > painted) {
        const QMutexLocker lock(&m_paintedLock);
        m_paintedID = draft.mask.id;
        // Shares the pixels for now; QImage copies them on the next write, so the newest stroke
        // painted below stays out of m_painted.
        m_painted = output;
        m_paintedStrokes = strokes.mid(0, kept);
    }
    paint(kept, strokes.size());
    token.throwIfCancelled();
    return ForegroundMask{QUuid::createUuid(), output};
}

// Keyed by QImage's cacheKey(), which copies sharing the same pixels have in common and which
// changes when the pixels do. As in scaledBase(), one entry is held and the scaling runs outside
// the lock.
QImage CutoutMaskRenderer::scaledOriginal(const QImage &original, const QSize &size)
{
    {
        const QMutexLocker lock(&m_scaledLock);
        if (m_scaledOriginalKey == original.cacheKey() && m_scaledOriginal.size() == size)
            return m_scaledOriginal;
    }
    QImage scaled;
    const qint64 pixels = qint64(original.width()) * original.height();
    // True when a side shrinks below 45 percent: from 4000, 1700 qualifies (34000 < 36000) and
    // 1800 does not.
    const bool shrinksMuch = 20 * size.width() < 9 * original.width() || 20 * size.height() < 9 * original.height();
    if (original.format() == QImage::Format_RGB888 && pixels >= (1 << 20) && shrinksMuch) {
        // Qt scales large 24-bit images that shrink a lot through 32-bit
        // pixels and back, and its own way holds more than the one full-size
        // 32-bit copy it needs. Making that copy here and dropping it before
        // converting back gives the same bytes at a lower peak.
        QImage wide = original.convertToFormat(QImage::Format_RGB32);
        // If the 32-bit copy could not be made, scaled stays null through the conversion and the
        // check below throws.
        if (!wide.isNull())
            scaled = wide.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        wide = QImage();
        scaled = scaled.convertToFormat(QImage::Format_RGB888);
    } else {
        scaled = original.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    ++m_sourceScalings;
    if (scaled.isNull())
        throw RenderError::failed();
    const QMutexLocker lock(&m_scaledLock);
    m_scaledOriginalKey = original.cacheKey();
    m_scaledOriginal = scaled;
    return scaled;
}

QImage CutoutMaskRenderer::previewImageNow(const QImage &original, const ForegroundMask &mask,
                                           const QList<EditRecipe::Step> &steps, const CancellationToken &token)
{
    token.throwIfCancelled();
    QImage source = original;
    QList<EditRecipe::Step> masked = steps;
    // When a resize is the only step, the scaled original comes from the cache and the step is
    // dropped, as its work is done. Repeated previews during painting then don't scale the full
    // picture each time.
    if (steps.size() == 1 && steps.first().kind() == EditRecipe::Step::Kind::resize) {
        source = scaledOriginal(original, steps.first().get<PixelSize>()->toSize());
        masked.clear();
    }
    masked.append(EditRecipe::Step::foregroundMask(mask));
    const OpenedImage opened{QUrl::fromLocalFile(QStringLiteral("/cutout-draft")), source, 1, std::nullopt};
    return ImageRenderer::render(opened, masked, QSizeF(source.size()), false, token).image;
}

ForegroundMask CutoutMaskRenderer::multiplyNow(const ForegroundMask &a, const ForegroundMask &b,
                                               const CancellationToken &token)
{
    token.throwIfCancelled();
    if (a.image.size() != b.image.size())
        throw ForegroundMaskError::unavailable();
    QImage product = greyImage(a.image.width(), a.image.height());
    const QImage first = asGrey(a.image);
    // Copied row by row because the two images may pad their rows differently. The product has its
    // own pixels, so multiplying leaves mask `a` as it was.
    for (int y = 0; y < product.height(); ++y)
        std::memcpy(product.scanLine(y), first.constScanLine(y), size_t(product.width()));
    multiplyInto(product, asGrey(b.image));
    token.throwIfCancelled();
    return ForegroundMask{QUuid::createUuid(), product};
}

// Replays the steps in order on an all-white mask of the starting size. Without steps the result
// is that white mask.
ForegroundMask CutoutMaskRenderer::rebuildMaskNow(const QList<EditRecipe::Step> &steps, int width, int height,
                                                  const CancellationToken &token)
{
    token.throwIfCancelled();
    QImage running = blankMask(width, height).image;
    for (const Step &step : steps) {
        token.throwIfCancelled();
        if (const auto *geometry = step.get<OrthogonalTransform>()) {
            running = transformed(running, *geometry);
        } else if (const auto *crop = step.get<Step::Crop>()) {
            // The crop's rectangle as the image renderer places it.
            const QRect rect = ImageRenderer::cropRect(*crop, running.size()).intersected(QRect({}, running.size()));
            if (rect.isEmpty())
                throw RenderError::failed();
            running = running.copy(rect);
        } else if (const auto *mask = step.get<ForegroundMask>()) {
            // A mask has to match the size reached at this point, not the starting size: after a
            // quarter turn of 400 × 300 and a crop to 100 × 100, only a 100 × 100 mask is
            // accepted.
            if (mask->image.size() != running.size())
                throw RenderError::failed();
            running.detach();
            multiplyInto(running, asGrey(mask->image));
        } else {
            // Any other kind of step, a resize included, makes the whole rebuild fail rather than
            // being skipped, since later masks and crops depend on the size it would leave.
            throw RenderError::failed();
        }
    }
    QImage result = greyImage(running.width(), running.height());
    for (int y = 0; y < result.height(); ++y)
        std::memcpy(result.scanLine(y), running.constScanLine(y), size_t(result.width()));
    token.throwIfCancelled();
    return ForegroundMask{QUuid::createUuid(), result};
}
