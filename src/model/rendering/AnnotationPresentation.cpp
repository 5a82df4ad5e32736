/*
 * Splits a recipe into steps to render as pixels and annotation layers to draw over the result,
 * then draws those layers into a painter or onto a copy of a bitmap. The split first finds the
 * last step that needs earlier annotations as pixels, then walks forward while tracking the
 * picture's size. Each step other than annotations stays a pixel step and also moves the layers
 * gathered so far, which keeps both halves aligned. Flattening prepares the bitmap and then uses
 * the same drawing routine as a painter on screen would.
 */
#include "model/rendering/AnnotationPresentation.h"

#include "model/errors/OpenImageError.h"
#include "model/rendering/AnnotationDrawing.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

using Step = EditRecipe::Step;

bool hasMosaic(const Step &step)
{
    const auto *annotations = step.get<Step::Annotations>();
    return annotations
        && std::any_of(annotations->annotations.begin(), annotations->annotations.end(),
                       [](const Annotation &annotation) { return annotation.tool == MarkupTool::mosaic; });
}

// The last step that must see the annotations before it as pixels; -1 when
// none does.
qsizetype barrierIndex(const QList<Step> &steps)
{
    // Searched from the end, so the first hit is the last barrier.
    for (qsizetype i = steps.size() - 1; i >= 0; --i) {
        switch (steps[i].kind()) {
        case Step::Kind::foregroundMask:
        case Step::Kind::pixelSnapshot:
        case Step::Kind::blur:
            return i;
        case Step::Kind::annotations:
            // Annotations without a mosaic do not read the pixels below them, so the search goes
            // on past them.
            if (hasMosaic(steps[i]))
                return i;
            break;
        case Step::Kind::geometry:
        case Step::Kind::crop:
        case Step::Kind::resize:
            break;
        }
    }
    return -1;
}

// A side without length gives 1, so the scale stays finite.
double ratio(double numerator, double denominator)
{
    return denominator > 0 ? numerator / denominator : 1;
}

// How a pixel step moves the picture laid out so far, and the size after it.
struct Movement
{
    QTransform transform;
    QSizeF size;
};

Movement movement(const Step &step, const QSizeF &size)
{
    if (const auto *geometry = step.get<OrthogonalTransform>()) {
        // The matrix is given for y upwards; carried over to y downwards.
        const QTransform matrix(geometry->a, -geometry->b, -geometry->c, geometry->d, 0, 0);
        // The turned picture may lie at negative coordinates and is moved back to the origin. With
        // a = 0, b = -1, c = 1, d = 0, a 400 by 300 picture maps to x from -300 to 0 and y from 0
        // to 400; shifting by 300 gives a 300 by 400 picture.
        const QRectF mapped = matrix.mapRect(QRectF(QPointF(0, 0), size));
        return {matrix * QTransform::fromTranslate(-mapped.left(), -mapped.top()), mapped.size()};
    }
    if (const auto *crop = step.get<Step::Crop>())
        return {QTransform::fromTranslate(-crop->rect.x, -crop->rect.y), crop->rect.size().toSizeF()};
    if (const auto *resize = step.get<PixelSize>()) {
        return {QTransform::fromScale(ratio(resize->width, size.width()), ratio(resize->height, size.height())),
                resize->toSizeF()};
    }
    // A snapshot is a barrier, so no layer exists yet when it is reached; just its size matters to
    // the layers that follow.
    if (const auto *snapshot = step.get<PixelSnapshot>())
        return {QTransform(), QSizeF(snapshot->image.size())};
    return {QTransform(), size};
}

} // namespace

