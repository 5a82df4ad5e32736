/*
 * Turns an image into a subject mask: it is laid over grey, shrunk to the detector's square, run
 * through the network, and the coverage is stretched back to the image's size. Each request runs
 * as one job on a serial queue, which is what lets the lazily loaded detector be shared without a
 * lock. The job checks the token between its steps, and failures other than cancellation leave it
 * as ForegroundMaskError.
 */
#include "ai/models/ForegroundMaskService.h"

#include "ai/models/ForegroundMaskError.h"
#include "ai/models/InstalledData.h"
#include "ai/models/ModelPixels.h"
#include "ai/models/OnnxNetwork.h"
#include "platform/SerialQueue.h"

#include <QLoggingCategory>

#include <opencv2/imgproc.hpp>

#include <qcoro/qcorofuture.h>

#include <optional>

namespace {

Q_LOGGING_CATEGORY(subjects, "ostrani.subjects")

constexpr int largestSide = 32768;
constexpr int largestArea = 100'000'000;

// The detector's input: the image in sRGB over mid-grey, stretched to the
// detector's square, (v − 128) ÷ 256 per channel.
// The image over mid-grey in sRGB bytes, full size: opaque 24-bit sRGB
// pixels are that already and are read where they are.
cv::Mat overGreyOf(const QImage &image)
{
    // An image without a valid colour space is taken as sRGB. The returned matrix borrows the
    // image's memory here, so it must not outlive the image or be written to.
    const QColorSpace space = image.colorSpace();
    if (image.format() == QImage::Format_RGB888
        && (!space.isValid() || space == QColorSpace(QColorSpace::SRgb)))
        return cv::Mat(image.height(), image.width(), CV_8UC3, const_cast<uchar *>(image.constBits()),
                       size_t(image.bytesPerLine()));
    const QImage pixels = ModelPixels::bitmap(image, QColorSpace(QColorSpace::SRgb));
    cv::Mat overGrey(pixels.height(), pixels.width(), CV_8UC3);
    for (int y = 0; y < pixels.height(); ++y) {
        const uchar *row = pixels.constScanLine(y);
        uchar *target = overGrey.ptr<uchar>(y);
        for (int x = 0; x < pixels.width(); ++x) {
            // Premultiplied colour plus the uncovered share of 128, rounded. At alpha 128 the grey
            // is (128 × 127 + 127) ÷ 255 = 64, so white gives 128 + 64 = 192; colour never exceeds
            // alpha, so the sum fits a byte.
            const unsigned grey = (128 * (255u - row[4 * x + 3]) + 127) / 255;
            for (int c = 0; c < 3; ++c)
                target[3 * x + c] = uchar(row[4 * x + c] + grey);
        }
    }
    return overGrey;
}

cv::Mat detectorInput(const QImage &image)
{
    const int side = ForegroundMaskService::detectorSide;
    cv::Mat square;
    cv::resize(overGreyOf(image), square, cv::Size(side, side), 0, 0, cv::INTER_LINEAR);
    const int sizes[] = {1, 3, side, side};
    cv::Mat input(4, sizes, CV_32F);
    cv::Mat planes[3];
    // The planes are headers over the input's own memory; cv::split fills them in place because
    // their size and type already match.
    for (int c = 0; c < 3; ++c)
        planes[c] = cv::Mat(side, side, CV_32F, input.data + size_t(c) * input.step[1]);
    cv::Mat values;
    // Byte 0 becomes −0.5, 128 becomes 0 and 255 becomes about 0.496.
    square.convertTo(values, CV_32F, 1.0 / 256.0, -128.0 / 256.0);
    cv::split(values, planes);
    return input;
}

// The detector's coverage as grey bytes at the image's size.
QImage coverage(const cv::Mat &output, int width, int height)
{
    // The shape and type must be tested before the raw data is viewed as one square plane; the
    // range check also turns away NaN and infinity.
    const int side = ForegroundMaskService::detectorSide;
    if (output.dims != 4 || output.size[0] != 1 || output.size[1] != 1 || output.size[2] != side
        || output.size[3] != side || output.type() != CV_32F || !cv::checkRange(output))
        throw ForegroundMaskError::unavailable();
    cv::Mat bytes;
    // The conversion saturates, so coverage above 1 becomes 255 and below 0 becomes 0.
    cv::Mat(side, side, CV_32F, output.data).convertTo(bytes, CV_8U, 255.0);
    QImage mask(width, height, QImage::Format_Grayscale8);
    if (mask.isNull())
        throw ForegroundMaskError::unavailable();
    // The view already has the size and type that resize produces, so the result lands directly in
    // the mask.
    cv::Mat target = ModelPixels::view(mask);
    cv::resize(bytes, target, target.size(), 0, 0, cv::INTER_LINEAR);
    return mask;
}

// Counts in whole numbers to avoid rounding: a 1000 × 1000 mask needs 5000 pixels at 128 or more.
bool hasSubject(const QImage &mask)
{
    int64_t covered = 0;
    for (int y = 0; y < mask.height(); ++y) {
        const uchar *row = mask.constScanLine(y);
        for (int x = 0; x < mask.width(); ++x)
            covered += row[x] >= 128;
    }
    // At least 0.5 % of the pixels.
    return covered * 200 >= int64_t(mask.width()) * mask.height();
}

} // namespace

