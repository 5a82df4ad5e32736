/*
 * Checks the PNG encoder that shrinks files without changing a pixel, together with its separate
 * steps for optimising, reducing colours and attaching metadata. Small helpers list chunk types,
 * decode bytes and compare pixels, so results are judged by file content. Fixture tests go through
 * a written file, and the others call the static functions on bytes in memory. A failed
 * optimisation is also followed into the router, whose output then has to match the system
 * encoder's.
 */
#include "compression/engine/CompressionEncoder.h"
#include "compression/engine/ImageIOEncoder.h"
#include "compression/engine/PNGOptimizerEncoder.h"
#include "model/errors/ExportError.h"
#include "platform/PngChunk.h"
#include "platform/Vips.h"
#include "support/TestFiles.h"
#include "support/TestImages.h"

#include <QColorSpace>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The chunk types of a PNG, in order; empty when it is not one.
QList<QByteArray> chunkTypes(const QByteArray &png)
{
    QList<QByteArray> types;
    if (!png.startsWith("\x89PNG\r\n\x1a\n"))
        return types;
    qsizetype offset = 8;
    // Twelve bytes are the smallest chunk: 4 of length, 4 of type and 4 of checksum, with no data.
    // Anything shorter at the end is ignored.
    while (offset + 12 <= png.size()) {
        // Each byte is made unsigned before widening; a plain char may be signed, and a value from
        // 0x80 up would then fill the upper bits with ones.
        const quint32 length = quint32(quint8(png[offset])) << 24 | quint32(quint8(png[offset + 1])) << 16
                             | quint32(quint8(png[offset + 2])) << 8 | quint8(png[offset + 3]);
        types.append(png.mid(offset + 4, 4));
        // The length covers the data alone. For IHDR with 13 bytes the step is 25, from offset 8
        // to 33. A length that points past the end simply stops the loop.
        offset += 12 + length;
    }
    return types;
}

// Decodes with libvips into straight RGBA (or RGB); `bytes` is copied.
QImage decode(const QByteArray &bytes)
{
    const vips::VImage image = vips::VImage::new_from_buffer(bytes.constData(), size_t(bytes.size()), "");
    // libvips decodes on demand from the caller's bytes, so the copy forces the work while they
    // still exist.
    return Vips::toQImage(image.copy_memory());
}

QByteArray embeddedProfile(const QByteArray &bytes)
{
    const vips::VImage image = vips::VImage::new_from_buffer(bytes.constData(), size_t(bytes.size()), "");
    // get_blob() throws when the field is absent, so its type is checked first and a missing
    // profile becomes an empty array.
    if (image.get_typeof(VIPS_META_ICC_NAME) == 0)
        return {};
    size_t length = 0;
    const void *data = image.get_blob(VIPS_META_ICC_NAME, &length);
    return QByteArray(static_cast<const char *>(data), qsizetype(length));
}

bool samePixels(const QImage &a, const QImage &b)
{
    // Bringing both to straight RGBA lets an RGB image equal an RGBA one that is fully opaque.
    // Colour spaces are not compared; the tests check profiles on their own.
    const QImage left = a.convertToFormat(QImage::Format_RGBA8888);
    const QImage right = b.convertToFormat(QImage::Format_RGBA8888);
    if (left.size() != right.size())
        return false;
    for (int y = 0; y < left.height(); ++y)
        if (std::memcmp(left.constScanLine(y), right.constScanLine(y), size_t(left.width()) * 4) != 0)
            return false;
    return true;
}

const ImageProperties exifAndTiff{
    {QLatin1String(ImageProperty::exifDictionary), QVariantMap{{"DateTimeOriginal", "2024:05:06 07:08:09"}}},
    {QLatin1String(ImageProperty::tiffDictionary), QVariantMap{{"Make", "Maker"}}},
};

class PNGOptimizerEncoderTest : public testing::Test
{
protected:
    QString path(const QString &name) const { return folder.filePath(name); }
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(path(name)); }

    // Each call overwrites out.png. When the encoder throws, the read is skipped and whatever was
    // written stays on disk for the test to inspect.
    QByteArray encode(const QImage &image, const ExportOptions &options, const ImageProperties &metadata = {})
    {
        PNGOptimizerEncoder().encode(image, url("out.png"), options, metadata);
        return TestFiles::contents(path("out.png"));
    }

    QTemporaryDir folder;
    const QImage translucent = Vips::toQImage(TestImages::pattern({.width = 96, .height = 64, .alpha = true}));
};

