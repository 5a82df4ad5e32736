#include "platform/ImageSource.h"

#include "AnimationFixtures.h"
#include "ImageSourceFixtures.h"
#include "platform/Vips.h"
#include "support/TestImages.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    const ImageHeader &header = source->header();
    EXPECT_EQ(header.typeIdentifier, QStringLiteral("public.jpeg"));
    EXPECT_EQ(header.imageCount, 1);
    EXPECT_EQ(header.storedSize, QSize(400, 300));
    EXPECT_EQ(header.orientation, 6);
    EXPECT_EQ(header.orientedSize(), QSize(300, 400));
    EXPECT_EQ(header.colorModel, QStringLiteral("RGB"));
    EXPECT_FALSE(header.hasAlpha);
    EXPECT_EQ(source->pixelSize(0), QSize(400, 300));
    EXPECT_FALSE(source->pixelSize(1).isValid());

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
    ASSERT_EQ(source->header().imageCount, 2);
    EXPECT_EQ(source->pixelSize(1), QSize(20, 30));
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
    const ImageHeader &header = source->header();
    EXPECT_EQ(header.typeIdentifier, QStringLiteral("com.compuserve.gif"));
    ASSERT_EQ(header.imageCount, int(testCase.delays.size()));
    ASSERT_EQ(header.frameDelays.size(), testCase.delays.size());
    for (size_t i = 0; i < testCase.delays.size(); ++i)
        EXPECT_DOUBLE_EQ(header.frameDelays[i], testCase.delays[i] / 100.0);
    EXPECT_EQ(header.loopCount, testCase.loopCount);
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
    const ImageHeader &header = source->header();
    EXPECT_EQ(header.typeIdentifier, QStringLiteral("org.webmproject.webp"));
    ASSERT_EQ(header.imageCount, 3);
    ASSERT_EQ(header.frameDelays.size(), 3u);
    EXPECT_DOUBLE_EQ(header.frameDelays[0], 0.04);
    EXPECT_DOUBLE_EQ(header.frameDelays[1], 1.0);
    EXPECT_EQ(header.loopCount, 3);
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
    EXPECT_EQ(source->header().storedSize, QSize(60000, 60000));
    EXPECT_TRUE(source->thumbnail(0, 4096).isNull());
}

// Bytes this process has read through read-like system calls so far.
qint64 bytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

TEST_F(ImageSourceTest, HugePngThatHoldsItsPixelsIsPreviewedStripByStrip)
{
    // 32769 × 32769 pixels, just over the 2^30 that a decoder holding whole
    // images may run through, and no shrink-on-load for PNG: the preview
    // streams through every row (seconds of work), and stops within a few
    // rows once cancelled, however small the preview.
    const QByteArray png = ImageSourceFixtures::flatPng(32769, 32769);
    const auto source = ImageSource::open(write("huge.png", png));
    ASSERT_NE(source, nullptr);
    CancellationToken token;
    std::exception_ptr outcome;
    bool returned = false;
    const qint64 before = bytesRead();
    std::thread decoding([&] {
        try {
            source->thumbnail(0, 256, token);
            returned = true;
        } catch (...) {
            outcome = std::current_exception();
        }
    });
    // A refusal would have returned at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    token.cancel();
    decoding.join();
    EXPECT_FALSE(returned);
    ASSERT_TRUE(outcome);
    EXPECT_THROW(std::rethrow_exception(outcome), CancelledError);
    EXPECT_LT(bytesRead() - before, png.size() / 2);
}

TEST_F(ImageSourceTest, FormatsOnlyImageMagickReadsAreReadFromMemory)
{
    TestImageSpec spec;
    spec.width = 60;
    spec.height = 40;
    const vips::VImage pattern = TestImages::pattern(spec);
    struct Case
    {
        const char *file;
        const char *format;
        const char *type;
    };
    // A BMP named as a PNG is still a BMP.
    for (const Case &c : {Case{"picture.bmp", "BMP", "com.microsoft.bmp"}, Case{"icon.ico", "ICO", "com.microsoft.ico"},
                          Case{"renamed.png", "BMP", "com.microsoft.bmp"}}) {
        SCOPED_TRACE(c.file);
        pattern.magicksave(QFile::encodeName(path(c.file)).constData(), vips::VImage::option()->set("format", c.format));
        const auto source = ImageSource::open(path(c.file));
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->header().typeIdentifier, QLatin1String(c.type));
        EXPECT_EQ(source->header().storedSize, QSize(60, 40));
        const QImage preview = source->thumbnail(0, 30);
        ASSERT_EQ(preview.size(), QSize(30, 20));
        // The pattern's red grows to the right, its green downwards.
        const QColor corner = preview.pixelColor(29, 19);
        EXPECT_GT(corner.red(), 200);
        EXPECT_GT(corner.green(), 200);
    }
    // Markup that libvips' own readers do not take never reaches ImageMagick,
    // which would render it.
    const QByteArray padded = "<?xml version=\"1.0\"?><!--" + QByteArray(4000, ' ')
                              + "--><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"9\" height=\"9\"/>";
    EXPECT_EQ(ImageSource::open(write("vector.bmp", padded)), nullptr);
}

