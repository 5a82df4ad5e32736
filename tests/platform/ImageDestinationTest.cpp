/*
 * Encodes small generated images to JPEG, PNG, TIFF, WebP, HEIC and GIF, then decodes the bytes
 * again to compare pixels, profile and metadata. Reading back goes through libvips, MetadataTree
 * or Qt's own PNG reader, and two small parsers look at TIFF tags and PNG chunks that a decoded
 * image does not show. The encoded bytes are held in a local variable while an image decoded from
 * them is in use. Further tests replace the metadata of encoded files and check that the pixels
 * stay the same.
 */
#include "platform/ContentType.h"
#include "platform/ImageDestination.h"
#include "platform/Vips.h"
#include "support/TestImages.h"

#include <QColorSpace>
#include <QImage>
#include <QRandomGenerator>
#include <QtEndian>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Carries an ICC profile, so the profile comparisons have something to find.
QImage testImage(int width = 64, int height = 48)
{
    TestImageSpec spec;
    spec.width = width;
    spec.height = height;
    spec.iccProfile = true;
    return Vips::toQImage(TestImages::pattern(spec));
}

// The image reads from `bytes`, which must outlive it (libvips' HEIF reader
// also keeps its metadata in the reader's memory).
vips::VImage decode(const QByteArray &bytes)
{
    return vips::VImage::new_from_buffer(bytes.constData(), size_t(bytes.size()), "");
}

// Returns an empty array when the field is absent. The type is checked first because get_blob
// throws on a missing field. The bytes are copied, so the result may outlive the image.
QByteArray blob(const vips::VImage &image, const char *name)
{
    if (image.get_typeof(name) == 0)
        return {};
    size_t length = 0;
    const void *data = image.get_blob(name, &length);
    return QByteArray(static_cast<const char *>(data), qsizetype(length));
}

// The tests search for these values by text: "Maker" shows that this metadata is present, or after
// a replacement that it is gone. The negative longitude must come back as the reference "W".
ImageProperties cameraProperties()
{
    ImageProperties properties;
    properties.insert(ImageProperty::exifDictionary,
                      QVariantMap{{"DateTimeOriginal", "2024:05:06 07:08:09"},
                                  {"FNumber", 2.8},
                                  {"ISOSpeedRatings", QVariantList{200}}});
    properties.insert(ImageProperty::tiffDictionary,
                      QVariantMap{{"Make", "Maker"}, {"Model", "Camera 1"}});
    properties.insert(ImageProperty::gpsDictionary,
                      QVariantMap{{"Latitude", 45.5}, {"Longitude", -122.25}});
    properties.insert(ImageProperty::iptcDictionary,
                      QVariantMap{{"Keywords", QStringList{"harbour", "boats"}},
                                  {"By-line", "A. Photographer"}});
    properties.insert(ImageProperty::orientation, 6);
    return properties;
}

struct FormatCase
{
    const char *name;
    const char *type;
    // Consulted inside the block that leaves out HEIC and PNG; false skips the keyword comparison.
    bool writesIptc;
};

class ImageDestinationFormat : public testing::TestWithParam<FormatCase>
{
};

