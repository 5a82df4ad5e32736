/*
 * Turns an image and a mask into two float tensors, hands them to the stored prediction and blends
 * the answer over the image. Both constructors only set the model size and the prediction, and
 * erase() shapes its tensors from that size without asking the network again. Colours go to the
 * model in sRGB with alpha divided out, come back as an opaque picture, and take on the image's
 * alpha only in the last loop. Cancellation is tested around the prediction, not inside it.
 */
#include "ai/models/ImageEraser.h"

#include "ai/models/AIModelError.h"
#include "ai/models/EraseError.h"
#include "ai/models/ModelPixels.h"
#include "ai/models/OnnxNetwork.h"

#include <opencv2/imgproc.hpp>

#include <memory>

namespace {

// The image input: un-premultiplied 0…1 planes of a premultiplied RGBA view.
cv::Mat imageBlob(const cv::Mat &pixels)
{
    const int sizes[] = {1, 3, pixels.rows, pixels.cols};
    cv::Mat blob(4, sizes, CV_32F);
    for (int y = 0; y < pixels.rows; ++y) {
        const uchar *row = pixels.ptr<uchar>(y);
        for (int c = 0; c < 3; ++c) {
            // The steps are byte distances: step[1] leads from one colour plane to the next,
            // step[2] from one row to the next.
            auto *plane = reinterpret_cast<float *>(blob.data + size_t(c) * blob.step[1] + size_t(y) * blob.step[2]);
            for (int x = 0; x < pixels.cols; ++x) {
                const uchar alpha = row[4 * x + 3];
                // Dividing by alpha restores the straight colour: 64 at alpha 128 gives 0.5. Alpha
                // 0 has no colour to restore and would divide by zero, so it becomes black; a
                // channel above its alpha is capped at 1.
                plane[x] = alpha == 0 ? 0.0f : std::min(float(row[4 * x + c]) / float(alpha), 1.0f);
            }
        }
    }
    return blob;
}

// The model's picture as opaque RGBA bytes, after the shape and value checks.
cv::Mat picture(const cv::Mat &output, int height, int width)
{
    if (output.dims != 4 || output.size[0] != 1 || output.size[1] != 3 || output.size[2] != height
        || output.size[3] != width || output.channels() != 1)
        throw AIModelError::invalidModel();
    // This shares the output's memory; the half-float conversion below allocates a new array, so
    // the prediction's own result stays unchanged.
    cv::Mat values = output;
    if (values.depth() == CV_16F)
        output.convertTo(values, CV_32F);
    // checkRange with its default bounds refuses NaN and infinities; finite values outside 0…1
    // pass and are clamped below.
    if (values.depth() != CV_32F || !cv::checkRange(values))
        throw AIModelError::invalidModel();
    cv::Mat planes[4];
    for (int c = 0; c < 3; ++c) {
        // A header over one plane, without a copy. The conversion to bytes saturates, so 1.2
        // becomes 255 and -0.1 becomes 0.
        cv::Mat(height, width, CV_32F, values.data + size_t(c) * values.step[1], values.step[2])
            .convertTo(planes[c], CV_8U, 255.0);
    }
    planes[3] = cv::Mat(height, width, CV_8U, cv::Scalar(255));
    cv::Mat rgba;
    cv::merge(planes, 4, rgba);
    return rgba;
}

} // namespace

ImageEraser::ImageEraser(const QString &modelPath)
{
    // Shared because the lambda below captures it: the network must outlive this constructor, and
    // std::function needs a copyable target.
    auto network = std::make_shared<OnnxNetwork>(ModelPixels::modelFile(modelPath));
    const OnnxNetwork::Tensor *image = network->input("image");
    const OnnxNetwork::Tensor *mask = network->input("mask");
    const OnnxNetwork::Tensor *output = network->output("output");
    // The order matters: the null tests come first, and isImage() precedes the reads of dims[2]
    // and dims[3]. The upper bound keeps the narrowing to int below exact.
    if (!image || !mask || !output || image->elementType != OnnxNetwork::Tensor::float32
        || mask->elementType != OnnxNetwork::Tensor::float32 || !image->isImage(3) || !mask->isImage(1)
        || mask->dims[2] != image->dims[2] || mask->dims[3] != image->dims[3]
        || (output->elementType != OnnxNetwork::Tensor::float32 && output->elementType != OnnxNetwork::Tensor::float16)
        || output->dims != image->dims || image->dims[2] > 32768 || image->dims[3] > 32768)
        throw AIModelError::invalidModel();
    // Dims run height before width, QSize the other way: [1, 3, 512, 640] becomes QSize(640, 512).
    m_modelSize = QSize(int(image->dims[3]), int(image->dims[2]));
    m_prediction = [network](const cv::Mat &imageBlob, const cv::Mat &maskBlob) {
        return network->run({{"image", imageBlob}, {"mask", maskBlob}}, {"output"}).front();
    };
}

