#include "platform/ImageSource.h"

#include "AnimationFixtures.h"
#include "support/TestImages.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class ImageSourceTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return folder.filePath(name); }
    QString write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path(name);
    }
    QString write(const QString &name, const TestImageSpec &spec) const
    {
        TestImages::write(path(name), spec);
        return path(name);
    }
    QTemporaryDir folder;
};

TEST_F(ImageSourceTest, RefusesWhatIsNotARegularFileBeforeReading)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.png")).constData(), 0600), 0);
    ImageSource::OpenFailure failure = ImageSource::OpenFailure::none;
    // A FIFO without a writer would block a plain open or read forever.
    EXPECT_EQ(ImageSource::open(path("pipe.png"), &failure), nullptr);
    EXPECT_EQ(failure, ImageSource::OpenFailure::notRegularFile);
    EXPECT_EQ(ImageSource::open(QStringLiteral("/dev/zero"), &failure), nullptr);
    EXPECT_EQ(failure, ImageSource::OpenFailure::notRegularFile);
    EXPECT_EQ(ImageSource::open(folder.path(), &failure), nullptr);
    EXPECT_EQ(failure, ImageSource::OpenFailure::notRegularFile);
    EXPECT_EQ(ImageSource::open(path("missing.jpg"), &failure), nullptr);
    EXPECT_EQ(failure, ImageSource::OpenFailure::unreadable);
    EXPECT_EQ(ImageSource::open(write("garbage.jpg", QByteArray(4096, 'x')), &failure), nullptr);
    EXPECT_EQ(failure, ImageSource::OpenFailure::unsupported);
    // Camera raw names go to LibRaw, which refuses what is not a raw file.
    EXPECT_EQ(ImageSource::open(write("garbage.nef", QByteArray(4096, 'x')), &failure), nullptr);
    EXPECT_EQ(failure, ImageSource::OpenFailure::unsupported);
    // SVG documents are never rendered by libvips, whatever their name.
    EXPECT_EQ(ImageSource::open(write("vector.png", R"(<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9"/>)"),
                                &failure),
              nullptr);
}

TEST_F(ImageSourceTest, ReportsStoredSizeAndOrientationAndDecodesUpright)
{
    TestImageSpec spec;
    spec.width = 400;
    spec.height = 300;
    spec.format = QStringLiteral("jpg");
    spec.orientation = 6;
    const auto source = ImageSource::open(write("turned.jpg", spec));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->typeIdentifier(), QStringLiteral("public.jpeg"));
    EXPECT_EQ(source->count(), 1);
    const QVariantMap properties = source->properties(0);
    EXPECT_EQ(properties.value(ImageProperty::pixelWidth).toInt(), 400);
    EXPECT_EQ(properties.value(ImageProperty::pixelHeight).toInt(), 300);
    EXPECT_EQ(properties.value(ImageProperty::orientation).toInt(), 6);
    EXPECT_TRUE(source->properties(1).isEmpty());

    EXPECT_EQ(source->thumbnail(0, 100).size(), QSize(75, 100));
    // Never enlarged.
    EXPECT_EQ(source->thumbnail(0, 5000).size(), QSize(300, 400));
}

TEST_F(ImageSourceTest, MultiPageFilesDecodeTheRequestedPage)
{
    vips::VImage pages = vips::VImage::black(20, 30, vips::VImage::option()->set("bands", 3))
                             .join(vips::VImage::black(20, 30, vips::VImage::option()->set("bands", 3)) + 255,
                                   VIPS_DIRECTION_VERTICAL);
    pages.set(VIPS_META_PAGE_HEIGHT, 30);
    pages.tiffsave(QFile::encodeName(path("pages.tif")).constData());
    const auto source = ImageSource::open(path("pages.tif"));
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->count(), 2);
    EXPECT_EQ(QColor(source->thumbnail(0, 30).pixel(5, 5)), QColor(0, 0, 0));
    EXPECT_EQ(QColor(source->thumbnail(1, 30).pixel(5, 5)), QColor(255, 255, 255));
}

struct GifTimingCase
{
    const char *name;
    std::vector<int> delays;
    std::optional<int> loopCount;
};

class GifTimingTest : public ImageSourceTest, public ::testing::WithParamInterface<GifTimingCase>
{
};

