/*
 * Runs ForegroundMaskService on small drawn images, with a tiny ONNX detector written to a
 * temporary folder. The service is given a loader that returns a detect function, and the tests
 * wrap or replace the two to count loads and passes, record the input or hold a pass open. Each
 * mask request is a task, and its outcome is compared as a value or as an error kind.
 */
#include "TaskOutcome.h"
#include "TestModels.h"

#include "ai/models/ForegroundMaskError.h"
#include "ai/models/ForegroundMaskService.h"

#include <QColorSpace>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <thread>

namespace {

using MaskOutcome = TaskOutcome<ForegroundMask>;

// Gives nullopt both for a success and for an error of another type, so comparing with a kind
// fails in either case.
std::optional<ForegroundMaskError::Kind> maskError(const MaskOutcome &outcome)
{
    const std::optional<ForegroundMaskError> error = outcome.error<ForegroundMaskError>();
    return error ? std::optional(error->kind()) : std::nullopt;
}

MaskOutcome settle(QCoro::Task<ForegroundMask> task)
{
    MaskOutcome outcome = settleTask(std::move(task));
    EXPECT_TRUE(outcome.done);
    return outcome;
}

// Centred in the 400 by 300 picture: 120 + 160 / 2 = 200 and 70 + 160 / 2 = 150, with a radius of
// 80.
const QRect disc(120, 70, 160, 160);

QImage darkDiscOnWhite()
{
    QImage image(400, 300, QImage::Format_RGBA8888);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(20, 20, 30));
    painter.drawEllipse(disc);
    return image;
}

class ForegroundMaskServiceTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(TestModels::write(detectorPath(), TestModels::darkSubjectDetector())); }

    QString detectorPath() const { return m_folder.filePath(QStringLiteral("detector.onnx")); }

    // The detector of the file, counting loads and passes.
    ForegroundMaskService::LoadDetector counted(const QString &path)
    {
        // The outer lambda runs when the service loads its detector, the inner one at each pass.
        // modelDetector(path) itself gives a loader, hence the second pair of parentheses. Both
        // lambdas hold the fixture, which outlives the services local to the tests.
        return [this, path] {
            ++m_loads;
            ForegroundMaskService::Detect detect = ForegroundMaskService::modelDetector(path)();
            return [this, detect](const cv::Mat &input) {
                ++m_passes;
                return detect(input);
            };
        };
    }

    QTemporaryDir m_folder;
    // Atomic because passes run off the test's thread; the cancellation test depends on that.
    std::atomic<int> m_loads = 0;
    std::atomic<int> m_passes = 0;
};

TEST_F(ForegroundMaskServiceTest, MasksADarkSubjectAtTheImageSize)
{
    ForegroundMaskService service(counted(detectorPath()));
    const MaskOutcome first = settle(service.mask(darkDiscOnWhite(), {}));
    ASSERT_TRUE(first.value) << (maskError(first) ? int(*maskError(first)) : -1);
    const QImage &mask = first.value->image;
    ASSERT_EQ(mask.size(), QSize(400, 300));
    ASSERT_EQ(mask.format(), QImage::Format_Grayscale8);
    int inside = 0, insideRight = 0, outside = 0, outsideRight = 0;
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 400; ++x) {
            // Measured from the middle of the pixel. At row 150, x = 279 gives 79.5² + 0.5² =
            // 6320.5, below 6400 and so inside; x = 280 gives 6480.5 and is outside.
            const QPointF centre = QPointF(x + 0.5, y + 0.5) - QRectF(disc).center();
            const bool subject = centre.x() * centre.x() + centre.y() * centre.y() < 80.0 * 80.0;
            const bool white = mask.constScanLine(y)[x] >= 128;
            (subject ? inside : outside) += 1;
            (subject ? insideRight : outsideRight) += subject == white;
        }
    }
    // The two areas are judged apart: an all-white mask would get every inside pixel right but no
    // outside one. The tenth allowed to be wrong leaves room for a soft edge.
    EXPECT_GE(insideRight, inside * 9 / 10);
    EXPECT_GE(outsideRight, outside * 9 / 10);

    // The detector stays loaded; every mask is new.
    const MaskOutcome second = settle(service.mask(darkDiscOnWhite(), {}));
    ASSERT_TRUE(second.value);
    EXPECT_NE(second.value->id, first.value->id);
    EXPECT_EQ(m_loads, 1);
}