// Takes both values unchecked, so the size must be positive; what the prediction returns is still
// checked by picture() in each erase().
ImageEraser::ImageEraser(QSize modelSize, Prediction prediction)
    : m_modelSize(modelSize), m_prediction(std::move(prediction))
{
}

QImage ImageEraser::erase(const QImage &image, const QImage &mask, const CancellationToken &token) const
{
    token.throwIfCancelled();
    // A null image and a null mask have equal sizes, so the size test alone would let them
    // through.
    if (image.isNull() || image.size() != mask.size())
        throw EraseError::invalidMask();
    return ModelPixels::allocating([&] {
        const QColorSpace sRGB(QColorSpace::SRgb);
        const QColorSpace colorSpace = ModelPixels::resultColorSpace(image);
        const QImage base = ModelPixels::bitmap(image, colorSpace);
        const QImage grey = mask.convertToFormat(QImage::Format_Grayscale8);
        if (grey.isNull())
            throw RenderError::failed();
        const cv::Size model(m_modelSize.width(), m_modelSize.height());

        cv::Mat stretched;
        // The model gets sRGB, while the blend below uses `base` in the result's colour space;
        // when the two spaces agree, one bitmap serves both.
        const QImage modelSource = colorSpace == sRGB ? base : ModelPixels::bitmap(image, sRGB);
        // Each axis is scaled by itself, without keeping proportions. Interpolating premultiplied
        // pixels keeps the colour of transparent ones from bleeding into their neighbours.
        cv::resize(ModelPixels::view(modelSource), stretched, model, 0, 0, cv::INTER_LINEAR);
        cv::Mat stretchedMask;
        cv::resize(ModelPixels::view(grey), stretchedMask, model, 0, 0, cv::INTER_LINEAR);
        const int maskSizes[] = {1, 1, model.height, model.width};
        cv::Mat maskBlob(4, maskSizes, CV_32F);
        // A header over the blob's memory. Its size and type already match the conversion's
        // result, so convertTo writes into the blob instead of allocating elsewhere.
        cv::Mat maskPlane(model, CV_32F, maskBlob.data);
        stretchedMask.convertTo(maskPlane, CV_32F, 1.0 / 255.0);

        const cv::Mat output = m_prediction(imageBlob(stretched), maskBlob);
        token.throwIfCancelled();

        // The model's picture back at the image's size, in its colour space.
        cv::Mat filled = picture(output, model.height, model.width);
        QImage scaled(image.width(), image.height(), QImage::Format_RGBA8888_Premultiplied);
        if (scaled.isNull())
            throw RenderError::failed();
        cv::Mat scaledPixels = ModelPixels::view(scaled);
        cv::resize(filled, scaledPixels, scaledPixels.size(), 0, 0, cv::INTER_LINEAR);
        filled.release();
        // This only labels the pixels as sRGB, which the conversion below needs as its starting
        // point; convertToColorSpace then changes the values.
        scaled.setColorSpace(sRGB);
        if (colorSpace != sRGB)
            scaled.convertToColorSpace(colorSpace);

        // The fill carries the image's alpha; the mask blends it over the image.
        QImage result(image.width(), image.height(), QImage::Format_RGBA8888_Premultiplied);
        if (result.isNull() || scaled.isNull())
            throw RenderError::failed();
        result.setColorSpace(colorSpace);
        for (int y = 0; y < result.height(); ++y) {
            const uchar *source = base.constScanLine(y);
            const uchar *fill = scaled.constScanLine(y);
            const uchar *weights = grey.constScanLine(y);
            uchar *target = result.scanLine(y);
            for (int x = 0; x < result.width(); ++x) {
                const unsigned m = weights[x];
                const unsigned alpha = source[4 * x + 3];
                for (int c = 0; c < 4; ++c) {
                    // The fill is opaque, so it is premultiplied here with the image's alpha;
                    // adding 127 rounds to nearest. Fill 200 at alpha 128 gives 25727 / 255 = 100.
                    const unsigned inside = c == 3 ? alpha : (fill[4 * x + c] * alpha + 127) / 255;
                    // With inside 100, source 40 and m 64 this is (6400 + 7640 + 127) / 255 = 55.
                    // At m = 0 the source byte returns exactly, and for alpha both sides are
                    // equal, so it never changes.
                    target[4 * x + c] = uchar((inside * m + source[4 * x + c] * (255 - m) + 127) / 255);
                }
            }
        }
        return result;
    });
}
