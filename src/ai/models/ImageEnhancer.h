#pragma once

#include "platform/Cancellation.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <opencv2/core/mat.hpp>

#include <functional>

// Enlarges an image up to four times with the enhance component: the image is
// cut into overlapping square tiles, the model enlarges each tile four times,
// the centre ("core") of each result goes to its place in the output, and
// transparency comes back from the source where the source is not opaque.
// Immutable after construction; one enhance() at a time.
class ImageEnhancer
{
public:
    // Tiles completed and tiles in total.
    using Progress = std::function<void(int done, int total)>;
    // Runs the model on one tile, [1, 3, inputSize, inputSize] 32-bit floats
    // in 0…1 (planes red, green, blue), and returns its output, which must be
    // [1, 3, 4·inputSize, 4·inputSize] 32- or 16-bit floats.
    using Prediction = std::function<cv::Mat(const cv::Mat &tile)>;

    static constexpr int modelInputSize = 522;
    static constexpr int modelPadding = 64;

    // The enhancer of the compiled model at `modelPath` (its folder, or the
    // model file itself), with tiles of 522 and a margin of 64. Throws
    // ModelLoadError when the model cannot be loaded and
    // AIModelError::invalidModel when it breaks the contract: exactly one
    // input, 32-bit float [1, 3, 522, 522], and one output, 32- or 16-bit
    // float [1, 3, 2088, 2088].
    explicit ImageEnhancer(const QString &modelPath);
    // Tiles of `inputSize` with a margin of `padding` around each core;
    // inputSize > 2·padding, both even.
    ImageEnhancer(int inputSize, int padding, Prediction prediction);

    // The prediction of the model at `modelPath` after the contract check
    // above (same errors).
    static Prediction loadPrediction(const QString &modelPath);

    // The enhanced image, of outputSize(), in the source's RGB colour space
    // (sRGB when it has none), as premultiplied RGBA8888. `progress` is called
    // on this thread with (0, total) and after each tile. Throws
    // AIModelError::imageTooLarge (a side outside 1…32768, or over 40 million
    // pixels), AIModelError::invalidModel (an output of another shape or type,
    // or with a value that is not finite), RenderError::failed (a bitmap or
    // array that cannot be allocated), CancelledError (checked before each
    // tile, after each prediction and before the alpha step), and the
    // prediction's own errors.
    QImage enhance(const QImage &source, const Progress &progress, const CancellationToken &token) const;

    // The enhanced size of a width × height input: at most four times each
    // side, within 40 million pixels and 32768 pixels a side, each side at
    // least 1. A side that is not positive comes back unchanged.
    static QSize outputSize(int width, int height);

    int stride() const { return m_inputSize - 2 * m_padding; }
    // Tiles in total for a width × height source.
    int tileCount(int width, int height) const;

private:
    cv::Mat tileInput(const QImage &pixels, int left, int top) const;
    void placeCore(const cv::Mat &output, int coreWidth, int coreHeight, QImage &target, const QRect &place) const;

    int m_inputSize;
    int m_padding;
    Prediction m_prediction;
};
