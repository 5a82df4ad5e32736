/*
 * Checks the mozjpeg-based encoder through the files it writes. The fixture encodes into a
 * temporary folder and reads the bytes back; the tests then look at markers, quantisation tables,
 * metadata and decoded pixels. Further tests cover the routing encoder, which has to fall back to
 * the system encoder when this one fails, and the lossless rewrite, which works on bytes already
 * encoded.
 */
#include "compression/engine/CompressionEncoder.h"
#include "compression/engine/MozJPEGEncoder.h"
#include "model/errors/ExportError.h"
#include "native/jpeg/JpegMarkers.h"
#include "platform/Vips.h"
#include "support/TestFiles.h"
#include "support/TestImages.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Reads from `bytes`, which must outlive the image.
vips::VImage vipsImage(const QByteArray &bytes)
{
    return vips::VImage::new_from_buffer(bytes.constData(), size_t(bytes.size()), "");
}

// Lists application segments (0xE0 to 0xEF) and comments (0xFE) in file order, repeats included,
// so an exact list also shows that nothing else was added.
QList<int> appMarkers(const QByteArray &jpeg)
{
    QList<int> markers;
    for (const JpegSegment &segment : jpegSegments(jpeg))
        if ((segment.marker >= 0xE0 && segment.marker <= 0xEF) || segment.marker == 0xFE)
            markers.append(segment.marker);
    return markers;
}

class MozJPEGEncoderTest : public testing::Test
{
protected:
    QString path(const QString &name) const { return folder.filePath(name); }
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(path(name)); }

    // Each call overwrites the same file. The bytes are returned, so earlier results stay usable
    // for comparison after the next call.
    QByteArray encode(const MozJPEGEncoder &encoder, const QImage &image, double quality,
                      const ImageProperties &metadata = {})
    {
        encoder.encode(image, url("out.jpeg"), {.format = ExportFormat::jpeg, .quality = quality}, metadata);
        return TestFiles::contents(path("out.jpeg"));
    }

    // googletest builds a new fixture for each test, so each one starts with an empty folder that
    // is removed at its end.
    QTemporaryDir folder;
    const QImage photo = Vips::toQImage(TestImages::pattern({.width = 160, .height = 120}));
};

TEST_F(MozJPEGEncoderTest, RefusesOtherFormatsAndNonFiniteQualityBeforeWriting)
{
    const MozJPEGEncoder encoder;
    EXPECT_THROW(encoder.encode(photo, url("a.png"), {.format = ExportFormat::png}, {}), ExportError);
    EXPECT_THROW(encoder.encode(photo, url("a.jpeg"),
                                {.format = ExportFormat::jpeg, .quality = std::nan("")}, {}),
                 ExportError);
    // Throwing is not enough: a refused call must leave no file behind, not even an empty one.
    EXPECT_FALSE(QFile::exists(path("a.png")));
    EXPECT_FALSE(QFile::exists(path("a.jpeg")));
}

TEST_F(MozJPEGEncoderTest, QualityPercentRoundsHalvesUpAndClamps)
{
    // 0.125 × 100 is exactly 12.5 and goes up to 13. 0.29 × 100 comes out just below 29 in
    // doubles, so cutting off the fraction would give 28.
    EXPECT_EQ(MozJPEGEncoder::qualityPercent(0.125), 13);
    EXPECT_EQ(MozJPEGEncoder::qualityPercent(-0.2), 0);
    EXPECT_EQ(MozJPEGEncoder::qualityPercent(1.7), 100);
    EXPECT_EQ(MozJPEGEncoder::qualityPercent(0.29), 29);
}

TEST_F(MozJPEGEncoderTest, PlainDictionaryWritesEncoderBytesWithProfileOnly)
{
    const QByteArray jpeg = encode(MozJPEGEncoder(), photo, 0.8, {{ImageProperty::orientation, 1}});
    ASSERT_FALSE(jpeg.isEmpty());
    // 0xE0 is the JFIF header and 0xE2 the colour profile. A lone orientation value must not bring
    // in an EXIF segment, which would show up as 0xE1.
    EXPECT_EQ(appMarkers(jpeg), (QList<int>{0xE0, 0xE2}));
    EXPECT_TRUE(jpegSegments(jpeg, 0xE0).first().startsWith("JFIF"));
    const vips::VImage image = vipsImage(jpeg);
    EXPECT_EQ(image.width(), 160);
    // The mean difference over all pixels and channels is measured in 8-bit levels; it leaves room
    // for JPEG loss but not for swapped channels or a shifted picture.
    EXPECT_LT((image - TestImages::pattern({.width = 160, .height = 120})).abs().avg(), 4.0);
}

TEST_F(MozJPEGEncoderTest, TransparentBecomesWhiteAndGreyGetsSrgbProfile)
{
    QImage clear(32, 32, QImage::Format_ARGB32_Premultiplied);
    // Premultiplied transparent pixels are all zeros, so without a white background they would
    // come out black.
    clear.fill(Qt::transparent);
    const QByteArray whiteJpeg = encode(MozJPEGEncoder(), clear, 0.9);
    EXPECT_GT(vipsImage(whiteJpeg).min(), 250.0);

    QImage grey(32, 32, QImage::Format_Grayscale8);
    grey.fill(128);
    const QByteArray jpeg = encode(MozJPEGEncoder(), grey, 0.9);
    const vips::VImage decoded = vipsImage(jpeg);
    size_t length = 0;
    // The pointer belongs to the decoded image, so the bytes are copied into a QByteArray while
    // that image is alive.
    const void *icc = decoded.get_blob(VIPS_META_ICC_NAME, &length);
    EXPECT_EQ(QByteArray(static_cast<const char *>(icc), qsizetype(length)),
              QColorSpace(QColorSpace::SRgb).iccProfile());
    EXPECT_EQ(decoded.bands(), 3);
}

