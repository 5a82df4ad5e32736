/*
 * Exercises ImageLoader's limit check, probing, decoding, stated-size check and common metadata,
 * mostly on images written into a temporary folder. A typical test writes a file, keeps its URL,
 * then either probes that URL or opens an ImageSource on the same path and hands both to decode.
 * Expected failures are caught by thrownOpenImageError and compared as values; cancellation is a
 * different exception, CancelledError, which that helper lets through. The rules for limits and
 * stated sizes need no files and run from tables of cases.
 */
#include "model/loading/ImageLoader.h"

#include "model/errors/OpenImageError.h"
#include "ImageLoaderTestSupport.h"
#include "platform/ImageSource.h"
#include "support/TestImages.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// GoogleTest builds a new fixture object for each test, so every test has its own folder, removed
// when the fixture is destroyed. Two tests can therefore both write "one.png" without meeting each
// other's file.
class ImageLoaderTest : public ::testing::Test
{
protected:
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(folder.filePath(name)); }
    QUrl write(const QString &name, const QByteArray &bytes) const
    {
        // The destructor closes and flushes the file when the method returns, so the caller can
        // read it back straight away.
        QFile file(folder.filePath(name));
        // ASSERT_TRUE would not compile here, because it returns without a value and this method
        // returns a QUrl.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return url(name);
    }
    QUrl write(const QString &name, const TestImageSpec &spec) const
    {
        TestImages::write(folder.filePath(name), spec);
        return url(name);
    }
    // A plain grey PNG written quickly at any size.
    QUrl writePlain(const QString &name, int width, int height) const
    {
        // The encoded name is a temporary that lives until the end of this statement, so the
        // pointer stays valid for the whole save. Compression 1 is the fastest deflate level that
        // still compresses, which counts at 40000 × 1000 pixels.
        vips::VImage::black(width, height)
            .pngsave(QFile::encodeName(folder.filePath(name)).constData(),
                     vips::VImage::option()->set("compression", 1));
        return url(name);
    }
    QTemporaryDir folder;
};

// One row of the limits table. The name becomes the suffix of the test's name, so it has to be
// unique and made of letters, digits and underscores.
struct LimitCase
{
    const char *name;
    qint64 width;
    qint64 height;
    bool fullResolution;
    bool passes;
};

class CheckLimitsTest : public ::testing::TestWithParam<LimitCase>
{
};

TEST_P(CheckLimitsTest, PassesOrThrowsTooLarge)
{
    const LimitCase &c = GetParam();
    if (c.passes) {
        EXPECT_NO_THROW(ImageLoader::checkLimits(c.width, c.height, c.fullResolution));
    } else {
        // The helper gives an empty optional when nothing is thrown, and that never equals an
        // error, so a call that wrongly passes fails here as well.
        EXPECT_EQ(thrownOpenImageError([&] { ImageLoader::checkLimits(c.width, c.height, c.fullResolution); }),
                  OpenImageError::tooLarge());
    }
}