TEST_F(PNGOptimizerEncoderTest, WritesEveryPixelUnchangedInNoMoreBytesThanTheSystemEncoder)
{
    // The two qualities fall on either side of the step between optimisation levels: 0.3 uses
    // level 3 and 0.9 uses level 2.
    for (const double quality : {0.3, 0.9}) {
        const ExportOptions options{.format = ExportFormat::png, .quality = quality};
        const QByteArray optimised = encode(translucent, options);
        ImageIOEncoder().encode(translucent, url("system.png"), options, {});
        EXPECT_LE(optimised.size(), TestFiles::contents(path("system.png")).size()) << quality;
        EXPECT_TRUE(samePixels(decode(optimised), translucent)) << quality;
    }
}

TEST(PNGOptimizerEncoderLevelTest, LowQualitiesSpendMoreEffort)
{
    // The step lies between 0.45, which still gets level 3, and 0.46. NaN is treated like a high
    // quality and gets level 2.
    EXPECT_EQ(PNGOptimizerEncoder::optimisationLevel(0.0), 3);
    EXPECT_EQ(PNGOptimizerEncoder::optimisationLevel(0.45), 3);
    EXPECT_EQ(PNGOptimizerEncoder::optimisationLevel(0.46), 2);
    EXPECT_EQ(PNGOptimizerEncoder::optimisationLevel(1.0), 2);
    EXPECT_EQ(PNGOptimizerEncoder::optimisationLevel(std::nan("")), 2);
}

TEST_F(PNGOptimizerEncoderTest, MetadataStaysOnlyWhenPreservedWhileTheProfileAlwaysStays)
{
    QImage p3 = translucent;
    // This relabels the image without converting its pixels. A profile other than sRGB is needed
    // here to show that stripping metadata leaves it in place.
    p3.setColorSpace(QColorSpace::DisplayP3);
    const QByteArray kept =
        encode(p3, {.format = ExportFormat::png, .quality = 0.9, .preserveMetadata = true}, exifAndTiff);
    EXPECT_TRUE(chunkTypes(kept).contains("iCCP"));
    EXPECT_TRUE(chunkTypes(kept).contains("eXIf"));
    EXPECT_EQ(MetadataTree::fromEncoded(kept)->property("{TIFF}", "Make"), "Maker");

    const QByteArray stripped =
        encode(p3, {.format = ExportFormat::png, .quality = 0.9, .preserveMetadata = false}, exifAndTiff);
    const QList<QByteArray> types = chunkTypes(stripped);
    EXPECT_TRUE(types.contains("iCCP"));
    // PNG can carry metadata as EXIF or in any of three text chunk types, so all four have to be
    // absent.
    for (const char *metadataChunk : {"eXIf", "tEXt", "iTXt", "zTXt"})
        EXPECT_FALSE(types.contains(metadataChunk)) << metadataChunk;
    // Finding iCCP shows only that some profile is there; this shows that both files embed the
    // same one.
    EXPECT_EQ(embeddedProfile(stripped), embeddedProfile(kept));
    EXPECT_TRUE(samePixels(decode(stripped), decode(kept)));
}

TEST_F(PNGOptimizerEncoderTest, GreyContentKeepsItsRgbProfile)
{
    // An RGB image whose pixels happen to be grey: the file may shrink, but a
    // decoder must still find its colour profile.
    QImage grey = Vips::toQImage(TestImages::pattern({.width = 64, .height = 48, .grey = true}))
                      .convertToFormat(QImage::Format_RGB888);
    // An RGB profile does not belong in a greyscale PNG, so storing these pixels as grey to save
    // space would cost the file its profile.
    grey.setColorSpace(QColorSpace::DisplayP3);
    const QByteArray written = encode(grey, {.format = ExportFormat::png, .preserveMetadata = false});
    EXPECT_EQ(embeddedProfile(written), QColorSpace(QColorSpace::DisplayP3).iccProfile());
    EXPECT_TRUE(samePixels(decode(written), grey));
}

TEST_F(PNGOptimizerEncoderTest, RefusesOtherFormatsWithoutWriting)
{
    EXPECT_THROW(encode(translucent, {.format = ExportFormat::jpeg}), ExportError);
    // The shared helper writes to out.png, so its absence shows that the format was refused before
    // anything reached the disk.
    EXPECT_FALSE(QFile::exists(path("out.png")));
}

