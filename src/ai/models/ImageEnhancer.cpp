/*
 * Enlarges an image up to four times with a network that takes fixed-size tiles. The source is cut
 * into cores one stride apart; each is fed with a mirrored margin of context, and just the core of
 * the prediction is placed in the output, which hides tile seams. Work stays in sRGB until all
 * tiles are placed and transparent areas are restored, and the result is then converted to its
 * final colour space. The token is checked around each prediction.
 */
#include "ai/models/ImageEnhancer.h"

#include "ai/models/AIModelError.h"
#include "ai/models/ModelPixels.h"
#include "ai/models/OnnxNetwork.h"
#include "model/errors/OpenImageError.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int scaleFactor = 4;
constexpr int64_t largestSide = 32768;
// Limits the source; outputSize() holds the result to the same area and side.
constexpr int64_t largestArea = 40'000'000;

// Mirrors t into 0…n − 1 without repeating the edge sample.
int reflect(int t, int n)
{
    // A single sample would make the period 0 and the remainder below undefined.
    if (n < 2)
        return 0;
    // With n = 5 the period is 8: t = −1 becomes 7 and then 1, and t = 5 becomes 3. The remainder
    // lets t lie several periods outside, as happens when an image is smaller than the margin.
    const int period = 2 * n - 2;
    t %= period;
    if (t < 0)
        t += period;
    return t < n ? t : period - t;
}

// 0 for a negative value, else min(value, 1) × 255 to the nearest integer,
// halves away from zero. `value` is finite.
inline uchar toByte(float value)
{
    const float scaled = std::clamp(value, 0.0f, 1.0f) * 255.0f;
    // The cast drops the fraction, which then decides the rounding: 0.5 scales to 127.5 and gives
    // 128.
    const int whole = int(scaled);
    return uchar(whole + (scaled - float(whole) >= 0.5f ? 1 : 0));
}

// The fully opaque test of the alpha step.
bool isOpaque(const QImage &pixels)
{
    for (int y = 0; y < pixels.height(); ++y) {
        const uchar *row = pixels.constScanLine(y);
        for (int x = 0; x < pixels.width(); ++x) {
            if (row[4 * x + 3] != 255)
                return false;
        }
    }
    return true;
}

// Keeps the model's pixels only where the upscaled source is fully opaque 3
// pixels around (a disc of radius 3), and the plain upscale of the source
// everywhere else, edges and semi-transparent pixels included.
void restoreAlpha(QImage &enhanced, const QImage &pixels)
{
    // An opaque source has nothing to restore, which saves a second full-size upscale.
    if (isOpaque(pixels))
        return;
    cv::Mat scaled;
    cv::resize(ModelPixels::view(pixels), scaled, cv::Size(enhanced.width(), enhanced.height()), 0, 0,
               cv::INTER_LINEAR);
    cv::Mat alpha;
    cv::extractChannel(scaled, alpha, 3);
    const cv::Mat disc = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(7, 7));
    // Erosion takes the minimum under the disc, so alpha stays 255 just where the whole
    // neighbourhood is opaque. Replicated borders keep the image's outer edge from counting as
    // transparent.
    cv::erode(alpha, alpha, disc, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    cv::Mat keepUpscale = alpha != 255;
    // Copies colour and alpha together, both premultiplied, through a view that writes into
    // `enhanced`.
    scaled.copyTo(ModelPixels::view(enhanced), keepUpscale);
}

} // namespace

ImageEnhancer::ImageEnhancer(const QString &modelPath)
    : ImageEnhancer(modelInputSize, modelPadding, loadPrediction(modelPath))
{
}

ImageEnhancer::ImageEnhancer(int inputSize, int padding, Prediction prediction)
    : m_inputSize(inputSize), m_padding(padding), m_prediction(std::move(prediction))
{
    // The margins on both sides must leave a core between them, or the tiles would not advance.
    Q_ASSERT(inputSize > 2 * padding && inputSize % 2 == 0 && padding % 2 == 0);
}

