/*
 * Checks which metadata a staged candidate still carries, and that it looks the same as its source
 * when shown. The tests write an image with a location into the fixture's folder, stage it through
 * the service with chosen options and read the candidate file back. The location cases run one
 * test body over a table of preset and format pairs, while the orientation case compares the
 * pictures after their stored turn has been applied.
 */
#include "CompressionTestFiles.h"

#include "platform/ContentType.h"
#include "platform/ImageProperty.h"
#include "platform/ImageSource.h"

#include <functional>
#include <ostream>
#include <string>

namespace {

using namespace CompressionTestFiles;

struct LocationCase
{
    const char *name;
    const char *file;
    // A function rather than the bytes, so the image is made when the case runs and not while the
    // table is being registered.
    std::function<QByteArray()> bytes;
    CompressionPreset preset;
    CompressionFormat format;
};

void PrintTo(const LocationCase &value, std::ostream *out)
{
    *out << value.name;
}

class CompressionLocation : public CompressionServiceTest, public ::testing::WithParamInterface<LocationCase>
{
};

// Kept metadata keeps the location only when the user's location
// preference says so, on the export path and on both lossless rewrites.
TEST_P(CompressionLocation, FollowsTheLocationPreference)
{
    const LocationCase &row = GetParam();
    write(path(row.file), row.bytes());
    // Without a location in the source, the run that expects none would pass for the wrong reason.
    ASSERT_TRUE(hasLocation(path(row.file)));
    for (const bool includeLocation : {false, true}) {
        CompressionOptions options;
        options.preset = row.preset;
        options.format = row.format;
        options.includeLocation = includeLocation;
        const StagedCompression staged = stage(row.file, options);
        ASSERT_TRUE(staged.encoded);
        const QString candidate = staged.snapshots->compressed().toLocalFile();
        EXPECT_EQ(hasLocation(candidate), includeLocation) << includeLocation;
        // Sizes are compared upright because a candidate may store its pixels turned differently
        // from the source.
        EXPECT_EQ(upright(candidate).size(), upright(path(row.file)).size());
        // The rest of the metadata stays.
        const std::optional<MetadataTree> metadata = MetadataTree::fromFile(candidate);
        ASSERT_TRUE(metadata);
        EXPECT_EQ(metadata->property(QLatin1String(ImageProperty::tiffDictionary), QStringLiteral("Model")).toString(),
                  QStringLiteral("Camera"));
    }
}

ImageProperties cameraWithLocation()
{
    // The Model tag rides along with the location as the witness that dropping the location drops
    // nothing else.
    return withLocation({{QLatin1String(ImageProperty::tiffDictionary), QVariantMap{{"Model", "Camera"}}}});
}

// The noise JPEG reaches the lossless rewrite because no smart quality passes for it; an ordinary
// photo there could end up on the export path and test the same thing twice.
INSTANTIATE_TEST_SUITE_P(
    Paths, CompressionLocation,
    ::testing::Values(
        LocationCase{"export", "photo.jpg", [] { return image(ContentType::jpeg, 120, 90, cameraWithLocation()); },
                     CompressionPreset::small, CompressionFormat::keep},
        LocationCase{"losslessPNG", "photo.png", [] { return image(ContentType::png, 120, 90, cameraWithLocation()); },
                     CompressionPreset::high, CompressionFormat::png},
        LocationCase{"losslessJPEG", "noise.jpg", [] { return noiseJPEG(160, 120, cameraWithLocation()); },
                     CompressionPreset::smart, CompressionFormat::keep}),
    [](const ::testing::TestParamInfo<LocationCase> &info) { return std::string(info.param.name); });

class CompressionOrientation : public CompressionServiceTest
{
};

// A PNG stored sideways with an EXIF orientation is written upright, or with
// its orientation, but never loses it; without kept metadata nothing else of
// the EXIF survives either.
TEST_F(CompressionOrientation, APNGStoredSidewaysLooksTheSameAfterward)
{
    ImageProperties properties = withLocation();
    // Orientation 6 asks the viewer for a quarter turn, so the 60 by 40 pixels stored here are
    // shown as 40 by 60.
    properties.insert(QLatin1String(ImageProperty::orientation), 6);
    write(path("turned.png"), image(ContentType::png, 60, 40, properties));
    const QImage shown = upright(path("turned.png"));
    ASSERT_EQ(shown.size(), QSize(40, 60));

    for (const bool keepMetadata : {false, true}) {
        CompressionOptions options;
        options.preset = CompressionPreset::high;
        options.format = CompressionFormat::png;
        options.preserveMetadata = keepMetadata;
        // The location preference stays on in both runs, so whether the location survives depends
        // on preserveMetadata alone.
        options.includeLocation = true;
        const StagedCompression staged = stage("turned.png", options);
        ASSERT_TRUE(staged.encoded);
        const QString candidate = staged.snapshots->compressed().toLocalFile();
        // Comparing the shown pictures accepts both outcomes, turned pixels without the tag or the
        // old pixels with it, and fails if the tag is dropped without turning the pixels.
        EXPECT_EQ(upright(candidate), shown) << keepMetadata;
        EXPECT_EQ(hasLocation(candidate), keepMetadata);
    }
}

} // namespace
