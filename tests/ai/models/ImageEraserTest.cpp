/*
 * Checks that erasing replaces the masked part of an image with the model's output and leaves the
 * rest byte for byte as it was. Generated ONNX models that fill with red test loading and
 * stretching; functions in the model's place test refusal, colour spaces, bad output and
 * cancellation. The photo, the mask and expectFilledRed belong together: the mask says which rule
 * applies to a pixel, and the photo's transparent band shows that the fill does not make empty
 * areas visible.
 */
#include "TestModels.h"

#include "ai/models/AIModelError.h"
#include "ai/models/EraseError.h"
#include "ai/models/ImageEraser.h"
#include "platform/Vips.h"
#include "support/TestImages.h"

#include <QColorSpace>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

// The file lives in the caller's temporary folder, which must outlast the use of the returned
// path.
QString eraserModel(const QTemporaryDir &folder, const QByteArray &bytes)
{
    const QString path = folder.filePath(QStringLiteral("model.onnx"));
    EXPECT_TRUE(TestModels::write(path, bytes));
    return path;
}

// Noise with a transparent band across the middle.
QImage photo(int width = 300, int height = 200)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    QRandomGenerator random(3);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = (y >= 90 && y < 110) ? 0u : (random.generate() | 0xFF000000u);
    }
    return image;
}

// Without antialiasing the mask holds just 0 and 255, so expectFilledRed checks each pixel by one
// of its two rules. The disc spans rows 50 to 150 and so crosses the photo's transparent rows 90
// to 109.
QImage discMask(int width = 300, int height = 200)
{
    QImage mask(width, height, QImage::Format_Grayscale8);
    mask.fill(0);
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPoint(150, 100), 60, 50);
    return mask;
}

// The error type cannot be deduced from the argument, so callers name it, as in
// failure<EraseError>. Exceptions of other types pass through and fail the test.
template<typename Error>
std::optional<typename Error::Kind> failure(const std::function<void()> &work)
{
    try {
        work();
    } catch (const Error &error) {
        return error.kind();
    }
    return std::nullopt;
}

// Every pixel is red under a white mask pixel (transparent where the image
// is) and the image's own bytes under a black one.
void expectFilledRed(const QImage &result, const QImage &image, const QImage &mask)
{
    ASSERT_EQ(result.size(), image.size());
    // The result is compared as raw premultiplied bytes, so the source has to be brought into that
    // format first.
    const QImage own = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const quint32 pixel = reinterpret_cast<const quint32 *>(result.constScanLine(y))[x];
            const quint32 source = reinterpret_cast<const quint32 *>(own.constScanLine(y))[x];
            // Weights from 1 to 254 meet neither condition below, which lets a caller exempt a
            // pixel by giving it a value in between.
            const int weight = mask.constScanLine(y)[x];
            if (weight == 0 && pixel != source)
                ++wrong;
            const quint32 red = qAlpha(image.pixel(x, y)) == 0 ? 0u : 0xFF0000FFu; // RGBA bytes in memory order
            if (weight == 255 && pixel != red)
                ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(ImageEraser, FillsOnlyTheMaskedArea)
{
    QTemporaryDir folder;
    // The model takes height before width, whereas QSize has width first, as the next check shows.
    // Its size equals the photo's, so no resampling blurs the result and the exact comparison can
    // cover the whole disc.
    const ImageEraser eraser(eraserModel(folder, TestModels::redFill(200, 300)));
    EXPECT_EQ(eraser.modelSize(), QSize(300, 200));
    const QImage image = photo();
    const QImage mask = discMask();
    const QImage result = eraser.erase(image, mask, {});
    expectFilledRed(result, image, mask);
    EXPECT_EQ(result.colorSpace(), QColorSpace(QColorSpace::SRgb));
}

TEST(ImageEraser, StretchesToTheModelSizeAndBack)
{
    QTemporaryDir folder;
    const ImageEraser eraser(eraserModel(folder, TestModels::redFill(128, 128)));
    const QImage image = photo();
    QImage mask(300, 200, QImage::Format_Grayscale8);
    mask.fill(0);
    // The temporary painter is destroyed at the end of the statement, so painting has ended before
    // the mask is read.
    QPainter(&mask).fillRect(QRect(60, 20, 150, 60), Qt::white);
    const QImage result = eraser.erase(image, mask, {});
    // The stretched mask's soft edge blends the fill with the image there;
    // inside it the fill is pure.
    QImage inner(300, 200, QImage::Format_Grayscale8);
    // One model pixel covers about 2.3 image pixels across (300 / 128) and 1.6 down (200 / 128).
    // The 6-pixel inset therefore leaves more than two model pixels for the soft edge.
    inner.fill(0);
    QPainter(&inner).fillRect(QRect(60, 20, 150, 60).adjusted(6, 6, -6, -6), Qt::white);
    QImage outer = mask;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 300; ++x) {
            // Pixels that are white in the mask but outside the inner rectangle are exempted.
            // Those outside the mask keep the value 0, so the soft edge may not spread beyond the
            // mask.
            if (outer.constScanLine(y)[x] != inner.constScanLine(y)[x])
                outer.scanLine(y)[x] = 128; // checked by neither rule
        }
    }
    expectFilledRed(result, image, outer);
}