SeparatedAnnotationOverlay separatingAnnotationOverlay(const QList<Step> &steps, const QSizeF &sourceSize)
{
    const qsizetype barrier = barrierIndex(steps);
    SeparatedAnnotationOverlay result;
    QList<AnnotationPresentation::Layer> layers;
    QSizeF running = sourceSize;

    // Stretches the step's canvas over the picture as it is at this step: a canvas 200 wide on a
    // picture 400 wide scales by 2. The clip starts as the whole picture.
    const auto addLayer = [&](const QList<Annotation> &annotations, const PixelSize &canvas) {
        if (annotations.isEmpty())
            return;
        layers.append({annotations,
                       QTransform::fromScale(ratio(running.width(), canvas.width),
                                             ratio(running.height(), canvas.height)),
                       QRectF(QPointF(0, 0), running)});
    };

    // For annotations A, blur, annotations B, crop, the barrier is 1: A, blur and crop become
    // pixel steps, and B becomes a layer that the crop moves.
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const Step &step = steps[i];
        if (const auto *annotations = step.get<Step::Annotations>()) {
            if (i < barrier) {
                result.pixelSteps.append(step);
            } else if (i == barrier) {
                const QList<Annotation> &list = annotations->annotations;
                qsizetype lastMosaic = list.size() - 1;
                // Ends without a bounds test because an annotations step is a barrier only when it
                // holds a mosaic. For arrow, mosaic, text it stops at 1: the first two go to
                // pixels, the text to a layer.
                while (list[lastMosaic].tool != MarkupTool::mosaic)
                    --lastMosaic;
                result.pixelSteps.append(Step::annotations(list.mid(0, lastMosaic + 1), annotations->canvasSize));
                addLayer(list.mid(lastMosaic + 1), annotations->canvasSize);
            } else {
                addLayer(annotations->annotations, annotations->canvasSize);
            }
            continue;
        }
        result.pixelSteps.append(step);
        const Movement moved = movement(step, running);
        const QRectF bounds(QPointF(0, 0), moved.size);
        for (AnnotationPresentation::Layer &layer : layers) {
            // The movement is multiplied on the right, so it applies after what the layer has been
            // through already.
            layer.transform = layer.transform * moved.transform;
            // The clip is cut at each step, so parts cropped away stay hidden even if a later step
            // enlarges the picture. A 400 by 300 clip cropped to 200 by 200 at (100, 50) moves to
            // (-100, -50) and is cut to (0, 0, 200, 200).
            layer.clip = moved.transform.mapRect(layer.clip).intersected(bounds);
        }
        running = moved.size;
    }
    if (!layers.isEmpty())
        result.presentation = AnnotationPresentation{layers, running};
    return result;
}

void AnnotationPresentation::draw(QPainter &painter, const QRectF &rect, const QColorSpace &target) const
{
    painter.save();
    painter.translate(rect.topLeft());
    painter.scale(rect.width() / std::max(size.width(), 1.0), rect.height() / std::max(size.height(), 1.0));
    painter.setClipRect(QRectF(QPointF(0, 0), size), Qt::IntersectClip);
    for (const Layer &layer : layers) {
        if (layer.clip.isEmpty())
            continue;
        painter.save();
        // Set before the layer's transform, since the clip is in presentation coordinates and not
        // in those of the canvas.
        painter.setClipRect(layer.clip, Qt::IntersectClip);
        painter.setTransform(layer.transform, true);
        for (const Annotation &annotation : layer.annotations)
            drawAnnotation(annotation, painter, target);
        painter.restore();
    }
    painter.restore();
}

QImage AnnotationPresentation::flatten(const QImage &bitmap, int longestSide, bool fullResolution) const
{
    if (bitmap.isNull())
        throw RenderError::failed();
    const QColorSpace colorSpace = renderColorSpace(bitmap);
    const double longer = std::max(bitmap.width(), bitmap.height());
    // A 4000 by 3000 bitmap with a longest side of 1000 scales by 0.25 to 1000 by 750. The lower
    // bound of 1 below keeps a very thin picture from losing a side.
    const double scale = fullResolution ? 1.0 : std::min(double(longestSide) / longer, 1.0);
    const QSize output(std::max(int(std::lround(bitmap.width() * scale)), 1),
                       std::max(int(std::lround(bitmap.height() * scale)), 1));
    QImage canvas = output == bitmap.size()
                        ? bitmap
                        : bitmap.scaled(output, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    canvas = canvas.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (canvas.isNull())
        throw RenderError::failed();
    // This labels the pixels without converting them; the annotation colours are converted to the
    // same space when drawn.
    canvas.setColorSpace(colorSpace);
    QPainter painter(&canvas);
    if (!painter.isActive())
        throw RenderError::failed();
    draw(painter, QRectF(QPointF(0, 0), QSizeF(output)), colorSpace);
    painter.end();
    return canvas;
}