ImageEnhancer::Prediction ImageEnhancer::loadPrediction(const QString &modelPath)
{
    auto network = std::make_shared<OnnxNetwork>(ModelPixels::modelFile(modelPath));
    if (network->inputs().size() != 1 || network->outputs().size() != 1)
        throw AIModelError::invalidModel();
    const OnnxNetwork::Tensor &input = network->inputs()[0];
    const OnnxNetwork::Tensor &output = network->outputs()[0];
    const int outputSide = scaleFactor * modelInputSize;
    // The input must be 32-bit because tileInput() builds such tiles; a 16-bit output is accepted
    // because placeCore() widens it.
    if (input.elementType != OnnxNetwork::Tensor::float32 || !input.hasShape({1, 3, modelInputSize, modelInputSize})
        || (output.elementType != OnnxNetwork::Tensor::float32 && output.elementType != OnnxNetwork::Tensor::float16)
        || !output.hasShape({1, 3, outputSide, outputSide}))
        throw AIModelError::invalidModel();
    // The closure shares ownership of the network, so the network lives as long as any copy of the
    // prediction.
    return [network, inputName = input.name, outputName = output.name](const cv::Mat &tile) {
        return network->run({{inputName, tile}}, {outputName}).front();
    };
}

int ImageEnhancer::tileCount(int width, int height) const
{
    // Rounds up in each direction, so a partial last tile counts: with a stride of 100, a width of
    // 250 gives 3 columns. This must agree with the loops in enhance(), or progress would not end
    // at the total.
    return ((width + stride() - 1) / stride()) * ((height + stride() - 1) / stride());
}

QImage ImageEnhancer::enhance(const QImage &source, const Progress &progress, const CancellationToken &token) const
{
    token.throwIfCancelled();
    const int w = source.width();
    const int h = source.height();
    // The sizes are tested for at least 1 first, which keeps the division valid.
    if (w < 1 || h < 1 || w > largestSide || h > largestSide || w > largestArea / h)
        throw AIModelError::imageTooLarge();
    const QSize size = outputSize(w, h);
    const int W = size.width();
    const int H = size.height();
    const QColorSpace sRGB(QColorSpace::SRgb);

    return ModelPixels::allocating([&] {
        const QImage pixels = ModelPixels::bitmap(source, sRGB);
        QImage output(W, H, QImage::Format_RGBA8888_Premultiplied);
        if (output.isNull())
            throw RenderError::failed();
        output.setColorSpace(sRGB);

        const int s = stride();
        const int total = tileCount(w, h);
        int done = 0;
        if (progress)
            progress(0, total);
        for (int ty = 0; ty < h; ty += s) {
            const int ch = std::min(h - ty, s);
            for (int tx = 0; tx < w; tx += s) {
                const int cw = std::min(w - tx, s);
                token.throwIfCancelled();
                cv::Mat predicted = m_prediction(tileInput(pixels, tx, ty));
                token.throwIfCancelled();
                // Both edges come from the same formula, so one tile's right edge is the next
                // one's left and no gap or overlap appears. With w = 300, W = 1000 and a stride of
                // 128, the edges fall at 0, 426, 853 and 1000.
                const int left = int(int64_t(tx) * W / w);
                const int right = int(int64_t(tx + cw) * W / w);
                const int top = int(int64_t(ty) * H / h);
                const int bottom = int(int64_t(ty + ch) * H / h);
                placeCore(predicted, cw, ch, output, QRect(left, top, right - left, bottom - top));
                predicted.release();
                ++done;
                if (progress)
                    progress(done, total);
            }
        }
        token.throwIfCancelled();
        // Has to run before the colour conversion, while the output and `pixels` are both in sRGB.
        restoreAlpha(output, pixels);
        const QColorSpace colorSpace = ModelPixels::resultColorSpace(source);
        if (colorSpace != sRGB)
            output.convertToColorSpace(colorSpace);
        if (output.isNull())
            throw RenderError::failed();
        return output;
    });
}