// Both limits are inclusive. 10000 × 10000 is exactly 100,000,000 pixels and passes, while 10001 ×
// 10000 is 100,010,000 and fails. 32768 × 3051 is 99,975,168, so the longest allowed side is tried
// just under the pixel limit; 32769 × 10 has few pixels and fails on its side alone. A preview of
// 40000 × 40000 passes because the limits bind only full resolution, but a zero side fails in both
// modes.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckLimitsTest,
    ::testing::Values(LimitCase{"ten_thousand_square", 10000, 10000, true, true},
                      LimitCase{"one_column_over_100_megapixels", 10001, 10000, true, false},
                      LimitCase{"side_32768", 32768, 3051, true, true},
                      LimitCase{"side_32769", 32769, 10, true, false},
                      LimitCase{"wide_40000", 40000, 1000, true, false},
                      LimitCase{"preview_of_huge_image", 40000, 40000, false, true},
                      LimitCase{"zero_side_preview", 0, 10, false, false},
                      LimitCase{"zero_side_full", 10, 0, true, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ImageLoaderTest, QuarterTurnedJpegProbesAndDecodesUpright)
{
    TestImageSpec spec;
    spec.width = 4000;
    spec.height = 3000;
    spec.format = QStringLiteral("jpg");
    // Orientation 6 is a quarter turn in EXIF, so the stored 4000 × 3000 must be reported, and
    // decoded, as 3000 × 4000. Unequal sides make a missed turn visible.
    spec.orientation = 6;
    const QUrl file = write(QStringLiteral("turned.jpg"), spec);
    const ImageAsset asset = ImageLoader::probe(file, QStringLiteral("id-1"));
    EXPECT_EQ(asset.id, QStringLiteral("id-1"));
    EXPECT_EQ(asset.url, file);
    EXPECT_EQ(asset.pixelSize, QSizeF(3000, 4000));
    EXPECT_EQ(asset.imageCount, 1);
    EXPECT_EQ(asset.contentTypeIdentifier, QStringLiteral("public.jpeg"));
    EXPECT_TRUE(asset.openedVersion.has_value());
    EXPECT_FALSE(asset.sourceURL.has_value());

    const auto source = ImageSource::open(file.toLocalFile());
    // An assertion, not an expectation: the pointer is dereferenced on the next line.
    ASSERT_NE(source, nullptr);
    // The maximum side of 0 has no effect at full resolution; a preview asked for with 0 comes out
    // as a single pixel instead.
    const OpenedImage full = ImageLoader::decode(*source, file, 0, 0, true);
    EXPECT_EQ(full.image.size(), QSize(3000, 4000));
    EXPECT_EQ(full.url, file);
    EXPECT_EQ(full.imageCount, 1);
}

TEST_F(ImageLoaderTest, WideImageProbesButDecodesOnlyAsPreview)
{
    const QUrl file = writePlain(QStringLiteral("wide.png"), 40000, 1000);
    // 40000 × 1000 is only 40 megapixels but breaks the side limit. Probing applies no such limit,
    // so the size is still reported.
    EXPECT_EQ(ImageLoader::probe(file, QStringLiteral("w")).pixelSize, QSizeF(40000, 1000));
    const auto source = ImageSource::open(file.toLocalFile());
    ASSERT_NE(source, nullptr);
    const std::optional<OpenImageError> error =
        thrownOpenImageError([&] { ImageLoader::decode(*source, file, 0, 0, true); });
    // Stops the test when there is no error, since the optional is dereferenced next.
    ASSERT_EQ(error, OpenImageError::tooLarge());
    EXPECT_EQ(error->localizedDescription(),
              QStringLiteral("Full-resolution processing is limited to 100 megapixels and 32,768 pixels per side. "
                             "A preview may still be available."));
    // The longest side is brought to 4096, a scale of 0.1024, and 1000 × 0.1024 = 102.4 gives a
    // height of 102.
    EXPECT_EQ(ImageLoader::decode(*source, file, 0, 4096, false).image.size(), QSize(4096, 102));
    // Requests beyond the preview range are clamped to it.
    EXPECT_EQ(ImageLoader::decode(*source, file, 0, 8000, false).image.size(), QSize(4096, 102));
    // Zero and negative requests are raised to 1. The height would then be 1 / 40 of a pixel and
    // is held at 1.
    EXPECT_EQ(ImageLoader::decode(*source, file, 0, 0, false).image.size(), QSize(1, 1));
    EXPECT_EQ(ImageLoader::decode(*source, file, 0, -5, false).image.size(), QSize(1, 1));
}

TEST_F(ImageLoaderTest, IndexBeyondTheImagesFailsWithTheFileName)
{
    const QUrl file = writePlain(QStringLiteral("one.png"), 10, 10);
    const auto source = ImageSource::open(file.toLocalFile());
    ASSERT_NE(source, nullptr);
    // Indexes count from zero, so 1 is the first one past the single image of a PNG. The error
    // carries the bare file name, not the path.
    EXPECT_EQ(thrownOpenImageError([&] { ImageLoader::decode(*source, file, 1, 100, false); }),
              OpenImageError::cannotDecode(QStringLiteral("one.png")));
}

TEST_F(ImageLoaderTest, CancelledDecodeReturnsNoImage)
{
    const QUrl file = writePlain(QStringLiteral("one.png"), 10, 10);
    const auto source = ImageSource::open(file.toLocalFile());
    ASSERT_NE(source, nullptr);
    CancellationToken token;
    // Cancelling before the call keeps the test free of threads and timing.
    token.cancel();
    EXPECT_THROW(ImageLoader::decode(*source, file, 0, 100, false, token), CancelledError);
    // The token is checked before anything else: a cancelled request reports
    // the cancellation, not what its decode would have met.
    EXPECT_THROW(ImageLoader::decode(*source, file, 1, 100, false, token), CancelledError);
    EXPECT_THROW(ImageLoader::decode(*source, file, 0, 0, true, token), CancelledError);
}

TEST_F(ImageLoaderTest, SvgIsProbedByExtensionInAnyCase)
{
    const QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50"/>)";
    const ImageAsset asset = ImageLoader::probe(write(QStringLiteral("shape.SVG"), svg), QStringLiteral("s"));
    EXPECT_EQ(asset.pixelSize, QSizeF(100, 50));
    EXPECT_EQ(asset.imageCount, 1);
    EXPECT_EQ(asset.contentTypeIdentifier, QStringLiteral("public.svg-image"));
    // SVG content under another extension goes to the image decoder, which
    // cannot read it.
    EXPECT_EQ(thrownOpenImageError([&] { ImageLoader::probe(write(QStringLiteral("shape.png"), svg), QStringLiteral("p")); }),
              OpenImageError::cannotDecode(QStringLiteral("shape.png")));
}

TEST_F(ImageLoaderTest, ProbeRefusesSpecialFilesWithoutBlocking)
{
    // Opening a pipe for reading normally waits until a writer appears, and none does here. A
    // probe that simply opened the path would hang the test run rather than fail it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.filePath(QStringLiteral("pipe.jpg"))).constData(), 0600), 0);
    EXPECT_EQ(thrownOpenImageError([&] { ImageLoader::probe(url(QStringLiteral("pipe.jpg")), QStringLiteral("f")); }),
              OpenImageError::cannotDecode(QStringLiteral("pipe.jpg")));
    // /dev/zero opens at once but never reaches an end, so reading it whole would not return. The
    // last part of the path, "zero", serves as the file name in the error.
    EXPECT_EQ(thrownOpenImageError([&] { ImageLoader::probe(QUrl::fromLocalFile(QStringLiteral("/dev/zero")), QStringLiteral("z")); }),
              OpenImageError::cannotDecode(QStringLiteral("zero")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.filePath(QStringLiteral("pipe.svg"))).constData(), 0600), 0);
    // The .svg extension leads to the other probing path, which must refuse a pipe too. Only the
    // refusal is fixed here, not the type of the exception.
    EXPECT_ANY_THROW(ImageLoader::probe(url(QStringLiteral("pipe.svg")), QStringLiteral("g")));
}