// Shared with running requests; `detector` is touched on the queue's thread only.
struct ForegroundMaskService::Core
{
    // Called while `detector` is empty. If it throws, `detector` stays empty and the next request
    // tries again.
    LoadDetector load;
    std::optional<Detect> detector;
    SerialQueue queue{QStringLiteral("subjects")};
};

ForegroundMaskService::ForegroundMaskService(LoadDetector load) : m_core(std::make_shared<Core>())
{
    m_core->load = std::move(load);
}

ForegroundMaskService::~ForegroundMaskService() = default;

ForegroundMaskService &ForegroundMaskService::shared()
{
    // The path is read once, at the first call; the model file is opened later, by the first
    // request.
    static ForegroundMaskService service(modelDetector(installedModelPath()));
    return service;
}

QString ForegroundMaskService::installedModelPath()
{
    const QString overridden = qEnvironmentVariable("OSTRANI_SUBJECT_MODEL");
    return overridden.isEmpty() ? installedDataFolder() + QStringLiteral("/subject/isnet.onnx") : overridden;
}

ForegroundMaskService::LoadDetector ForegroundMaskService::modelDetector(const QString &path)
{
    // Runs at load time, not when modelDetector() is called. The returned function shares
    // ownership of the network and so keeps it alive.
    return [path]() -> Detect {
        auto network = std::make_shared<OnnxNetwork>(path);
        // The output's element type is not tested here; coverage() checks it on each result.
        const OnnxNetwork::Tensor *output = network->output("output");
        if (network->inputs().size() != 1 || network->inputs()[0].elementType != OnnxNetwork::Tensor::float32
            || !network->inputs()[0].hasShape({1, 3, detectorSide, detectorSide}) || !output
            || !output->hasShape({1, 1, detectorSide, detectorSide}))
            throw ForegroundMaskError::unavailable();
        return [network, input = network->inputs()[0].name](const cv::Mat &blob) {
            return network->run({{input, blob}}, {"output"}).front();
        };
    };
}

QCoro::Task<ForegroundMask> ForegroundMaskService::mask(QImage image, CancellationToken token)
{
    token.throwIfCancelled();
    QFuture<QImage> running = m_core->queue.run([core = m_core, image, token]() -> QImage {
        // Checked again because the request may have waited behind others in the queue.
        token.throwIfCancelled();
        const int width = image.width();
        const int height = image.height();
        // The height is known to be at least 1 before the division. 10000 × 10000 passes, as
        // 100,000,000 ÷ 10000 = 10000; a width of 10001 does not.
        if (width < 1 || height < 1 || width > largestSide || height > largestSide || width > largestArea / height)
            throw ForegroundMaskError::tooLarge();
        try {
            if (!core->detector)
                core->detector = core->load();
            cv::Mat input = detectorInput(image);
            token.throwIfCancelled();
            const cv::Mat output = (*core->detector)(input);
            token.throwIfCancelled();
            // Frees the 12 MiB input before the full-size mask is allocated.
            input.release();
            QImage mask = coverage(output, width, height);
            if (!hasSubject(mask))
                throw ForegroundMaskError::noSubject();
            token.throwIfCancelled();
            return mask;
        } catch (const CancelledError &) {
            // This handler must precede the one for std::exception, so that a cancellation is not
            // reported as a failed detection.
            throw;
        } catch (const ForegroundMaskError &) {
            token.throwIfCancelled();
            throw;
        } catch (const std::exception &error) {
            token.throwIfCancelled();
            qCWarning(subjects) << "subject detection failed:" << error.what();
            throw ForegroundMaskError::unavailable();
        }
    });
    // Waits through a void future, which asks for no result, since a cancelled run may have none.
    co_await QFuture<void>(running);
    running.waitForFinished(); // rethrows the request's failure
    if (running.resultCount() == 0)
        throw CancelledError();
    co_return ForegroundMask{QUuid::createUuid(), running.result()};
}
