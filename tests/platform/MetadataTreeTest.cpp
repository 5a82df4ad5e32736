/*
 * Checks that picture metadata survives being written into an image file, read back and edited.
 * The main path is a round trip: a dictionary of groups and tags goes through
 * ImageDestination::encode into a file, MetadataTree::fromFile reads it, and the result is
 * compared with what went in. Other tests cover names the tree must refuse, removing the location,
 * and paths that hold no image. The first test stands apart: it holds ReadingFileIo, the file
 * access given to Exiv2, to one length for as long as a file is open.
 */
#include "platform/ContentType.h"
#include "platform/ImageDestination.h"
#include "platform/MetadataTree.h"
#include "platform/ReadingFileIo.h"
#include "platform/Vips.h"
#include "support/TestImages.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace {

TEST(MetadataTree, AWholeFileReadKeepsTheLengthFirstSeenWhileOpen)
{
    // A TIFF's parser takes the file's length, then its bytes: a file cut
    // short in between must fail to read, not hand over fewer bytes than
    // the length it has (the parser then read past them and crashed).
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("changing.tif"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The static resize works by path on an existing file, which is why an empty one was created
    // and closed first.
    ASSERT_TRUE(QFile::resize(path, 4096));
    ReadingFileIo io(path.toStdString());
    ASSERT_EQ(io.open(), 0);
    EXPECT_EQ(io.size(), 4096U);
    // Changes the very file that io has open, as another program might between the parser's two
    // steps.
    ASSERT_TRUE(QFile::resize(path, 1024));
    EXPECT_EQ(io.size(), 4096U);
    // Only 1024 of the promised 4096 bytes are left, so failing is the wanted result. The object
    // stays usable: it is closed and opened again below.
    EXPECT_THROW(io.mmap(false), Exiv2::AnyError);
    io.close();

    // Grown while open: the bytes are the length first seen.
    ASSERT_EQ(io.open(), 0);
    // Closing forgets the old length, and the new opening sees the shortened file.
    EXPECT_EQ(io.size(), 1024U);
    ASSERT_TRUE(QFile::resize(path, 8192));
    // Asks for a read-only mapping. The file now has 8192 bytes, yet the caller may rely on the
    // 1024 that size() reports.
    ASSERT_NE(io.mmap(false), nullptr);
    EXPECT_EQ(io.size(), 1024U);
    io.munmap();
    io.close();
    ASSERT_EQ(io.open(), 0);
    EXPECT_EQ(io.size(), 8192U);
    io.close();
}

TEST(MetadataTree, RefusesPropertiesWithoutCounterpart)
{
    MetadataTree metadata;
    // Three kinds of refusal follow: an unknown tag, a group that cannot be written, and a map
    // where a tag needs a plain value. None may leave a trace, which isEmpty() confirms.
    EXPECT_FALSE(metadata.setProperty(ImageProperty::exifDictionary, "NoSuchTag", "x"));
    EXPECT_FALSE(metadata.setProperty("{MakerCanon}", "LensModel", "x"));
    EXPECT_FALSE(metadata.setProperty(ImageProperty::exifDictionary, "FNumber", QVariantMap{}));
    EXPECT_TRUE(metadata.isEmpty());
    bool setAny = true;
    ImageProperties mixed;
    mixed.insert(ImageProperty::exifDictionary, QVariantMap{{"NoSuchTag", 1}, {"FNumber", 4.0}});
    // One bad entry makes the call return false, but the good one beside it is still set: FNumber
    // is there afterwards.
    EXPECT_FALSE(metadata.setProperties(mixed, false, &setAny));
    EXPECT_TRUE(setAny);
    // property() gives the stored fraction as text, so 4.0 reads as "4/1"; the dictionaries from
    // properties() give such values as numbers.
    EXPECT_EQ(metadata.property(ImageProperty::exifDictionary, "FNumber"), QVariant("4/1"));
    const std::optional<QByteArray> xmp = metadata.xmpPacket();
    ASSERT_TRUE(xmp.has_value());
    // The tag was set as EXIF and shows up in the XMP packet too.
    EXPECT_TRUE(xmp->contains("exif:FNumber"));
}

// The length is given because the bytes contain a zero; without it the array would end after the
// first seven.
const QByteArray makerNote("OSTRANI\0note\x01\x02\x03", 15);

// A camera's worth of metadata in every group, values in the forms the
// dictionary reads back.
ImageProperties cameraMetadata()
{
    ImageProperties properties;
    properties.insert(ImageProperty::exifDictionary,
                      QVariantMap{{"DateTimeOriginal", "2024:05:06 07:08:09"},
                                  {"SubsecTimeOriginal", "42"},
                                  {"FNumber", 2.8},
                                  {"ExposureTime", 0.004},
                                  {"ISOSpeedRatings", QVariantList{200, 400}},
                                  {"PixelXDimension", 4000},
                                  {"ExifVersion", QByteArray("0232")},
                                  {"MakerNote", makerNote}});
    properties.insert(ImageProperty::tiffDictionary,
                      QVariantMap{{"Make", "Maker"}, {"Model", "Camera 1"}, {"Orientation", 6},
                                  {"XResolution", 72.0}, {"Artist", "A. Photographer"}});
    // Coordinates are positive and the hemisphere lies in the Ref entry: 122.25 with "W" is west.
    properties.insert(ImageProperty::gpsDictionary,
                      QVariantMap{{"Latitude", 45.5}, {"LatitudeRef", "N"}, {"Longitude", 122.25},
                                  {"LongitudeRef", "W"}, {"Altitude", 12.5}, {"AltitudeRef", 0},
                                  {"TimeStamp", "10:20:30.50"}, {"VersionID", QVariantList{2, 3, 0, 0}}});
    // Keywords and By-line may occur several times in IPTC, so they are lists even when there is
    // one value; City and Headline are plain text.
    properties.insert(ImageProperty::iptcDictionary,
                      QVariantMap{{"Keywords", QVariantList{"harbour", "boats"}},
                                  {"By-line", QVariantList{"A. Photographer"}},
                                  {"City", "Lisbon"}, {"Headline", "Boats"}});
    return properties;
}

class MetadataFiles : public ::testing::Test
{
protected:
    // A 32 × 24 image of `type` carrying `properties`, written as `name`.
    QString write(const QString &name, const char *type, const ImageProperties &properties)
    {
        const QImage image = Vips::toQImage(TestImages::pattern({.width = 32, .height = 24}));
        const std::optional<QByteArray> bytes =
            ImageDestination::encode(image, QLatin1String(type), properties, 0.9);
        // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
        // If encoding fails, an empty file is written and the test goes on to fail at reading.
        EXPECT_TRUE(bytes.has_value());
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.value_or(QByteArray()));
        // The file is closed on return, so its bytes are complete before the caller hands the name
        // to fromFile.
        return file.fileName();
    }

    QTemporaryDir folder;
};

