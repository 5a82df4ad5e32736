/*
 * Exports small generated pictures and reads the metadata back from the written files, to see
 * which of it survives under which options. One invented camera record is embedded in a JPEG
 * source, goes through the service and is parsed again with MetadataTree, while vips reports the
 * size of the real pixels. Orientation and dimensions must describe the written picture and not
 * the source. The last test skips the service and asks ExportProperties directly about sources
 * that have nothing to carry over.
 */
#include "ExportTestFiles.h"

#include "export/service/ExportProperties.h"
#include "export/service/ExportService.h"
#include "platform/ContentType.h"
#include "platform/Vips.h"

#include <QDir>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ExportTestFiles;

// The length is given because of the zero byte in the middle: 7 + 1 + 5 + 2 = 15 bytes. Without it
// the array would end after the first 7.
const QByteArray makerNote("OSTRANI\0maker\x01\x02", 15);

// A camera file stored sideways (orientation 6) with metadata in every group,
// some of it naming a place.
ImageProperties cameraMetadata()
{
    ImageProperties properties;
    // 6000 × 4000 is deliberately not the size of any picture made here, so a dimension copied
    // from the source instead of being recomputed shows up at once.
    properties.insert(ImageProperty::exifDictionary,
                      QVariantMap{{"DateTimeOriginal", "2024:05:06 07:08:09"},
                                  {"FNumber", 2.8},
                                  {"PixelXDimension", 6000},
                                  {"PixelYDimension", 4000},
                                  {"MakerNote", makerNote}});
    // The last two entries are dropped even when metadata is preserved, which tells a chosen set
    // of fields from a copy of the whole group.
    properties.insert(ImageProperty::tiffDictionary,
                      QVariantMap{{"Make", "Maker"}, {"Model", "Camera 1"}, {"Software", "Firmware 2"},
                                  {"ImageDescription", "not one of the six"}, {"HostComputer", "neither"}});
    // This group is split by the location option: City and the country name a place, Headline and
    // Keywords do not.
    properties.insert(ImageProperty::iptcDictionary,
                      QVariantMap{{"Headline", "Harbour"}, {"Keywords", QVariantList{"boats", "sea"}},
                                  {"City", "Lisbon"}, {"Country/PrimaryLocationName", "Portugal"}});
    // The numbers are positive and the letters give the direction, so 9.14 with "W" lies west of
    // Greenwich.
    properties.insert(ImageProperty::gpsDictionary,
                      QVariantMap{{"Latitude", 38.7}, {"LatitudeRef", "N"}, {"Longitude", 9.14}, {"LongitudeRef", "W"}});
    // With orientation 6 a viewer turns the stored pixels by 90° clockwise, which swaps the sides:
    // 48 × 32 stored is 32 × 48 upright.
    properties.insert(ImageProperty::orientation, 6);
    return properties;
}

// One combination of choices. `preserve` and `location` are independent: a position can be written
// without the other metadata, while place names need both.
struct MetadataCase
{
    const char *name;
    bool preserve;
    bool location;
    bool inPlace;
};

class ExportMetadata : public ::testing::TestWithParam<MetadataCase>
{
protected:
    QTemporaryDir folder;
};

TEST_P(ExportMetadata, WrittenMetadataFollowsTheChoices)
{
    const MetadataCase &c = GetParam();
    const QString source = folder.filePath("camera.jpg");
    write(source, image(ContentType::jpeg, 48, 32, cameraMetadata()));
    ExportService service;
    ExportService::Request request;
    request.source = url(source);
    request.destination = url(c.inPlace ? source : folder.filePath("out.jpg"));
    // Saving in place replaces a file, so its current version is stated; for out.jpg no version
    // means that the name must still be free.
    request.expected = c.inPlace ? std::optional(version(source)) : std::nullopt;
    request.inPlace = c.inPlace;
    request.options.format = ExportFormat::jpeg;
    request.options.preserveMetadata = c.preserve;
    request.options.includeLocation = c.location;
    // Upright, the picture is 32 × 48; then it is shrunk.
    request.recipe = EditRecipe({EditRecipe::Step::resize(PixelSize{16, 24})});
    await(service.exportImage(request));

    const std::optional<MetadataTree> written = MetadataTree::fromFile(request.destination.toLocalFile());
    ASSERT_TRUE(written.has_value());
    const ImageProperties properties = written->properties();
    const QVariantMap exif = properties.value(ImageProperty::exifDictionary).toMap();
    const QVariantMap tiff = properties.value(ImageProperty::tiffDictionary).toMap();
    const QVariantMap iptc = properties.value(ImageProperty::iptcDictionary).toMap();

    // Always: upright, with the written size.
    EXPECT_EQ(tiff.value("Orientation"), QVariant(qint64(1)));
    // The size comes from the decoded file, since metadata could state dimensions that the pixels
    // do not have.
    const vips::VImage pixels = vips::VImage::new_from_file(QFile::encodeName(request.destination.toLocalFile()));
    EXPECT_EQ(pixels.width(), 16);
    EXPECT_EQ(pixels.height(), 24);

    EXPECT_EQ(exif.contains("DateTimeOriginal"), c.preserve);
    EXPECT_EQ(tiff.contains("Make"), c.preserve);
    EXPECT_EQ(tiff.contains("Software"), c.preserve);
    EXPECT_FALSE(tiff.contains("ImageDescription"));
    EXPECT_FALSE(tiff.contains("HostComputer"));
    if (c.preserve) {
        EXPECT_EQ(exif.value("PixelXDimension"), QVariant(qint64(16)));
        EXPECT_EQ(exif.value("PixelYDimension"), QVariant(qint64(24)));
        // A maker note survives a save in place but not an export to another file. A missing entry
        // reads as an empty array, hence the empty expectation.
        EXPECT_EQ(exif.value("MakerNote").toByteArray(), c.inPlace ? makerNote : QByteArray());
    }
    EXPECT_EQ(iptc.contains("Headline"), c.preserve);
    // A missing key gives an invalid QVariant, which is what the comparison expects when nothing
    // is preserved.
    EXPECT_EQ(iptc.value("Keywords"), c.preserve ? QVariant(QVariantList{"boats", "sea"}) : QVariant());
    EXPECT_EQ(iptc.contains("City"), c.preserve && c.location);
    EXPECT_EQ(iptc.contains("Country/PrimaryLocationName"), c.preserve && c.location);
    EXPECT_EQ(properties.contains(ImageProperty::gpsDictionary), c.location);
    if (c.location) {
        // EXIF stores an angle as fractions of degrees, minutes and seconds, so it does not return
        // exactly; 1e-4 degrees of latitude is about 11 metres.
        EXPECT_NEAR(properties.value(ImageProperty::gpsDictionary).toMap().value("Latitude").toDouble(), 38.7, 1e-4);
    }
}

