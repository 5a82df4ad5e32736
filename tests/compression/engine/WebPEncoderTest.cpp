/*
 * Encodes images to WebP and inspects the resulting files at several levels. The fixture's encode
 * writes a file and returns its bytes, chunksOf splits them while checking sizes and padding, and
 * libwebp and libvips then read the same bytes as independent decoders. Further tests cover
 * metadata turned into XMP, input that must be refused before a file appears, and the router's
 * fallback for images wider than WebP allows.
 */
#include "compression/engine/CompressionEncoder.h"
#include "compression/engine/ImageIOEncoder.h"
#include "compression/engine/WebPContainer.h"
#include "compression/engine/WebPEncoder.h"
#include "model/errors/ExportError.h"
#include "platform/Vips.h"
#include "support/TestFiles.h"
#include "support/TestImages.h"

#include <QColorSpace>
#include <QFile>
#include <QTemporaryDir>

#include <webp/decode.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One chunk as read from a file; the payload leaves out the pad byte.
struct Chunk
{
    QByteArray fourCC;
    QByteArray payload;
};

quint32 littleEndian32(const QByteArray &bytes, qsizetype offset)
{
    // Starts at the highest byte, so 0A 01 00 00 gives 0x10A, or 266. The quint8 cast keeps bytes
    // from 0x80 up from being sign-extended over the others.
    quint32 value = 0;
    for (int index = 3; index >= 0; --index)
        value = value << 8 | quint8(bytes[offset + index]);
    return value;
}

// The chunks of a WebP file; fails the test when the RIFF size does not
// count every chunk with its pad byte or a pad byte is not zero.
QList<Chunk> chunksOf(const QByteArray &file)
{
    QList<Chunk> chunks;
    // EXPECT is used throughout because ASSERT returns without a value and so cannot stand in a
    // function that returns a list.
    EXPECT_TRUE(file.startsWith("RIFF"));
    EXPECT_EQ(file.mid(8, 4), "WEBP");
    EXPECT_EQ(qsizetype(littleEndian32(file, 4)), file.size() - 8);
    qsizetype offset = 12;
    while (offset + 8 <= file.size()) {
        const quint32 size = littleEndian32(file, offset + 4);
        chunks.append({file.mid(offset, 4), file.mid(offset + 8, size)});
        offset += 8 + size;
        if (size % 2 != 0) {
            EXPECT_EQ(file.at(offset), '\0');
            ++offset;
        }
    }
    // Catches a last chunk that claims more bytes than the file has, and a tail too short for the
    // eight-byte header the loop needs.
    EXPECT_EQ(offset, file.size());
    return chunks;
}

QList<QByteArray> codesOf(const QList<Chunk> &chunks)
{
    QList<QByteArray> codes;
    for (const Chunk &chunk : chunks)
        codes.append(chunk.fourCC);
    return codes;
}

// Decodes with libwebp; null when it refuses the file.
QImage decodeWithLibwebp(const QByteArray &file)
{
    int width = 0;
    int height = 0;
    uint8_t *pixels = WebPDecodeRGBA(reinterpret_cast<const uint8_t *>(file.constData()), size_t(file.size()),
                                     &width, &height);
    if (!pixels)
        return {};
    // This QImage only borrows libwebp's buffer. copy takes its own pixels, which has to happen
    // before WebPFree releases the buffer.
    QImage image = QImage(pixels, width, height, width * 4, QImage::Format_RGBA8888).copy();
    WebPFree(pixels);
    return image;
}

class WebPEncoderTest : public testing::Test
{
protected:
    QString path(const QString &name) const { return folder.filePath(name); }
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(path(name)); }

    // Each call in a test writes to the same out.webp, so compare results through the returned
    // bytes, not through the file.
    QByteArray encode(const QImage &image, double quality = 0.8, const ImageProperties &metadata = {})
    {
        WebPEncoder().encode(image, url("out.webp"), {.format = ExportFormat::webp, .quality = quality},
                             metadata);
        return TestFiles::contents(path("out.webp"));
    }

    QTemporaryDir folder;
    const QImage photo = Vips::toQImage(TestImages::pattern({.width = 120, .height = 90}));
    const QImage translucent = Vips::toQImage(TestImages::pattern({.width = 64, .height = 48, .alpha = true}));
};