TEST_F(ForegroundMaskServiceTest, TheDetectorSeesTheSameInputWhateverTheSourcesLayout)
{
    // The decoder's opaque 24-bit pixels, with and without an sRGB colour
    // space, against the same pixels with an alpha channel.
    QList<cv::Mat> inputs;
    const ForegroundMaskService::Detect detect = ForegroundMaskService::modelDetector(detectorPath())();
    ForegroundMaskService service([&] {
        return [&](const cv::Mat &input) {
            // Copies of a cv::Mat share their pixels, so a clone is needed to keep this input
            // whatever happens to the buffer afterwards.
            inputs.append(input.clone());
            return detect(input);
        };
    });
    QImage picture = darkDiscOnWhite();
    // Gives neighbouring pixels different shades, so that shifted or mixed-up pixels would change
    // the input. At x = 10, y = 5 the factor is 100 + 35 = 135; a factor of 100 leaves the colour
    // as it is.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixelColor(x, y, QColor::fromRgb(picture.pixel(x, y)).darker(100 + (x * 3 + y) % 40));
    QImage plain = picture.convertToFormat(QImage::Format_RGB888);
    QImage described = plain;
    described.setColorSpace(QColorSpace(QColorSpace::SRgb));
    for (const QImage &image : {picture, plain, described})
        ASSERT_TRUE(settle(service.mask(image, {})).value);
    ASSERT_EQ(inputs.size(), 3);
    // NORM_INF is the largest difference of any element, so 0.0 means the inputs are identical,
    // not just close.
    EXPECT_EQ(cv::norm(inputs[0], inputs[1], cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(inputs[0], inputs[2], cv::NORM_INF), 0.0);
}

TEST_F(ForegroundMaskServiceTest, RefusesWhatHasNoSubjectOrIsTooLarge)
{
    ForegroundMaskService service(counted(detectorPath()));
    QImage flat(200, 100, QImage::Format_RGB32);
    flat.fill(Qt::white);
    EXPECT_EQ(maskError(settle(service.mask(flat, {}))), ForegroundMaskError::Kind::noSubject);
    // The flat picture did reach the detector. The count is kept to show that the sizes below are
    // refused before any pass.
    const int passes = m_passes;
    // 32769 by 10 is only 327,690 pixels, so its total cannot be the reason, while 10001 by 10000
    // has far shorter sides but 100,010,000 pixels. An empty image gets the same answer.
    for (const QSize size : {QSize(32769, 10), QSize(10001, 10000), QSize(0, 0)}) {
        // One bit per pixel keeps the largest image near 12.5 MB, where four bytes per pixel would
        // take 400 MB.
        const QImage huge(size, QImage::Format_Mono);
        EXPECT_EQ(maskError(settle(service.mask(huge, {}))), ForegroundMaskError::Kind::tooLarge) << size.width();
    }
    EXPECT_EQ(m_passes, passes);
}

TEST_F(ForegroundMaskServiceTest, NoUsableDetectorIsUnavailable)
{
    const QString wrongShape = m_folder.filePath(QStringLiteral("upscaler.onnx"));
    ASSERT_TRUE(TestModels::write(wrongShape, TestModels::nearestUpscaler()));
    // A missing file and a valid model of the wrong shape end alike. The error arrives through the
    // mask task, not from the service's constructor.
    for (const QString &path : {m_folder.filePath(QStringLiteral("missing.onnx")), wrongShape}) {
        ForegroundMaskService service(ForegroundMaskService::modelDetector(path));
        EXPECT_EQ(maskError(settle(service.mask(darkDiscOnWhite(), {}))), ForegroundMaskError::Kind::unavailable) << path.toStdString();
    }
}

TEST_F(ForegroundMaskServiceTest, CancellationDuringThePassIsACancellation)
{
    // The flag and the token are declared before the service because the detector uses them by
    // reference during the pass.
    std::atomic<bool> started = false;
    CancellationToken token;
    ForegroundMaskService service([&] {
        return [&](const cv::Mat &) -> cv::Mat {
            started = true;
            // Holds the pass open until the test cancels. This ends only because the pass is not
            // on the test's thread, which has to be free to call cancel.
            while (!token.isCancelled())
                std::this_thread::yield();
            // An ordinary error on purpose: the service has to report a cancellation whatever the
            // stopped pass threw.
            throw std::runtime_error("the pass was stopped");
        };
    });
    // Started without waiting, since the task cannot end before the cancel below. Waiting for the
    // flag first puts that cancel inside the pass.
    const std::shared_ptr<MaskOutcome> outcome = startTask(service.mask(darkDiscOnWhite(), token));
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));
    token.cancel();
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    EXPECT_TRUE(outcome->error<CancelledError>().has_value());
}

} // namespace
