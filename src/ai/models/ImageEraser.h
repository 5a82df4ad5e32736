#pragma once

#include "platform/Cancellation.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <opencv2/core/mat.hpp>

#include <functional>

// Fills a painted area of an image with the erase component: the image and
// the mask are stretched to the model's own size, the model runs once, and
// its picture, stretched back, replaces the image only under the mask, with
// the image's own alpha. Nothing in it is specific to one fill model: any
// model meeting the contract below works. Immutable after construction; one
// erase() at a time.
class ImageEraser
{
public:
    // Runs the model: "image" [1, 3, H, W] (0…1, planes red, green, blue) and
    // "mask" [1, 1, H, W] (1 = fill) in, "output" [1, 3, H, W] out.
    using Prediction = std::function<cv::Mat(const cv::Mat &image, const cv::Mat &mask)>;

    // The eraser of the compiled model at `modelPath` (its folder, or the
    // model file itself). Throws ModelLoadError when the model cannot be
    // loaded and AIModelError::invalidModel when it breaks the contract:
    // 32-bit float inputs "image" [1, 3, H, W] and "mask" [1, 1, H, W] with
    // the same fixed H and W, and an output "output" [1, 3, H, W] of 32- or
    // 16-bit floats.
    explicit ImageEraser(const QString &modelPath);
    // Runs `prediction` at `modelSize` (W × H).
    ImageEraser(QSize modelSize, Prediction prediction);

    QSize modelSize() const { return m_modelSize; }
    const Prediction &prediction() const { return m_prediction; }

    // `image` with the area under `mask` (same size; white fills, black keeps,
    // grey blends) filled by the model; pixels outside the mask are the
    // image's own, every filled pixel keeps the image's alpha. The result is
    // premultiplied RGBA8888 in the image's RGB colour space (sRGB when it has
    // none, or a grey or CMYK one). Throws EraseError::invalidMask (sizes
    // differ, or no image), AIModelError::invalidModel (an output of another
    // shape or with values that are not finite), RenderError::failed (memory),
    // CancelledError (before the model runs and after it) and the runtime's
    // own errors.
    QImage erase(const QImage &image, const QImage &mask, const CancellationToken &token) const;

private:
    QSize m_modelSize;
    Prediction m_prediction;
};