TEST_F(WebPEncoderTest, OpaqueSrgbImageGetsHeaderProfileAndImageChunk)
{
    // An alpha channel would change both the flags and the chunk list expected below.
    ASSERT_FALSE(photo.hasAlphaChannel());
    const QByteArray file = encode(photo);
    const QList<Chunk> chunks = chunksOf(file);
    ASSERT_EQ(codesOf(chunks), (QList<QByteArray>{"VP8X", "ICCP", "VP8 "}));
    EXPECT_EQ(file.mid(12, 4), "VP8X");
    // 0x20 is the profile flag alone; 0x77 is 119 and 0x59 is 89, the sides 120 and 90 less one.
    EXPECT_EQ(chunks[0].payload, QByteArray("\x20\0\0\0\x77\0\0\x59\0\0", 10));
    EXPECT_EQ(chunks[1].payload, QColorSpace(QColorSpace::SRgb).iccProfile());

    const QImage decoded = decodeWithLibwebp(file);
    ASSERT_EQ(decoded.size(), photo.size());
    // The colours are compared with a tolerance because this encoding is lossy.
    const QColor expected = photo.pixelColor(60, 45);
    const QColor actual = decoded.pixelColor(60, 45);
    EXPECT_NEAR(actual.red(), expected.red(), 24);
    EXPECT_NEAR(actual.green(), expected.green(), 24);
    EXPECT_NEAR(actual.blue(), expected.blue(), 24);

    const vips::VImage byVips = vips::VImage::new_from_buffer(file.constData(), size_t(file.size()), "");
    EXPECT_EQ(byVips.width(), 120);
    EXPECT_EQ(byVips.height(), 90);
    // libvips reads only the header when it opens a buffer and decodes pixels on demand; computing
    // the average forces the full decode.
    EXPECT_NO_THROW(byVips.avg());
    EXPECT_NE(byVips.get_typeof(VIPS_META_ICC_NAME), 0);
}

TEST_F(WebPEncoderTest, TransparencySetsTheAlphaFlagAndKeepsAlphBeforeVp8)
{
    const QByteArray file = encode(translucent);
    const QList<Chunk> chunks = chunksOf(file);
    ASSERT_EQ(codesOf(chunks), (QList<QByteArray>{"VP8X", "ICCP", "ALPH", "VP8 "}));
    EXPECT_EQ(quint8(chunks[0].payload[0]), 0x30);

    const QImage decoded = decodeWithLibwebp(file);
    ASSERT_EQ(decoded.size(), translucent.size());
    int largestAlphaError = 0;
    for (int y = 0; y < decoded.height(); ++y)
        for (int x = 0; x < decoded.width(); ++x)
            largestAlphaError = std::max(largestAlphaError,
                                         std::abs(decoded.pixelColor(x, y).alpha()
                                                  - translucent.pixelColor(x, y).alpha()));
    // Alpha has to come back exactly, even though the colours are compressed with loss.
    EXPECT_EQ(largestAlphaError, 0);
    const vips::VImage byVips = vips::VImage::new_from_buffer(file.constData(), size_t(file.size()), "");
    EXPECT_EQ(byVips.bands(), 4);
}

TEST_F(WebPEncoderTest, WritesTheProfileOfOtherColourSpaces)
{
    QImage p3 = photo;
    // Only tags the image with the other colour space; the pixel values are not converted. The
    // profile in the file must follow the tag.
    p3.setColorSpace(QColorSpace::DisplayP3);
    const QList<Chunk> chunks = chunksOf(encode(p3));
    ASSERT_EQ(codesOf(chunks).mid(0, 2), (QList<QByteArray>{"VP8X", "ICCP"}));
    EXPECT_EQ(chunks[1].payload, QColorSpace(QColorSpace::DisplayP3).iccProfile());
}