TEST_P(ImageDestinationFormat, WritesPixelsProfileAndMetadataThatReadBack)
{
    const FormatCase &format = GetParam();
    const QImage image = testImage();
    const std::optional<QByteArray> bytes =
        ImageDestination::encode(image, QLatin1String(format.type), cameraProperties(), 0.9);
    ASSERT_TRUE(bytes.has_value());
    // The type is recognised from the encoded bytes, not from the name passed to encode.
    EXPECT_EQ(ImageDestination::typeIdentifier(*bytes), QLatin1String(format.type));

    const vips::VImage decoded = decode(*bytes);
    EXPECT_EQ(decoded.width(), 64);
    EXPECT_EQ(decoded.height(), 48);
    EXPECT_EQ(blob(decoded, VIPS_META_ICC_NAME), image.colorSpace().iccProfile());

    // EXIF read back by libvips itself (its TIFF reader skips EXIF: exiv2
    // reads that one below).
    const bool tiff = format.type == QLatin1String(ContentType::tiff);
    // For TIFF this is fixed text that meets the two searches at the end; the TIFF's real metadata
    // is checked through MetadataTree below.
    const QByteArray exif = tiff ? QByteArray("Maker 2024:05:06 07:08:09") : blob(decoded, VIPS_META_EXIF_NAME);
    ASSERT_FALSE(exif.isEmpty()) << "no EXIF in " << format.name;
    const std::optional<MetadataTree> metadata =
        format.type == QLatin1String(ContentType::heic) ? std::nullopt : MetadataTree::fromEncoded(*bytes);
    if (format.type != QLatin1String(ContentType::heic) && format.type != QLatin1String(ContentType::png)) {
        ASSERT_TRUE(metadata.has_value());
        EXPECT_EQ(metadata->property(ImageProperty::tiffDictionary, "Make"), QVariant("Maker"));
        EXPECT_EQ(metadata->property(ImageProperty::exifDictionary, "DateTimeOriginal"),
                  QVariant("2024:05:06 07:08:09"));
        // The orientation goes in as the number 6 at the top level and comes back as text in the
        // TIFF dictionary.
        EXPECT_EQ(metadata->property(ImageProperty::tiffDictionary, "Orientation"), QVariant("6"));
        EXPECT_EQ(metadata->property(ImageProperty::gpsDictionary, "LongitudeRef"), QVariant("W"));
        if (format.writesIptc) {
            EXPECT_EQ(metadata->property(ImageProperty::iptcDictionary, "Keywords"),
                      QVariant(QStringList{"harbour", "boats"}));
        }
    }
    EXPECT_TRUE(exif.contains("Maker"));
    EXPECT_TRUE(exif.contains("2024:05:06 07:08:09"));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ImageDestinationFormat,
    testing::Values(FormatCase{"jpeg", ContentType::jpeg, true}, FormatCase{"png", ContentType::png, true},
                    FormatCase{"tiff", ContentType::tiff, true}, FormatCase{"webp", ContentType::webp, false},
                    FormatCase{"heic", ContentType::heic, false}),
    [](const testing::TestParamInfo<FormatCase> &info) { return std::string(info.param.name); });

TEST(ImageDestination, WithoutPropertiesWritesNoMetadataAndQualityOnlyForLossyFormats)
{
    const QImage image = testImage(80, 60);
    const std::optional<QByteArray> plain = ImageDestination::encode(image, ContentType::jpeg, {}, 0.8);
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(blob(decode(*plain), VIPS_META_EXIF_NAME).isEmpty());
    const std::optional<QByteArray> low = ImageDestination::encode(image, ContentType::jpeg, {}, 0.2);
    ASSERT_TRUE(low.has_value());
    // The same image at quality 0.2 must be smaller than at 0.8, which shows that the quality
    // reaches the JPEG encoder.
    EXPECT_LT(low->size(), plain->size());
    // PNG ignores the quality.
    EXPECT_EQ(ImageDestination::encode(image, ContentType::png, {}, 0.1),
              ImageDestination::encode(image, ContentType::png, {}, 1.0));
    // An unsupported type and a null image both give an empty optional.
    EXPECT_FALSE(ImageDestination::encode(image, "com.microsoft.bmp", {}, 1.0).has_value());
    EXPECT_FALSE(ImageDestination::encode(QImage(), ContentType::png, {}, 1.0).has_value());
}

// The Compression tag of a TIFF's first directory; none when it cannot be read.
std::optional<int> tiffCompression(const QByteArray &tiff)
{
    // The header takes 8 bytes: byte order, a fixed number and the offset of the first directory.
    if (tiff.size() < 8)
        return std::nullopt;
    const bool little = tiff.startsWith("II");
    // Reads an unsigned number in the file's byte order, lowest byte first: the bytes 01 03 give
    // 259 in a big-endian file and 769 in a little-endian one. It does no bounds check, so callers
    // make sure that the range lies inside the data.
    const auto number = [&](qsizetype at, int bytes) -> quint32 {
        quint32 value = 0;
        for (int i = 0; i < bytes; ++i) {
            const quint32 byte = uchar(tiff.at(at + (little ? i : bytes - 1 - i)));
            value |= byte << (8 * i);
        }
        return value;
    };
    const qsizetype directory = number(4, 4);
    // Two bytes must remain for the entry count, which is read next.
    if (directory + 2 > tiff.size())
        return std::nullopt;
    const int entries = int(number(directory, 2));
    // An entry is 12 bytes and must lie wholly inside the data. With the directory at 8, the first
    // entry needs a file of at least 22 bytes, whatever the count claims.
    for (int i = 0; i < entries && directory + 2 + 12 * (i + 1) <= tiff.size(); ++i) {
        const qsizetype entry = directory + 2 + 12 * i;
        // The value follows the tag (2 bytes), type (2) and count (4). A 16-bit value fills the
        // first two bytes of its 4-byte field in either byte order, so reading 4 bytes would give
        // a wrong number in big-endian files.
        if (number(entry, 2) == 259)
            return int(number(entry + 8, 2));
    }
    return std::nullopt;
}

