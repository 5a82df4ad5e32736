/*
 * Runs the steps of a recipe over a bitmap by way of a pixel graph, either on the calling thread
 * or through a serial queue. One scale, worked out from the bitmap and the source size, is applied
 * to the absolute amounts of the steps. Most work is added to the graph; annotations need real
 * pixels, so the graph is rendered, drawn over and started anew from the result. A last resize
 * sets the final size before the output is rendered.
 */
#include "model/rendering/ImageRenderer.h"

#include "model/errors/OpenImageError.h"
#include "model/rendering/AnnotationDrawing.h"
#include "platform/PixelGraph.h"

#include <algorithm>
#include <cmath>

namespace {

using Step = EditRecipe::Step;

// An absolute amount of a step at the preview's scale, rounded (halves away
// from zero) and at least 1.
int scaledSide(double amount, double scale)
{
    // At scale 0.25, a side of 6 is 1.5 and gives 2, while a side of 1 rounds to 0 and is raised
    // to 1.
    return std::max(int(std::lround(amount * scale)), 1);
}

QSize scaledSize(const QSizeF &size, double scale)
{
    return QSize(scaledSide(size.width(), scale), scaledSide(size.height(), scale));
}

double ratio(double numerator, double denominator)
{
    return denominator > 0 ? numerator / denominator : 1;
}

QImage renderedOrFail(const PixelGraph &graph, const QColorSpace &colorSpace)
{
    QImage image = graph.render(colorSpace);
    if (image.isNull())
        throw RenderError::failed();
    return image;
}

} // namespace

ImageRenderer::ImageRenderer() : m_queue(QStringLiteral("app.ostrani.render")) {}

QFuture<OpenedImage> ImageRenderer::renderLater(OpenedImage input, QList<EditRecipe::Step> steps, QSizeF sourceSize,
                                                bool fullResolution, CancellationToken token)
{
    // The job owns its inputs, since it may run after the caller's have gone. It does not use the
    // renderer object, as render() is static.
    return m_queue.run([input = std::move(input), steps = std::move(steps), sourceSize, fullResolution,
                        token = std::move(token)] {
        return render(input, steps, sourceSize, fullResolution, token);
    });
}

OpenedImage ImageRenderer::render(const OpenedImage &input, const QList<EditRecipe::Step> &steps,
                                  const QSizeF &sourceSize, bool fullResolution, const CancellationToken &token)
{
    token.throwIfCancelled();
    if (steps.isEmpty())
        return input;
    const QImage &bitmap = input.image;
    if (bitmap.isNull())
        throw RenderError::failed();
    const QSizeF source = fullResolution ? QSizeF(bitmap.size()) : sourceSize;
    double scale = 1;
    // A 1000 by 750 preview of a 4000 by 3000 source gives 0.25. The cap at 1 keeps amounts from
    // growing when the bitmap is larger than the source; a source without area leaves the scale at
    // 1.
    if (source.width() > 0 && source.height() > 0)
        scale = std::min({bitmap.width() / source.width(), bitmap.height() / source.height(), 1.0});
    const QColorSpace colorSpace = renderColorSpace(bitmap);

    PixelGraph graph(bitmap);
    for (const Step &step : steps) {
        if (const auto *geometry = step.get<OrthogonalTransform>()) {
            // The matrix is given for y upwards; pixel rows count downwards.
            graph.transform(geometry->a, -geometry->b, -geometry->c, geometry->d);
        } else if (const auto *crop = step.get<Step::Crop>()) {
            // Takes no scale: the crop is fitted to the graph's current size, which has the scale
            // in it already.
            graph.crop(ImageRenderer::cropRect(*crop, graph.size()));
        } else if (const auto *resize = step.get<PixelSize>()) {
            graph.resize(scaledSize(resize->toSizeF(), scale));
        } else if (const auto *annotations = step.get<Step::Annotations>()) {
            const QImage pixels = renderedOrFail(graph, colorSpace);
            // The canvas size is passed unscaled, because flattening stretches the canvas over
            // whatever pixels it gets.
            graph = PixelGraph(flattenAnnotations(annotations->annotations, pixels,
                                                  annotations->canvasSize.toSizeF(), token));
        } else if (const auto *mask = step.get<ForegroundMask>()) {
            if (mask->image.isNull())
                throw RenderError::failed();
            graph.maskWith(mask->image);
        } else if (const auto *snapshot = step.get<PixelSnapshot>()) {
            if (snapshot->image.isNull())
                throw RenderError::failed();
            QImage pixels = snapshot->image;
            // Brings the snapshot into the space the whole run works in; one without a valid space
            // goes on as it is.
            if (pixels.colorSpace().isValid() && pixels.colorSpace() != colorSpace)
                pixels = pixels.convertedToColorSpace(colorSpace);
            // Replaces the graph, so the results of all earlier steps are dropped. The snapshot
            // has source-scale pixels and is then shrunk to the preview's scale.
            graph = PixelGraph(pixels);
            graph.resize(scaledSize(QSizeF(pixels.size()), scale));
        } else if (const auto *blur = step.get<Step::Blur>()) {
            graph.blur(scale * blur->radius);
        }
    }
    // Sizes rounded step by step can drift from the recipe's own output size, so that size is
    // worked out from the source and scaled once.
    graph.resize(scaledSize(EditRecipe(steps).outputSize(source), scale));
    const QImage output = renderedOrFail(graph, colorSpace);
    token.throwIfCancelled();
    return OpenedImage{input.url, output, input.imageCount, std::nullopt};
}

QRect ImageRenderer::cropRect(const Step::Crop &crop, const QSize &current)
{
    const double horizontal = ratio(current.width(), crop.inputSize.width);
    const double vertical = ratio(current.height(), crop.inputSize.height);
    // Edges are rounded rather than the width, so crops that touch on the input still touch here.
    // With an input 1000 wide and an image 250 wide, x = 10 and width 50 give edges 2.5 and 15, so
    // left is 3, right 15 and the width 12.
    const int left = int(std::lround(horizontal * crop.rect.x));
    const int top = int(std::lround(vertical * crop.rect.y));
    const int right = int(std::lround(horizontal * (crop.rect.x + crop.rect.width)));
    const int bottom = int(std::lround(vertical * (crop.rect.y + crop.rect.height)));
    return QRect(left, top, std::max(right - left, 1), std::max(bottom - top, 1));
}