// The first four cases are the four combinations of the two options for a new file; the fifth
// saves over the source.
INSTANTIATE_TEST_SUITE_P(
    Choices, ExportMetadata,
    ::testing::Values(MetadataCase{"preserveWithoutLocation", true, false, false},
                      MetadataCase{"preserveWithLocation", true, true, false},
                      MetadataCase{"locationOnly", false, true, false},
                      MetadataCase{"nothing", false, false, false},
                      MetadataCase{"inPlaceKeepsTheMakerNote", true, true, true}),
    [](const ::testing::TestParamInfo<MetadataCase> &info) { return std::string(info.param.name); });

struct LocationCase
{
    const char *name;
    ExportFormat format;
    const char *extension;
};

class ExportLocation : public ::testing::TestWithParam<LocationCase>
{
};

// No format writes a position the user chose to leave out, whichever way it
// stores metadata (EXIF block, PNG chunk, TIFF directory, XMP).
TEST_P(ExportLocation, NoFormatWritesTheLocationWhenItIsOff)
{
    QTemporaryDir folder;
    const QString source = folder.filePath("camera.jpg");
    write(source, image(ContentType::jpeg, 24, 16, cameraMetadata()));
    ExportService service;
    // The run with the location on proves that the format can carry a position and that the reader
    // finds it. Without it, the absence in the other run would mean little.
    for (const bool location : {false, true}) {
        ExportService::Request request;
        request.source = url(source);
        const QString destination = folder.filePath(QStringLiteral("out-%1.%2").arg(location).arg(GetParam().extension));
        request.destination = url(destination);
        request.options.format = GetParam().format;
        request.options.includeLocation = location;
        await(service.exportImage(request));
        const QByteArray bytes = read(destination);
        const std::optional<MetadataTree> written = MetadataTree::fromFile(destination);
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(written->properties().contains(ImageProperty::gpsDictionary), location) << location;
        // Nor as XMP text.
        if (!location) {
            EXPECT_FALSE(bytes.contains("GPSLatitude"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ExportLocation,
    ::testing::Values(LocationCase{"jpeg", ExportFormat::jpeg, "jpg"}, LocationCase{"png", ExportFormat::png, "png"},
                      LocationCase{"tiff", ExportFormat::tiff, "tif"}, LocationCase{"webp", ExportFormat::webp, "webp"},
                      LocationCase{"heic", ExportFormat::heic, "heic"}),
    [](const ::testing::TestParamInfo<LocationCase> &info) { return std::string(info.param.name); });

TEST(ExportProperties, ARotatedSourceIsWrittenUprightWithOrientationOne)
{
    QTemporaryDir folder;
    const QString source = folder.filePath("sideways.jpg");
    write(source, image(ContentType::jpeg, 48, 32, cameraMetadata()));
    ExportService service;
    ExportService::Request request;
    request.source = url(source);
    request.destination = url(folder.filePath("upright.png"));
    request.options.format = ExportFormat::png;
    await(service.exportImage(request));
    const vips::VImage written = vips::VImage::new_from_file(QFile::encodeName(folder.filePath("upright.png")));
    EXPECT_EQ(written.width(), 32);
    EXPECT_EQ(written.height(), 48);
    const ImageProperties properties = MetadataTree::fromFile(folder.filePath("upright.png"))->properties();
    EXPECT_EQ(properties.value(ImageProperty::tiffDictionary).toMap().value("Orientation"), QVariant(qint64(1)));
    const QVariantMap exif = properties.value(ImageProperty::exifDictionary).toMap();
    // Neither the 6000 of the camera record nor the stored width of 48, but the width after
    // turning.
    EXPECT_EQ(exif.value("PixelXDimension"), QVariant(qint64(32)));
    EXPECT_EQ(exif.value("PixelYDimension"), QVariant(qint64(48)));
}

TEST(ExportProperties, ASourceWithoutMetadataGetsOrientationAndSizeAlone)
{
    QTemporaryDir folder;
    const QString source = folder.filePath("plain.png");
    write(source, image(ContentType::png, 8, 6));
    // 5 × 7 differs from the source's 8 × 6, so the expected size can only come from the output.
    const QImage output(5, 7, QImage::Format_RGBX8888);
    ImageProperties expected;
    expected.insert(ImageProperty::orientation, 1);
    expected.insert(ImageProperty::pixelWidth, 5);
    expected.insert(ImageProperty::pixelHeight, 7);
    // A file that does not exist gives the same result as one without metadata: the function falls
    // back to orientation and size instead of failing.
    for (const QString &path : {source, folder.filePath("missing.png")})
        EXPECT_EQ(ExportProperties::exportProperties(url(path), output, true, true, true), expected);
}

} // namespace
