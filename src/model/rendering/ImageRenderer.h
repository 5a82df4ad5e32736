#pragma once

#include "model/edit/EditRecipe.h"
#include "model/rendering/OpenedImage.h"
#include "platform/Cancellation.h"
#include "platform/SerialQueue.h"

#include <QFuture>
#include <QList>
#include <QRect>
#include <QSizeF>

// Turns a decoded image plus the steps of an edit recipe into a new bitmap,
// for display (on previews, at the preview's scale) and for saving (at full
// resolution). A serialised background service: renders run one at a time on
// its queue; callers await the future and drop results that are no longer
// current.
//
// Steps are given in pixels of the source (`sourceSize`); when the input is a
// preview, every absolute amount of a step (resize and snapshot sizes, blur
// radius, output size) is scaled by the preview's scale. The output has the
// recipe's output size at that scale, each side rounded and at least 1, as
// 8-bit RGBA premultiplied in the input's colour space when that is an RGB
// space, else sRGB. Resampling and blurring extend the edge pixels, so no
// dark or transparent fringe appears along the borders.
class ImageRenderer
{
public:
    ImageRenderer();

    // Runs render() on the service's queue.
    QFuture<OpenedImage> renderLater(OpenedImage input, QList<EditRecipe::Step> steps, QSizeF sourceSize,
                                     bool fullResolution, CancellationToken token = {});

    // Renders on the calling thread. No steps return `input` itself, its
    // annotation presentation included; otherwise the result carries none.
    // Throws CancelledError when `token` is cancelled before the work starts
    // or by its end, RenderError::failed when a bitmap cannot be made, and
    // the annotation drawing's failure as it is.
    static OpenedImage render(const OpenedImage &input, const QList<EditRecipe::Step> &steps,
                              const QSizeF &sourceSize, bool fullResolution, const CancellationToken &token = {});

    // Where `crop`, drawn on an image of its input size, lies on the image as
    // it is now (a preview, or after resizes): at least 1 pixel a side.
    static QRect cropRect(const EditRecipe::Step::Crop &crop, const QSize &current);

private:
    SerialQueue m_queue;
};