TEST(ImageEraser, RefusesAMaskOfAnotherSizeBeforeTheModelRuns)
{
    int predictions = 0;
    const ImageEraser eraser(QSize(300, 200), [&](const cv::Mat &image, const cv::Mat &) {
        ++predictions;
        return image;
    });
    // Each size is off by one pixel in one direction, so a check of width or height alone would
    // not pass.
    for (const QSize size : {QSize(299, 200), QSize(300, 199)}) {
        EXPECT_EQ(failure<EraseError>([&] { eraser.erase(photo(), discMask(size.width(), size.height()), {}); }),
                  EraseError::Kind::invalidMask);
    }
    EXPECT_EQ(predictions, 0);
}

TEST(ImageEraser, ResultKeepsAnRgbColorSpaceOnly)
{
    const ImageEraser eraser(QSize(300, 200), [](const cv::Mat &image, const cv::Mat &) { return image.clone(); });
    // A greyscale image and a CMYK one cannot lend their colour space to an RGBA result, so sRGB
    // is expected for both.
    QImage grey(300, 200, QImage::Format_Grayscale8);
    grey.fill(77);
    EXPECT_EQ(eraser.erase(grey, discMask(), {}).colorSpace(), QColorSpace(QColorSpace::SRgb));

    // A CMYK photo as the program reads it (its profile rides along).
    TestImageSpec spec;
    spec.width = 300;
    spec.height = 200;
    spec.format = QStringLiteral("jpg");
    const vips::VImage cmyk = TestImages::pattern(spec).icc_export(vips::VImage::option()->set("output_profile", "cmyk"));
    // Without this check the test could pass on an RGB image and prove nothing about CMYK.
    ASSERT_EQ(cmyk.interpretation(), VIPS_INTERPRETATION_CMYK);
    void *bytes = nullptr;
    size_t length = 0;
    cmyk.write_to_buffer(".jpg", &bytes, &length);
    // libvips reads the buffer in place and decodes on demand, so the bytes may be freed only
    // after the conversion to a QImage. The buffer comes from GLib's allocator, hence g_free.
    const QImage decoded = Vips::toQImage(vips::VImage::new_from_buffer(bytes, length, ""));
    g_free(bytes);
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(eraser.erase(decoded, discMask(), {}).colorSpace(), QColorSpace(QColorSpace::SRgb));

    QImage wide = photo();
    wide.setColorSpace(QColorSpace::DisplayP3);
    const QImage result = eraser.erase(wide, discMask(), {});
    EXPECT_EQ(result.colorSpace(), QColorSpace(QColorSpace::DisplayP3));
    // Outside the mask the image's own bytes, in its own space.
    const QImage own = wide.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    // Both points lie outside the disc, which spans columns 90 to 210, and outside the transparent
    // rows.
    EXPECT_EQ(result.pixel(5, 5), own.pixel(5, 5));
    EXPECT_EQ(result.pixel(290, 190), own.pixel(290, 190));
}

TEST(ImageEraser, ChecksTheModelContract)
{
    const struct
    {
        const char *name;
        QByteArray model;
    } cases[] = {
        {"no image or mask input", TestModels::nearestUpscaler()},
        {"mask of another height", TestModels::redFill(200, 300, 100, 300)},
        {"mask of another width", TestModels::redFill(200, 300, 200, 299)},
    };
    for (const auto &item : cases) {
        QTemporaryDir folder;
        const QString path = eraserModel(folder, item.model);
        // Braces again, since parentheses would declare a variable called path. The constructor
        // must refuse the model before any image is given.
        EXPECT_EQ(failure<AIModelError>([&] { ImageEraser{path}; }), AIModelError::Kind::invalidModel) << item.name;
    }

    // The output has the right shape and type and is wrong in its values alone, so the error has
    // to come from examining them after the run.
    const ImageEraser notANumber(QSize(300, 200), [](const cv::Mat &image, const cv::Mat &) {
        return cv::Mat(image.dims, image.size.p, CV_32F, cv::Scalar(std::numeric_limits<float>::quiet_NaN()));
    });
    EXPECT_EQ(failure<AIModelError>([&] { notANumber.erase(photo(), discMask(), {}); }),
              AIModelError::Kind::invalidModel);
}

TEST(ImageEraser, CancellationDuringTheRunDropsTheResult)
{
    CancellationToken token;
    const ImageEraser eraser(QSize(300, 200), [&](const cv::Mat &image, const cv::Mat &) {
        // The function still returns a valid output after cancelling, so the token must be checked
        // once more after the run.
        token.cancel();
        return image.clone();
    });
    EXPECT_THROW(eraser.erase(photo(), discMask(), token), CancelledError);
}

} // namespace