TEST_F(MetadataFiles, PropertiesReadBackAsTheyWereWrittenAndSetAgainStrictly)
{
    const std::optional<MetadataTree> read =
        MetadataTree::fromFile(write("camera.jpg", ContentType::jpeg, cameraMetadata()));
    ASSERT_TRUE(read.has_value());
    const ImageProperties properties = read->properties();
    // A missing group gives an empty map, so a lost group shows up as failed comparisons rather
    // than a stop.
    auto group = [&](const char *name) { return properties.value(name).toMap(); };

    const QVariantMap exif = group(ImageProperty::exifDictionary);
    EXPECT_EQ(exif.value("DateTimeOriginal"), QVariant("2024:05:06 07:08:09"));
    EXPECT_EQ(exif.value("SubsecTimeOriginal"), QVariant("42"));
    // EXIF keeps these as fractions of whole numbers, so the fraction chosen on writing must lead
    // back to the same double.
    EXPECT_DOUBLE_EQ(exif.value("FNumber").toDouble(), 2.8);
    EXPECT_DOUBLE_EQ(exif.value("ExposureTime").toDouble(), 0.004);
    EXPECT_EQ(exif.value("ISOSpeedRatings"), QVariant(QVariantList{qint64(200), qint64(400)}));
    EXPECT_EQ(exif.value("MakerNote").toByteArray(), makerNote);
    EXPECT_EQ(exif.value("ExifVersion").toByteArray(), QByteArray("0232"));
    // ExifTag and GPSTag hold the positions of other directories within one file. They are layout,
    // not metadata, and would be meaningless when set on another image.
    EXPECT_FALSE(exif.contains("ExifTag"));
    const QVariantMap tiff = group(ImageProperty::tiffDictionary);
    EXPECT_EQ(tiff.value("Make"), QVariant("Maker"));
    EXPECT_EQ(tiff.value("Orientation"), QVariant(qint64(6)));
    EXPECT_FALSE(tiff.contains("ExifTag"));
    EXPECT_FALSE(tiff.contains("GPSTag"));
    const QVariantMap gps = group(ImageProperty::gpsDictionary);
    // Latitude is stored as degrees, minutes and seconds, 45.5 being 45 degrees 30 minutes, so
    // putting it together again may round.
    EXPECT_NEAR(gps.value("Latitude").toDouble(), 45.5, 1e-6);
    EXPECT_EQ(gps.value("LongitudeRef"), QVariant("W"));
    EXPECT_EQ(gps.value("TimeStamp"), QVariant("10:20:30.50"));
    EXPECT_EQ(gps.value("VersionID"), QVariant(QVariantList{qint64(2), qint64(3), qint64(0), qint64(0)}));
    const QVariantMap iptc = group(ImageProperty::iptcDictionary);
    EXPECT_EQ(iptc.value("Keywords"), QVariant(QVariantList{"harbour", "boats"}));
    EXPECT_EQ(iptc.value("City"), QVariant("Lisbon"));

    // Every entry sets again under its name, giving the same dictionary.
    MetadataTree again;
    ASSERT_TRUE(again.setProperties(properties, true));
    // Comparing whole dictionaries also catches an entry that was accepted but stored in another
    // form.
    EXPECT_EQ(again.properties(), properties);
}