TEST_F(WebPEncoderTest, GroupPropertiesBecomeAnXmpChunkAfterTheImage)
{
    const ImageProperties metadata{
        {QLatin1String(ImageProperty::exifDictionary), QVariantMap{{"DateTimeOriginal", "2024:05:06 07:08:09"}}},
        {QLatin1String(ImageProperty::tiffDictionary), QVariantMap{{"Make", "Maker"}}},
        {QLatin1String(ImageProperty::orientation), 6},
    };
    const QByteArray file = encode(photo, 0.8, metadata);
    const QList<Chunk> chunks = chunksOf(file);
    ASSERT_EQ(codesOf(chunks), (QList<QByteArray>{"VP8X", "ICCP", "VP8 ", "XMP "}));
    // 0x24 joins the profile flag 0x20 and the XMP flag 0x04.
    EXPECT_EQ(quint8(chunks[0].payload[0]), 0x24);
    // The EXIF date, with colons and a space, has to be turned into the ISO form that XMP uses.
    EXPECT_TRUE(chunks[3].payload.contains("2024-05-06T07:08:09"));
    EXPECT_TRUE(chunks[3].payload.contains("Maker"));

    const vips::VImage byVips = vips::VImage::new_from_buffer(file.constData(), size_t(file.size()), "");
    // A type of 0 means that the field is absent, and get_blob would then throw.
    ASSERT_NE(byVips.get_typeof(VIPS_META_XMP_NAME), 0);
    size_t length = 0;
    const void *xmp = byVips.get_blob(VIPS_META_XMP_NAME, &length);
    const QByteArray packet(static_cast<const char *>(xmp), qsizetype(length));
    EXPECT_TRUE(packet.contains("Maker"));
    // Orientation went in as 6 but is written as 1. XMP allows a simple property as an element or
    // as an attribute, so both spellings are accepted.
    EXPECT_TRUE(packet.contains("<tiff:Orientation>1</tiff:Orientation>")
                || packet.contains("tiff:Orientation=\"1\""));
    EXPECT_FALSE(decodeWithLibwebp(file).isNull());
}

TEST_F(WebPEncoderTest, PlainValuesAndNoMetadataWriteNoXmp)
{
    const ImageProperties plain{{QLatin1String(ImageProperty::orientation), 1},
                                {QLatin1String(ImageProperty::pixelWidth), 120}};
    // Orientation and pixel width alone produce no packet, unlike the EXIF and TIFF groups in the
    // test above. The encoded file must then lack both the XMP chunk and its flag.
    EXPECT_EQ(WebPEncoder::makeWebPXMP(plain), std::nullopt);
    EXPECT_EQ(WebPEncoder::makeWebPXMP({}), std::nullopt);
    const QList<Chunk> chunks = chunksOf(encode(photo, 0.8, plain));
    EXPECT_FALSE(codesOf(chunks).contains("XMP "));
    EXPECT_EQ(quint8(chunks[0].payload[0]) & 0x04, 0);
}

TEST_F(WebPEncoderTest, UnmappablePropertyFailsWithoutWriting)
{
    const ImageProperties metadata{
        {QLatin1String(ImageProperty::exifDictionary),
         QVariantMap{{"LensModel", "Lens"}, {"NoSuchProperty", 3}}}};
    // One name that cannot be mapped fails the whole conversion instead of being dropped, and
    // encode passes the failure on without creating a file.
    EXPECT_THROW(WebPEncoder::makeWebPXMP(metadata), ExportError);
    EXPECT_THROW(encode(photo, 0.8, metadata), ExportError);
    EXPECT_FALSE(QFile::exists(path("out.webp")));
}