TEST_P(GifTimingTest, ReportsStoredDelaysAndLoopCount)
{
    const GifTimingCase &testCase = GetParam();
    const auto source = ImageSource::open(write("a.gif", AnimationFixtures::gif(testCase.delays, testCase.loopCount)));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->typeIdentifier(), QStringLiteral("com.compuserve.gif"));
    ASSERT_EQ(source->count(), int(testCase.delays.size()));
    for (size_t i = 0; i < testCase.delays.size(); ++i) {
        const QVariantMap gif = source->properties(int(i)).value(ImageProperty::gifDictionary).toMap();
        EXPECT_DOUBLE_EQ(gif.value(ImageProperty::unclampedDelayTime).toDouble(), testCase.delays[i] / 100.0);
    }
    const QVariantMap container = source->containerProperties().value(ImageProperty::gifDictionary).toMap();
    EXPECT_EQ(container.contains(ImageProperty::loopCount), testCase.loopCount.has_value());
    if (testCase.loopCount) {
        EXPECT_EQ(container.value(ImageProperty::loopCount).toInt(), *testCase.loopCount);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GifTimingTest,
                         ::testing::Values(GifTimingCase{"no_loop_extension", {0, 0}, std::nullopt},
                                           GifTimingCase{"loop_forever", {1, 500}, 0},
                                           GifTimingCase{"loop_once_more", {10, 20, 30}, 1},
                                           GifTimingCase{"largest_values", {65535, 7}, 65535}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ImageSourceTest, AnimatedWebPReportsTimingAndDecodesFrameN)
{
    // Three 3000 × 2000 frames: red, green, blue.
    std::vector<vips::VImage> frames;
    for (const std::vector<double> &colour : {std::vector<double>{255, 0, 0}, {0, 255, 0}, {0, 0, 255}})
        frames.push_back(vips::VImage::black(3000, 2000, vips::VImage::option()->set("bands", 3)).new_from_image(colour));
    vips::VImage strip = vips::VImage::arrayjoin(frames, vips::VImage::option()->set("across", 1));
    strip = strip.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    strip.set(VIPS_META_PAGE_HEIGHT, 2000);
    strip.set("delay", std::vector<int>{40, 1000, 0});
    strip.set("loop", 3);
    strip.webpsave(QFile::encodeName(path("anim.webp")).constData(),
                   vips::VImage::option()->set("Q", 50)->set("effort", 0));

    const auto source = ImageSource::open(path("anim.webp"));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->typeIdentifier(), QStringLiteral("org.webmproject.webp"));
    ASSERT_EQ(source->count(), 3);
    const auto delay = [&](int index) {
        return source->properties(index).value(ImageProperty::webpDictionary).toMap().value(ImageProperty::delayTime);
    };
    EXPECT_DOUBLE_EQ(delay(0).toDouble(), 0.04);
    EXPECT_DOUBLE_EQ(delay(1).toDouble(), 1.0);
    EXPECT_EQ(source->containerProperties().value(ImageProperty::webpDictionary).toMap().value(ImageProperty::loopCount),
              QVariant(3));
    const QImage third = source->thumbnail(2, 2048);
    EXPECT_EQ(third.size(), QSize(2048, 1365));
    const QColor centre = third.pixelColor(1000, 600);
    EXPECT_LT(centre.red(), 40);
    EXPECT_GT(centre.blue(), 200);
}

TEST_F(ImageSourceTest, HugeDeclaredPngIsProbedButNotDecoded)
{
    // A PNG declaring 60000 × 60000 pixels with almost no data: the header is
    // readable, while decoding a preview would run through 3.6 gigapixels.
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    AnimationFixtures::appendUint32(header, 60000);
    AnimationFixtures::appendUint32(header, 60000);
    header.append("\x08\x00\x00\x00\x00", 5);
    AnimationFixtures::appendChunk(png, "IHDR", header);
    AnimationFixtures::appendChunk(png, "IDAT", QByteArray("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
    AnimationFixtures::appendChunk(png, "IEND", {});
    const auto source = ImageSource::open(write("bomb.png", png));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->properties(0).value(ImageProperty::pixelWidth).toInt(), 60000);
    EXPECT_TRUE(source->thumbnail(0, 4096).isNull());
}

TEST_F(ImageSourceTest, TruncatedFilesFailOrDecodeWithoutCrashing)
{
    TestImageSpec spec;
    spec.width = 300;
    spec.height = 200;
    for (const char *format : {"jpg", "png", "webp", "gif", "tif"}) {
        spec.format = QString::fromLatin1(format);
        const QByteArray whole = TestImages::encode(spec);
        for (const qsizetype length : {qsizetype(16), whole.size() / 2, whole.size() - 3}) {
            SCOPED_TRACE(std::string(format) + " " + std::to_string(length));
            const auto source = ImageSource::open(write(QStringLiteral("cut.") + format, whole.left(length)));
            if (!source)
                continue;
            const QImage image = source->thumbnail(0, 100);
            if (!image.isNull()) {
                EXPECT_LE(std::max(image.width(), image.height()), 100);
            }
        }
    }
}

} // namespace
