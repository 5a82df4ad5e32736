#include "platform/MetadataTree.h"

#include <gtest/gtest.h>

namespace {

TEST(MetadataTree, RefusesPropertiesWithoutCounterpart)
{
    MetadataTree metadata;
    EXPECT_FALSE(metadata.setProperty(ImageProperty::exifDictionary, "NoSuchTag", "x"));
    EXPECT_FALSE(metadata.setProperty("{MakerCanon}", "LensModel", "x"));
    EXPECT_FALSE(metadata.setProperty(ImageProperty::exifDictionary, "FNumber", QVariantMap{}));
    EXPECT_TRUE(metadata.isEmpty());
    bool setAny = true;
    ImageProperties mixed;
    mixed.insert(ImageProperty::exifDictionary, QVariantMap{{"NoSuchTag", 1}, {"FNumber", 4.0}});
    EXPECT_FALSE(metadata.setProperties(mixed, false, &setAny));
    EXPECT_TRUE(setAny);
    EXPECT_EQ(metadata.property(ImageProperty::exifDictionary, "FNumber"), QVariant("4/1"));
    const std::optional<QByteArray> xmp = metadata.xmpPacket();
    ASSERT_TRUE(xmp.has_value());
    EXPECT_TRUE(xmp->contains("exif:FNumber"));
}

} // namespace