TEST_F(MetadataFiles, RemovingTheLocationKeepsEverythingElse)
{
    MetadataTree tree = *MetadataTree::fromFile(write("camera.jpg", ContentType::jpeg, cameraMetadata()));
    // Changes the location after reading, so removal is tested on an edited tree and not only on
    // what the file held.
    ASSERT_TRUE(tree.setProperty(QStringLiteral("{GPS}"), QStringLiteral("Altitude"), 120.0));
    // The expected result is the full dictionary less its GPS group, so losing any other property
    // fails the comparison.
    ImageProperties expected = tree.properties();
    ASSERT_TRUE(expected.contains(ImageProperty::gpsDictionary));
    expected.remove(ImageProperty::gpsDictionary);

    EXPECT_TRUE(tree.removeLocation());
    EXPECT_EQ(tree.properties(), expected);
    // The return value tells whether there was a location to remove; a second call finds none.
    EXPECT_FALSE(tree.removeLocation());
    // A location could survive in the XMP packet after leaving the dictionary, so the packet is
    // searched as well.
    const std::optional<QByteArray> xmp = tree.xmpPacket();
    ASSERT_TRUE(xmp);
    EXPECT_FALSE(xmp->contains("GPS"));
}

struct ContainerCase
{
    const char *name;
    const char *type;
    const char *file;
};

class MetadataContainers : public MetadataFiles, public ::testing::WithParamInterface<ContainerCase>
{
};

// exiv2 skips a PNG's eXIf chunk and knows no HEIC: their EXIF still reads.
TEST_P(MetadataContainers, ExifReadsFromEveryWrittenFormat)
{
    // The two groups lie in different EXIF directories: reading the GPS entry shows that the
    // pointer from the main directory was followed.
    ImageProperties properties;
    properties.insert(ImageProperty::tiffDictionary, QVariantMap{{"Make", "Maker"}});
    properties.insert(ImageProperty::gpsDictionary, QVariantMap{{"Latitude", 10.25}, {"LatitudeRef", "S"}});
    const std::optional<MetadataTree> read = MetadataTree::fromFile(write(GetParam().file, GetParam().type, properties));
    ASSERT_TRUE(read.has_value());
    const ImageProperties back = read->properties();
    EXPECT_EQ(back.value(ImageProperty::tiffDictionary).toMap().value("Make"), QVariant("Maker"));
    EXPECT_EQ(back.value(ImageProperty::gpsDictionary).toMap().value("LatitudeRef"), QVariant("S"));
    // The file's own layout never comes back as picture metadata.
    for (const char *structural : {"ImageWidth", "ImageLength", "StripOffsets", "BitsPerSample", "Compression"})
        EXPECT_FALSE(back.value(ImageProperty::tiffDictionary).toMap().contains(structural)) << structural;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, MetadataContainers,
    ::testing::Values(ContainerCase{"jpeg", ContentType::jpeg, "a.jpg"}, ContainerCase{"png", ContentType::png, "a.png"},
                      ContainerCase{"tiff", ContentType::tiff, "a.tif"}, ContainerCase{"webp", ContentType::webp, "a.webp"},
                      ContainerCase{"heic", ContentType::heic, "a.heic"}),
    [](const ::testing::TestParamInfo<ContainerCase> &info) { return std::string(info.param.name); });

TEST_F(MetadataFiles, OnlyRegularImageFilesAreRead)
{
    // Opening a FIFO for reading normally blocks until a writer appears, so the file's type must
    // be checked first, or this test would hang. Mode 0600 lets the owner read it, so permissions
    // are not the reason for refusal.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.filePath("fifo")), 0600), 0);
    EXPECT_FALSE(MetadataTree::fromFile(folder.filePath("fifo")).has_value());
    EXPECT_FALSE(MetadataTree::fromFile(folder.filePath("missing.jpg")).has_value());
    // The name ends in .jpg but the bytes are text: the content decides, not the extension.
    QFile text(folder.filePath("text.jpg"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not an image at all");
    // Closing writes out the buffered text; otherwise fromFile might meet an empty file and refuse
    // it for another reason.
    text.close();
    EXPECT_FALSE(MetadataTree::fromFile(text.fileName()).has_value());
}

} // namespace