// A camera raw file of 32 × 24 black raw samples with an embedded JPEG
// preview of `width` × `height` in mid grey.
QByteArray cameraRaw(int width, int height)
{
    const vips::VImage grey = vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3)) + 120;
    void *buffer = nullptr;
    size_t length = 0;
    grey.cast(VIPS_FORMAT_UCHAR).write_to_buffer(".jpg", &buffer, &length);
    const Vips::Memory owned(buffer);
    return ImageSourceFixtures::dng(QByteArray(static_cast<const char *>(buffer), qsizetype(length)), quint16(width),
                                    quint16(height));
}

// Previews are asked for again and again (each display size, each visit):
// every call gives the same picture, and releases what it used (the sanitizer
// build's leak check shows it).
TEST_F(ImageSourceTest, CameraRawPreviewsRepeatFromTheEmbeddedJpegOrTheRawData)
{
    const auto source = ImageSource::open(write("camera.dng", cameraRaw(64, 48)));
    ASSERT_NE(source, nullptr);
    const ImageHeader &header = source->header();
    EXPECT_EQ(header.typeIdentifier, QStringLiteral("com.adobe.raw-image"));
    EXPECT_EQ(header.storedSize, QSize(32, 24));
    EXPECT_EQ(header.metadata.value(ImageProperty::tiffDictionary).toMap().value(ImageProperty::tiffMake),
              QStringLiteral("Maker"));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const QImage preview = source->thumbnail(0, 16);
        ASSERT_EQ(preview.size(), QSize(16, 12));
        EXPECT_NEAR(preview.pixelColor(8, 6).green(), 120, 3); // the embedded preview, not the raw data
    }
    // A preview smaller than wanted: the raw data is developed instead.
    const auto small = ImageSource::open(write("small.dng", cameraRaw(16, 12)));
    ASSERT_NE(small, nullptr);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const QImage developed = small->thumbnail(0, 32);
        ASSERT_EQ(developed.size(), QSize(32, 24));
        EXPECT_LT(developed.pixelColor(16, 12).green(), 20);
    }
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

// Another program cutting a file short or rewriting it in place while it is
// read: the read may fail, but the process must not die of a signal (as it
// would reading through a memory mapping of the file).
TEST_F(ImageSourceTest, FilesCutShortWhileBeingReadFailWithoutASignal)
{
    TestImageSpec spec;
    spec.width = 1200;
    spec.height = 900;
    for (const char *format : {"png", "jpg", "tif", "webp", "gif", "bmp"}) {
        spec.format = QString::fromLatin1(format);
        const QByteArray whole = TestImages::encode(spec);
        ASSERT_FALSE(whole.isEmpty()) << format;
        const QString file = write(QStringLiteral("changing.") + format, whole);
        for (const char *mode : {"open", "preview", "metadata"}) {
            SCOPED_TRACE(std::string(format) + " " + mode);
#ifdef __SANITIZE_ADDRESS__
            // libtiff 4.5 can write one byte before its strip buffer when a
            // strip changes while it is being read (AddressSanitizer caught
            // it here in about one run of six). That is memory the process
            // owns, so the plain build still shows that nothing maps the file.
            if (std::strcmp(format, "tif") == 0 && std::strcmp(mode, "preview") == 0)
                continue;
#endif
            ASSERT_TRUE(QFile::resize(file, whole.size()));
            QProcess reader;
            reader.start(QStringLiteral(OSTRANI_IMAGE_READER), {QString::fromLatin1(mode), file, QStringLiteral("20")});
            ASSERT_TRUE(reader.waitForStarted());
            const int descriptor = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(descriptor, 0);
            // Cut and restore the file until the reader is done with it.
            while (!reader.waitForFinished(1)) {
                ASSERT_EQ(::ftruncate(descriptor, whole.size() / 4), 0);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                ASSERT_EQ(::pwrite(descriptor, whole.constData(), size_t(whole.size()), 0), whole.size());
            }
            ::close(descriptor);
            EXPECT_EQ(reader.exitStatus(), QProcess::NormalExit) << "signal " << reader.exitCode();
            EXPECT_EQ(reader.exitCode(), 0);
        }
    }
}

} // namespace