TEST_F(MozJPEGEncoderTest, SystemScaleUsesTheSystemEncodersTables)
{
    for (const double quality : {0.5, 0.8, 0.93}) {
        const QByteArray jpeg = encode(MozJPEGEncoder(false, false), photo, quality);
        // The probe is a JPEG made for this quality, and its tables serve as the expected ones.
        // Only tables are compared, as the rest of the two files may differ.
        const QByteArray probe = MozJPEGEncoder::systemQuantisationProbe(quality);
        EXPECT_EQ(jpegQuantisationTables(jpeg), jpegQuantisationTables(probe)) << quality;
    }
    // mozjpeg's own scale gives other tables.
    EXPECT_NE(jpegQuantisationTables(encode(MozJPEGEncoder(), photo, 0.8)),
              jpegQuantisationTables(MozJPEGEncoder::systemQuantisationProbe(0.8)));
}

TEST_F(MozJPEGEncoderTest, WritesDictionaryMetadataWithUprightOrientation)
{
    ImageProperties properties;
    properties.insert(ImageProperty::exifDictionary,
                      QVariantMap{{"DateTimeOriginal", "2023:01:02 03:04:05"}});
    // Orientation goes in as 6 and has to come out as 1 below, while the other values pass through
    // unchanged.
    properties.insert(ImageProperty::tiffDictionary, QVariantMap{{"Make", "Maker"}, {"Orientation", 6}});
    const QByteArray plain = encode(MozJPEGEncoder(), photo, 0.8);
    const QByteArray jpeg = encode(MozJPEGEncoder(), photo, 0.8, properties);
    const std::optional<MetadataTree> metadata = MetadataTree::fromEncoded(jpeg);
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ(metadata->property(ImageProperty::tiffDictionary, "Make"), QVariant("Maker"));
    EXPECT_EQ(metadata->property(ImageProperty::tiffDictionary, "Orientation"), QVariant("1"));
    EXPECT_EQ(metadata->property(ImageProperty::exifDictionary, "DateTimeOriginal"),
              QVariant("2023:01:02 03:04:05"));
    // Same pixels and profile as without metadata.
    EXPECT_EQ(jpegQuantisationTables(jpeg), jpegQuantisationTables(plain));
    EXPECT_EQ(jpegSegments(jpeg, 0xE2).first().data, jpegSegments(plain, 0xE2).first().data);
    // A maximum difference of 0 means that adding metadata leaves each decoded pixel as it was.
    EXPECT_EQ((vipsImage(jpeg) - vipsImage(plain)).abs().max(), 0.0);
}

TEST_F(MozJPEGEncoderTest, UnmappableExifFailsAndRouterFallsBack)
{
    ImageProperties properties;
    properties.insert(ImageProperty::exifDictionary, QVariantMap{{"NotAnExifTag", "x"}});
    EXPECT_THROW(encode(MozJPEGEncoder(), photo, 0.8, properties), ExportError);

    // The router gets the JPEG encoder alone. With the same unmappable properties the direct call
    // throws, whereas the router has to deliver exactly the bytes of the system path.
    const CompressionEncoder router(std::make_shared<MozJPEGEncoder>(), {}, {});
    router.encode(photo, url("routed.jpeg"), {.format = ExportFormat::jpeg, .quality = 0.8}, properties);
    const QByteArray routed = TestFiles::contents(path("routed.jpeg"));
    EXPECT_EQ(routed, ImageDestination::encode(photo, ContentType::jpeg, properties, 0.8));
}

TEST_F(MozJPEGEncoderTest, LosslessRewriteKeepsPixelsAndDropsMetadataUnlessPreserved)
{
    TestImageSpec spec{.width = 200, .height = 150, .format = QStringLiteral("jpg"), .orientation = 1,
                       .iccProfile = true, .quality = 95};
    const QByteArray source = TestImages::encode(spec);
    // Makes sure there is metadata to drop; without it the marker check on the stripped file would
    // pass for the wrong reason.
    ASSERT_FALSE(jpegSegments(source, 0xE1).isEmpty());

    const QByteArray stripped = MozJPEGEncoder::recompressJPEGLosslessly(source, false);
    // Compares decoded pixels with the source JPEG, not with the original pattern, since the loss
    // of the first encoding is already in the source.
    EXPECT_EQ((vipsImage(stripped) - vipsImage(source)).abs().max(), 0.0);
    EXPECT_EQ(appMarkers(stripped), (QList<int>{0xE0, 0xE2}));
    EXPECT_LT(stripped.size(), source.size());

    const QByteArray kept = MozJPEGEncoder::recompressJPEGLosslessly(source, true);
    EXPECT_EQ(jpegSegments(kept, 0xE1).first().data, jpegSegments(source, 0xE1).first().data);

    // Stripping would lose orientation 6 and show the picture turned, so it is refused. The same
    // file passes when its metadata is preserved, and a value of 0 does not block stripping.
    spec.orientation = 6;
    EXPECT_THROW(MozJPEGEncoder::recompressJPEGLosslessly(TestImages::encode(spec), false), ExportError);
    EXPECT_NO_THROW(MozJPEGEncoder::recompressJPEGLosslessly(TestImages::encode(spec), true));
    spec.orientation = 0;
    EXPECT_NO_THROW(MozJPEGEncoder::recompressJPEGLosslessly(TestImages::encode(spec), false));

    // The default spec encodes a PNG, which this JPEG-only rewrite has to reject.
    EXPECT_THROW(MozJPEGEncoder::recompressJPEGLosslessly(TestImages::encode({}), false), ExportError);
}

} // namespace