struct StatedSizeCase
{
    const char *name;
    QSize stated;
    bool readable;
};

class StatedPixelSizeTest : public ::testing::TestWithParam<StatedSizeCase>
{
};

// Probing and decoding read sizes by this one rule: a missing, zero or
// negative side fails with cannotDecode rather than decode one pixel or fail
// the limits.
TEST_P(StatedPixelSizeTest, AcceptsOnlySidesOfAtLeastOnePixel)
{
    const StatedSizeCase &c = GetParam();
    if (c.readable) {
        // An acceptable size comes back unchanged.
        EXPECT_EQ(ImageLoader::pixelSize(c.stated, QStringLiteral("a.png")), c.stated);
    } else {
        EXPECT_EQ(thrownOpenImageError([&] { ImageLoader::pixelSize(c.stated, QStringLiteral("a.png")); }),
                  OpenImageError::cannotDecode(QStringLiteral("a.png")));
    }
}

// A default QSize is -1 × -1, which is how a missing size arrives. The largest int on both sides
// is accepted, so this rule sets no upper bound; that is left to checkLimits. The zero and
// negative rows spoil one side at a time, which proves that both sides are looked at.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatedPixelSizeTest,
    ::testing::Values(StatedSizeCase{"ordinary", QSize(640, 480), true},
                      StatedSizeCase{"one_pixel", QSize(1, 1), true},
                      StatedSizeCase{"largest_sides", QSize(2147483647, 2147483647), true},
                      StatedSizeCase{"missing", QSize(), false},
                      StatedSizeCase{"zero_width", QSize(0, 480), false},
                      StatedSizeCase{"zero_height", QSize(640, 0), false},
                      StatedSizeCase{"negative_width", QSize(-640, 480), false},
                      StatedSizeCase{"negative_height", QSize(640, -1), false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ImageLoaderTest, CommonMetadataKeepsOnlySharedValues)
{
    TestImageSpec spec;
    spec.width = 64;
    spec.height = 48;
    spec.format = QStringLiteral("png");
    const QUrl png = write(QStringLiteral("a.png"), spec);
    // Only the format changes between the two files, so they agree in dimensions and differ in
    // name, path and type.
    spec.format = QStringLiteral("jpg");
    const QUrl jpeg = write(QStringLiteral("b.jpg"), spec);
    const ImageAsset first = ImageLoader::probe(png, QStringLiteral("a"));
    const ImageAsset second = ImageLoader::probe(jpeg, QStringLiteral("b"));

    using Field = ImageMetadata::Field;
    // Without a recipe for the asset, the edited size equals the original one.
    const ImageMetadata one = ImageLoader::commonMetadata({first}, {});
    EXPECT_EQ(one.values.at(Field::filename), ImageMetadata::Value::text(QStringLiteral("a.png")));
    EXPECT_EQ(one.values.at(Field::format), ImageMetadata::Value::text(QStringLiteral("public.png")));
    EXPECT_EQ(one.values.at(Field::editedDimensions), ImageMetadata::Value::dimensions(64, 48));
    EXPECT_EQ(one.values.at(Field::dimensions), ImageMetadata::Value::dimensions(64, 48));

    // The second file's recipe resizes it: the edited sizes differ, the originals agree.
    const QHash<QString, QList<EditRecipe::Step>> resized = {
        {QStringLiteral("b"), {EditRecipe::Step::resize(PixelSize{30, 20})}}};
    // Recipes are looked up by asset id: "b" is resized to 30 × 20 while "a" stays at 64 × 48.
    // Fields on which the two disagree are left out altogether rather than shown with one of the
    // values.
    const ImageMetadata both = ImageLoader::commonMetadata({first, second}, resized);
    EXPECT_FALSE(both.values.contains(Field::format));
    EXPECT_FALSE(both.values.contains(Field::filename));
    EXPECT_FALSE(both.values.contains(Field::path));
    EXPECT_FALSE(both.values.contains(Field::editedDimensions));
    EXPECT_EQ(both.values.at(Field::dimensions), ImageMetadata::Value::dimensions(64, 48));
    EXPECT_EQ(ImageLoader::commonMetadata({second}, resized).values.at(Field::editedDimensions),
              ImageMetadata::Value::dimensions(30, 20));
    // An empty selection gives an empty result, not an error.
    EXPECT_TRUE(ImageLoader::commonMetadata({}, {}).values.empty());

    CancellationToken token;
    token.cancel();
    EXPECT_THROW(ImageLoader::commonMetadata({first}, {}, token), CancelledError);
}

} // namespace