TEST_F(PNGOptimizerEncoderTest, FailedOptimisationLeavesTheSystemPngForTheRouterToRewrite)
{
    // Wider than the optimiser accepts, but a valid PNG for the system encoder.
    QImage wide(32768, 1, QImage::Format_RGB888);
    wide.fill(Qt::darkGreen);
    const ExportOptions options{.format = ExportFormat::png};
    // The encoder writes the system PNG first and throws afterwards, so a complete and readable
    // file is already in place.
    EXPECT_THROW(encode(wide, options), ExportError);
    EXPECT_TRUE(samePixels(decode(TestFiles::contents(path("out.png"))), wide));

    // Only the PNG encoder is given to the router, so it is tried first and its failure has to
    // lead to the system encoder, byte for byte.
    const CompressionEncoder router({}, std::make_shared<PNGOptimizerEncoder>(), {});
    router.encode(wide, url("routed.png"), options, {});
    ImageIOEncoder().encode(wide, url("system.png"), options, {});
    EXPECT_EQ(TestFiles::contents(path("routed.png")), TestFiles::contents(path("system.png")));
}

TEST(PNGOptimizerEncoderDataTest, OptimisesOnlyPngsAtTheTwoLevels)
{
    const QByteArray png = TestImages::encode({.width = 40, .height = 30, .alpha = true});
    // These are the two levels optimisationLevel() returns in its tests. Their neighbours 1 and 4
    // are refused below, as are input that is not a PNG and empty input.
    for (const int level : {2, 3}) {
        const QByteArray optimised = PNGOptimizerEncoder::optimisePNGData(png, level, false);
        // Equal size is allowed, since a small file may have nothing left to save.
        EXPECT_LE(optimised.size(), png.size());
        EXPECT_TRUE(samePixels(decode(optimised), decode(png)));
    }
    EXPECT_THROW(PNGOptimizerEncoder::optimisePNGData(png, 1, false), ExportError);
    EXPECT_THROW(PNGOptimizerEncoder::optimisePNGData(png, 4, false), ExportError);
    EXPECT_THROW(PNGOptimizerEncoder::optimisePNGData("not a png at all", 2, false), ExportError);
    EXPECT_THROW(PNGOptimizerEncoder::optimisePNGData({}, 2, false), ExportError);
}

TEST(PNGOptimizerEncoderDataTest, RefusesAnimatedPngsInsteadOfKeepingTheirChunks)
{
    const QByteArray still = TestImages::encode({.width = 40, .height = 30, .alpha = true});
    // An animation control chunk right after IHDR (8 + 25 bytes).
    QByteArray animated = still.left(33);
    PngChunk::append(animated, "acTL", QByteArray::fromHex("0000000100000000"));
    animated += still.mid(33);
    // The untouched file passes with the same arguments, so the exception below can come only from
    // the added chunk.
    ASSERT_NO_THROW(PNGOptimizerEncoder::optimisePNGData(still, 2, true));
    EXPECT_THROW(PNGOptimizerEncoder::optimisePNGData(animated, 2, true), ExportError);
}

TEST(PNGOptimizerEncoderQuantiseTest, LimitsColoursAndEmbedsOnlyNonSrgbProfiles)
{
    const QImage photo = Vips::toQImage(TestImages::pattern({.width = 120, .height = 90}));
    const QByteArray srgb = PNGOptimizerEncoder::quantisePNG(photo, 16, true);
    const QImage decoded = decode(srgb);
    ASSERT_EQ(decoded.size(), photo.size());
    // A set keeps each colour once, so its size is the number of different colours in the decoded
    // image.
    QSet<QRgb> colours;
    for (int y = 0; y < decoded.height(); ++y)
        for (int x = 0; x < decoded.width(); ++x)
            colours.insert(decoded.pixel(x, y));
    EXPECT_LE(colours.size(), 16);
    // The lower bound catches an image that collapsed into a single colour, which the upper bound
    // alone would accept.
    EXPECT_GE(colours.size(), 2);
    EXPECT_FALSE(chunkTypes(srgb).contains("iCCP"));

    QImage p3 = photo;
    p3.setColorSpace(QColorSpace::DisplayP3);
    const QByteArray wide = PNGOptimizerEncoder::quantisePNG(p3, 256, false);
    EXPECT_TRUE(chunkTypes(wide).contains("iCCP"));
    EXPECT_EQ(embeddedProfile(wide), QColorSpace(QColorSpace::DisplayP3).iccProfile());
}