TEST_F(WebPEncoderTest, RefusesOtherFormatsNonFiniteQualitiesAndOversizedImages)
{
    const WebPEncoder encoder;
    EXPECT_EQ(encoder.supportedFormats(), QList<ExportFormat>{ExportFormat::webp});
    EXPECT_THROW(encoder.encode(photo, url("a.webp"), {.format = ExportFormat::png}, {}), ExportError);
    // Finite values outside 0 to 1 are clamped, as the libwebpQuality test shows, but NaN and the
    // infinities are refused.
    for (const double quality : {std::nan(""), double(INFINITY), -double(INFINITY)})
        EXPECT_THROW(encoder.encode(photo, url("a.webp"), {.format = ExportFormat::webp, .quality = quality}, {}),
                     ExportError);
    // 16383 is the longest side WebP can hold; width and height are each tried one pixel over, so
    // both have to be checked.
    for (const QSize size : {QSize(16384, 10), QSize(10, 16384)}) {
        QImage large(size, QImage::Format_RGB888);
        large.fill(Qt::darkCyan);
        EXPECT_THROW(encoder.encode(large, url("a.webp"), {.format = ExportFormat::webp}, {}), ExportError);
    }
    EXPECT_FALSE(QFile::exists(path("a.webp")));
}

TEST_F(WebPEncoderTest, LargestSideIsEncodedAndOneMoreFallsBackInTheRouter)
{
    QImage widest(16383, 10, QImage::Format_RGB888);
    widest.fill(Qt::darkCyan);
    const QByteArray file = encode(widest);
    EXPECT_EQ(chunksOf(file).first().payload.mid(4, 6), QByteArray("\xFE\x3F\0\x09\0\0", 6));
    int width = 0;
    int height = 0;
    // WebPGetInfo reads the size from the headers without decoding the image.
    ASSERT_TRUE(WebPGetInfo(reinterpret_cast<const uint8_t *>(file.constData()), size_t(file.size()), &width,
                            &height));
    EXPECT_EQ(width, 16383);
    EXPECT_EQ(height, 10);

    // The system encoder gets the image WebP refuses, and answers as it would alone.
    QImage tooWide(16384, 10, QImage::Format_RGB888);
    tooWide.fill(Qt::darkCyan);
    const CompressionEncoder router({}, {}, std::make_shared<WebPEncoder>());
    const ExportOptions options{.format = ExportFormat::webp, .quality = 0.8};
    // Whether the system encoder can write this image depends on the platform, so it runs alone
    // first. The router must then give the same bytes, or fail as well and leave no file.
    bool systemWrote = true;
    try {
        ImageIOEncoder().encode(tooWide, url("system.webp"), options, {});
    } catch (const ExportError &) {
        systemWrote = false;
    }
    if (systemWrote) {
        router.encode(tooWide, url("routed.webp"), options, {});
        EXPECT_EQ(TestFiles::contents(path("routed.webp")), TestFiles::contents(path("system.webp")));
    } else {
        EXPECT_THROW(router.encode(tooWide, url("routed.webp"), options, {}), ExportError);
        EXPECT_FALSE(QFile::exists(path("routed.webp")));
    }
}

TEST(WebPEncoderQualityTest, MapsToLibwebpsScale)
{
    // Quality is multiplied by 100 and clamped to 0 to 100, so -0.5 gives 0 and 1.7 gives 100. The
    // comparison allows for float rounding.
    EXPECT_FLOAT_EQ(WebPEncoder::libwebpQuality(0.8), 80.0f);
    EXPECT_FLOAT_EQ(WebPEncoder::libwebpQuality(0.0), 0.0f);
    EXPECT_FLOAT_EQ(WebPEncoder::libwebpQuality(-0.5), 0.0f);
    EXPECT_FLOAT_EQ(WebPEncoder::libwebpQuality(1.7), 100.0f);
}

TEST_F(WebPEncoderTest, LowerQualityWritesFewerBytes)
{
    // Differing sizes show that the quality option really reaches libwebp.
    const qsizetype low = encode(photo, 0.3).size();
    const qsizetype high = encode(photo, 0.95).size();
    EXPECT_LT(low, high);
}

} // namespace