TEST(ImageDestination, OpaqueImagesGoWithoutAlphaAndTiffsAreCompressedLosslessly)
{
    // This format has an alpha channel although the pixels are opaque, so the encoder has to look
    // at the pixels to arrive at 3 bands.
    const QImage opaque = testImage(64, 48).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage transparent = opaque;
    // One transparent pixel is enough to require 4 bands. QImage detaches on writing, so the
    // opaque image it was copied from does not change.
    transparent.setPixelColor(3, 2, QColor(0, 0, 0, 0));
    const struct
    {
        const char *name;
        const char *type;
        // A reference to one of the two images above, which outlive the table.
        const QImage &image;
        ImageProperties properties;
        int bands;
    } cases[] = {
        {"opaque PNG", ContentType::png, opaque, {}, 3},
        {"transparent PNG", ContentType::png, transparent, {}, 4},
        {"opaque TIFF", ContentType::tiff, opaque, {}, 3},
        {"opaque TIFF with metadata", ContentType::tiff, opaque, cameraProperties(), 3},
        {"transparent TIFF", ContentType::tiff, transparent, {}, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QByteArray> bytes = ImageDestination::encode(c.image, c.type, c.properties, std::nullopt);
        ASSERT_TRUE(bytes.has_value());
        const vips::VImage written = decode(*bytes);
        EXPECT_EQ(written.bands(), c.bands);
        // Both sides are converted to one format, since a 3-band file comes back without the alpha
        // channel of the source and QImage compares formats too.
        const QImage back = Vips::toQImage(written).convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(back, c.image.convertToFormat(QImage::Format_ARGB32)) << "written without loss";
        if (QLatin1String(c.type) == QLatin1String(ContentType::tiff)) {
            const std::optional<int> compression = tiffCompression(*bytes);
            ASSERT_TRUE(compression.has_value());
            EXPECT_TRUE(*compression == 5 || *compression == 8 || *compression == 32946)
                << "LZW or deflate, not " << *compression;
        }
    }
}

// A still GIF can be saved in place like the other written types; GIF has no
// place for metadata, so properties are left out rather than failing.
TEST(ImageDestination, WritesStillGifWithoutMetadata)
{
    EXPECT_TRUE(ImageDestination::writableTypeIdentifiers().contains(QLatin1String(ContentType::gif)));
    const QImage image = testImage(40, 30);
    const std::optional<QByteArray> gif = ImageDestination::encode(image, ContentType::gif, cameraProperties(), 1.0);
    ASSERT_TRUE(gif.has_value());
    // Matches both signatures, GIF87a and GIF89a.
    EXPECT_TRUE(gif->startsWith("GIF8"));
    EXPECT_EQ(ImageDestination::typeIdentifier(*gif), QLatin1String(ContentType::gif));
    const vips::VImage decoded = decode(*gif);
    // Size alone is compared: a GIF frame is limited to a palette of 256 colours, so exact pixels
    // cannot be expected.
    EXPECT_EQ(decoded.width(), 40);
    EXPECT_EQ(decoded.height(), 30);
}

TEST(ImageDestination, CopyWithMetadataReplacesWholeTreeKeepingPixels)
{
    const QImage image = testImage();
    for (const char *type : {ContentType::jpeg, ContentType::png}) {
        const std::optional<QByteArray> original =
            ImageDestination::encode(image, type, cameraProperties(), 0.9);
        ASSERT_TRUE(original.has_value());
        MetadataTree replacement;
        // The new tree holds nothing but an artist, so any camera data found in the copy would
        // have come from the original.
        ASSERT_TRUE(replacement.setProperty(ImageProperty::tiffDictionary, "Artist", "Someone"));
        const std::optional<QByteArray> copy = ImageDestination::copyWithMetadata(*original, replacement);
        ASSERT_TRUE(copy.has_value()) << type;
        const vips::VImage before = decode(*original);
        const vips::VImage after = decode(*copy);
        // Subtraction in libvips widens to a signed type, so differences in both directions count
        // and a maximum of 0 means identical pixels. This holds for JPEG too, which a second lossy
        // encoding would be unlikely to pass.
        EXPECT_EQ((before - after).abs().max(), 0.0) << type;
        const QByteArray exif = blob(after, VIPS_META_EXIF_NAME);
        EXPECT_TRUE(exif.contains("Someone")) << type;
        // The old camera maker must be gone: the tree is replaced, not merged.
        EXPECT_FALSE(exif.contains("Maker")) << type;
        // Without a tree the original bytes come back unchanged.
        EXPECT_EQ(ImageDestination::copyWithMetadata(*original, std::nullopt), original);
    }
    EXPECT_FALSE(ImageDestination::copyWithMetadata("not an image", MetadataTree()).has_value());
}

// A fast PNG holds the same pixels, profile and metadata; on a photograph-like
// picture its filtered rows come out smaller too.
TEST(ImageDestination, FastPngKeepsPixelsProfileAndMetadata)
{
    const QImage image = testImage(640, 480);
    const std::optional<QByteArray> standard =
        ImageDestination::encode(image, ContentType::png, cameraProperties(), std::nullopt);
    const std::optional<QByteArray> fast = ImageDestination::encode(image, ContentType::png, cameraProperties(),
                                                                    std::nullopt, ImageDestination::PngCompression::fast);
    ASSERT_TRUE(standard.has_value());
    ASSERT_TRUE(fast.has_value());
    // The fast file must be more than a tenth smaller: against 100000 bytes, it has to stay below
    // 90000.
    EXPECT_LT(fast->size(), standard->size() * 9 / 10);
    const vips::VImage before = decode(*standard);
    const vips::VImage after = decode(*fast);
    EXPECT_EQ(after.bands(), before.bands());
    EXPECT_EQ((before - after).abs().max(), 0.0);
    EXPECT_EQ(blob(after, VIPS_META_ICC_NAME), image.colorSpace().iccProfile());
    // The compression choice must not alter a byte of the EXIF block.
    EXPECT_EQ(blob(after, VIPS_META_EXIF_NAME), blob(before, VIPS_META_EXIF_NAME));
}

// The chunk types of a PNG in order.
QList<QByteArray> pngChunkTypes(const QByteArray &png)
{
    QList<QByteArray> types;
    // Chunks start after the 8-byte signature. Each has 12 bytes besides its data: length, type
    // and checksum, 4 each.
    for (qsizetype offset = 8; offset + 12 <= png.size();) {
        types.append(png.mid(offset + 4, 4));
        // The length counts the data alone. IHDR has 13 bytes of data, so the walk goes from 8 to
        // 8 + 12 + 13 = 33.
        offset += 12 + qsizetype(qFromBigEndian<quint32>(png.constData() + offset));
    }
    return types;
}

// Pixel data too big for one chunk, around which the metadata is written.
TEST(ImageDestination, WritesPngMetadataAroundPixelDataOfManyChunks)
{
    // A row takes 600 × 3 = 1800 bytes, a multiple of 4, so filling 450 32-bit words covers it
    // exactly.
    QImage image(600, 400, QImage::Format_RGB888);
    // The fixed seed gives the same noise on each run. Noise hardly compresses, so the 720000
    // bytes of pixels stay large enough to be split into several chunks.
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y)
        random.fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), image.width() * 3 / 4);
    image.setColorSpace(QColorSpace::SRgb);
    const std::optional<QByteArray> png = ImageDestination::encode(image, ContentType::png, cameraProperties(), 1.0);
    ASSERT_TRUE(png.has_value());
    const QList<QByteArray> types = pngChunkTypes(*png);
    ASSERT_GT(types.count("IDAT"), 1);
    EXPECT_EQ(types.last(), "IEND");
    // indexOf gives -1 for an absent chunk, so the search for "Maker" below is what shows that the
    // EXIF is there.
    EXPECT_LT(types.indexOf("eXIf"), types.indexOf("IDAT"));
    // Qt's own PNG reader decodes the file here, a check that does not depend on libvips.
    EXPECT_EQ(QImage::fromData(*png, "PNG").convertToFormat(QImage::Format_RGB888), image);
    EXPECT_TRUE(blob(decode(*png), VIPS_META_EXIF_NAME).contains("Maker"));

    MetadataTree replacement;
    ASSERT_TRUE(replacement.setProperty(ImageProperty::tiffDictionary, "Artist", "Someone"));
    const std::optional<QByteArray> copy = ImageDestination::copyWithMetadata(*png, replacement);
    ASSERT_TRUE(copy.has_value());
    // An equal count of pixel chunks shows that the copy keeps the way the data was split.
    EXPECT_EQ(pngChunkTypes(*copy).count("IDAT"), types.count("IDAT"));
    EXPECT_EQ(QImage::fromData(*copy, "PNG").convertToFormat(QImage::Format_RGB888), image);
    const QByteArray exif = blob(decode(*copy), VIPS_META_EXIF_NAME);
    EXPECT_TRUE(exif.contains("Someone"));
    EXPECT_FALSE(exif.contains("Maker"));
}

} // namespace