TEST(PNGOptimizerEncoderQuantiseTest, UnpremultipliesTranslucentPixels)
{
    // Premultiplied in, straight out; few enough colours to be kept exactly.
    QImage image(5, 1, QImage::Format_RGBA8888_Premultiplied);
    // Straight values are component × 255 / alpha, rounded: 64 × 255 / 128 = 127.5 gives 128, and
    // 1 at alpha 1 gives 255. The fourth pixel has components above its alpha, which would give
    // 256, so the result has to be limited to 255. With alpha 0 there is nothing to divide by, so
    // only its alpha is checked.
    const uchar pixels[5][4] = {{64, 32, 0, 128}, {1, 0, 0, 1}, {200, 10, 0, 255}, {255, 255, 255, 254},
                                {9, 9, 9, 0}};
    // One block copy is enough because the image has a single row of 5 × 4 = 20 bytes, with no
    // padding between pixels.
    std::memcpy(image.bits(), pixels, sizeof pixels);
    const QImage decoded = decode(PNGOptimizerEncoder::quantisePNG(image, 256, false));
    ASSERT_EQ(decoded.size(), image.size());
    EXPECT_EQ(decoded.pixelColor(0, 0), QColor(128, 64, 0, 128));
    EXPECT_EQ(decoded.pixelColor(1, 0), QColor(255, 0, 0, 1));
    EXPECT_EQ(decoded.pixelColor(2, 0), QColor(200, 10, 0, 255));
    EXPECT_EQ(decoded.pixelColor(3, 0), QColor(255, 255, 255, 254));
    EXPECT_EQ(decoded.pixelColor(4, 0).alpha(), 0);
}

TEST(PNGOptimizerEncoderQuantiseTest, RefusesImagesOverTheLimitAndBadColourCounts)
{
    // 6325 × 6325 = 40,005,625 pixels; one bit each keeps the fixture small.
    QImage large(6325, 6325, QImage::Format_Mono);
    // A failed allocation gives a null image, which quantisePNG() also refuses, so the test would
    // pass without reaching the limit. At one bit per pixel the image takes about 5 MB.
    ASSERT_FALSE(large.isNull());
    large.fill(0);
    EXPECT_THROW(PNGOptimizerEncoder::quantisePNG(large, 256, true), ExportError);

    const QImage small = Vips::toQImage(TestImages::pattern({.width = 8, .height = 8}));
    // 1 and 257 are refused, while 256, the most a PNG palette can hold, is accepted in the tests
    // above.
    EXPECT_THROW(PNGOptimizerEncoder::quantisePNG(small, 1, true), ExportError);
    EXPECT_THROW(PNGOptimizerEncoder::quantisePNG(small, 257, true), ExportError);
    EXPECT_THROW(PNGOptimizerEncoder::quantisePNG(QImage(), 256, true), ExportError);
}

TEST(PNGOptimizerEncoderMetadataTest, PlainValuesLeaveTheBytesUnchanged)
{
    // Values outside the nested dictionaries are not written, not even orientation 6. Comparing
    // whole byte arrays shows that the file is passed through and not encoded again.
    const QByteArray png = TestImages::encode({.width = 16, .height = 16});
    const ImageProperties plain{{QLatin1String(ImageProperty::orientation), 6},
                                {QLatin1String(ImageProperty::pixelWidth), 16}};
    EXPECT_EQ(PNGOptimizerEncoder::attachPNGMetadata(png, plain), png);
    EXPECT_EQ(PNGOptimizerEncoder::attachPNGMetadata(png, {}), png);
}

TEST(PNGOptimizerEncoderMetadataTest, SkipsUnmappablePropertiesAndWritesTheRest)
{
    const QByteArray png = TestImages::encode({.width = 16, .height = 16});
    ImageProperties metadata = exifAndTiff;
    // toMap() returns a copy, so the changed dictionary has to be inserted again to take effect.
    // The shared constant stays as it is.
    QVariantMap exif = metadata.value(QLatin1String(ImageProperty::exifDictionary)).toMap();
    exif.insert("NoSuchProperty", 3);
    metadata.insert(QLatin1String(ImageProperty::exifDictionary), exif);

    const QByteArray attached = PNGOptimizerEncoder::attachPNGMetadata(png, metadata);
    const std::optional<MetadataTree> tree = MetadataTree::fromEncoded(attached);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->property("{TIFF}", "Make"), "Maker");
    EXPECT_EQ(tree->property("{Exif}", "DateTimeOriginal"), "2024:05:06 07:08:09");
    // No orientation was given, yet the written metadata states 1, the upright value.
    EXPECT_EQ(tree->property("{TIFF}", "Orientation"), "1");
    EXPECT_TRUE(samePixels(decode(attached), decode(png)));
    // The metadata has entries to write here, so the bytes really have to be read as a PNG and the
    // input is refused.
    EXPECT_THROW(PNGOptimizerEncoder::attachPNGMetadata("not a png", metadata), ExportError);
}

} // namespace