// Builds planar RGB in 0…1, with the core starting `m_padding` samples in; margins beyond the
// image are mirrored.
cv::Mat ImageEnhancer::tileInput(const QImage &pixels, int left, int top) const
{
    const int side = m_inputSize;
    const int sizes[] = {1, 3, side, side};
    cv::Mat tile(4, sizes, CV_32F);
    // The mirrored columns are the same for each row, so they are worked out once per tile.
    std::vector<int> columns(size_t(side), 0);
    for (int j = 0; j < side; ++j)
        columns[size_t(j)] = reflect(left + j - m_padding, pixels.width());
    uchar *planes[3];
    for (int c = 0; c < 3; ++c)
        planes[c] = tile.data + size_t(c) * tile.step[1];
    for (int i = 0; i < side; ++i) {
        const uchar *row = pixels.constScanLine(reflect(top + i - m_padding, pixels.height()));
        float *red = reinterpret_cast<float *>(planes[0] + size_t(i) * tile.step[2]);
        float *green = reinterpret_cast<float *>(planes[1] + size_t(i) * tile.step[2]);
        float *blue = reinterpret_cast<float *>(planes[2] + size_t(i) * tile.step[2]);
        for (int j = 0; j < side; ++j) {
            const uchar *pixel = row + 4 * columns[size_t(j)];
            const float alpha = pixel[3];
            // Undoes the premultiplication: 64 at alpha 128 gives 0.5. Alpha 0 has no colour to
            // recover and would divide by zero, so it becomes black.
            if (pixel[3] == 0) {
                red[j] = green[j] = blue[j] = 0.0f;
            } else {
                red[j] = std::min(float(pixel[0]) / alpha, 1.0f);
                green[j] = std::min(float(pixel[1]) / alpha, 1.0f);
                blue[j] = std::min(float(pixel[2]) / alpha, 1.0f);
            }
        }
    }
    return tile;
}

void ImageEnhancer::placeCore(const cv::Mat &predicted, int coreWidth, int coreHeight, QImage &target,
                              const QRect &place) const
{
    const int side = scaleFactor * m_inputSize;
    // Checked on each result because the prediction can be any function handed to the constructor,
    // and the pointer arithmetic below relies on this layout.
    if (predicted.dims != 4 || predicted.size[0] != 1 || predicted.size[1] != 3 || predicted.size[2] != side
        || predicted.size[3] != side || predicted.channels() != 1)
        throw AIModelError::invalidModel();
    cv::Mat values;
    if (predicted.depth() == CV_32F)
        values = predicted;
    else if (predicted.depth() == CV_16F)
        predicted.convertTo(values, CV_32F);
    else
        throw AIModelError::invalidModel();
    // toByte() needs finite values; NaN or infinity rejects the whole prediction.
    if (!cv::checkRange(values))
        throw AIModelError::invalidModel();

    // Skips the enlarged margin, so reading starts at the core's first predicted sample.
    const int origin = scaleFactor * m_padding;
    const int width = scaleFactor * coreWidth;
    const int height = scaleFactor * coreHeight;
    cv::Mat core(height, width, CV_8UC4);
    for (int y = 0; y < height; ++y) {
        uchar *row = core.ptr<uchar>(y);
        for (int c = 0; c < 3; ++c) {
            const float *plane = reinterpret_cast<const float *>(values.data + size_t(c) * values.step[1]
                                                                 + size_t(origin + y) * values.step[2])
                + origin;
            for (int x = 0; x < width; ++x)
                row[4 * x + c] = toByte(plane[x]);
        }
        for (int x = 0; x < width; ++x)
            row[4 * x + 3] = 255;
    }
    // A view into the target at exactly the wanted size, so both branches write into the output
    // image. When the limits hold the scale below 4, the core is averaged down to fit.
    cv::Mat destination = ModelPixels::view(target)(cv::Rect(place.x(), place.y(), place.width(), place.height()));
    if (place.size() == QSize(width, height))
        core.copyTo(destination);
    else
        cv::resize(core, destination, destination.size(), 0, 0, cv::INTER_AREA);
}

QSize ImageEnhancer::outputSize(int width, int height)
{
    // Returned unchanged, as the divisions below need positive sizes.
    if (width <= 0 || height <= 0)
        return QSize(width, height);
    const double pixels = double(width) * double(height);
    // The smallest of the three limits wins. For 4000 × 3000 it is √(40 ÷ 12) ≈ 1.826, giving 7302
    // × 5477; rounding down keeps the area within 40 million.
    const double scale = std::min({4.0, std::sqrt(40'000'000.0 / pixels), 32768.0 / double(std::max(width, height))});
    const auto side = [scale](int length) { return std::max(1, int(std::floor(scale * length))); };
    return QSize(side(width), side(height));
}
