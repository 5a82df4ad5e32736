/*
 * Tests how ContentType maps file names, extensions and MIME types to type identifiers, and how
 * those types relate. A table covers the lookup by file name, including names that yield no type.
 * The remaining tests cover conformance between types, identifiers that are not known, preferred
 * names, and the list of types that can be written.
 */
#include "platform/ContentType.h"

#include <gtest/gtest.h>

namespace {

struct ExtensionCase
{
    const char *name;
    // May carry a folder in front, as in "/x/B.JPEG"; only the last part decides the type.
    const char *fileName;
    const char *identifier; // empty: no type

    // GoogleTest finds this through argument-dependent lookup and prints the case name in its
    // output, where it would otherwise dump the struct's bytes.
    friend void PrintTo(const ExtensionCase &c, std::ostream *os) { *os << c.name; }
};

class ContentTypeFromFileName : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(ContentTypeFromFileName, InfersTheType)
{
    const ExtensionCase &c = GetParam();
    // Where no type is expected, the empty literal becomes an empty QString, which equals the
    // identifier of a type that was not found.
    EXPECT_EQ(ContentType::fromFileName(QString::fromUtf8(c.fileName)).identifier(), QString::fromUtf8(c.identifier));
}

// Upper-case extensions count like lower-case ones. A name whose only dot comes first, such as
// ".png", has no extension, and neither has one that ends in a dot.
INSTANTIATE_TEST_SUITE_P(
    Table, ContentTypeFromFileName,
    ::testing::Values(ExtensionCase{"jpg", "a.jpg", "public.jpeg"},
                      ExtensionCase{"upper_case", "/x/B.JPEG", "public.jpeg"},
                      ExtensionCase{"png", "a.png", "public.png"},
                      ExtensionCase{"heic", "a.heic", "public.heic"},
                      ExtensionCase{"heif", "a.heif", "public.heif"},
                      ExtensionCase{"tif", "a.tif", "public.tiff"},
                      ExtensionCase{"webp", "a.webp", "org.webmproject.webp"},
                      ExtensionCase{"gif", "a.gif", "com.compuserve.gif"},
                      ExtensionCase{"bmp", "a.bmp", "com.microsoft.bmp"},
                      ExtensionCase{"svg", "a.svg", "public.svg-image"},
                      ExtensionCase{"psd", "a.psd", "com.adobe.photoshop-image"},
                      ExtensionCase{"nef", "a.NEF", "com.nikon.raw-image"},
                      ExtensionCase{"dng", "a.dng", "com.adobe.raw-image"},
                      ExtensionCase{"no_extension", "README", ""},
                      ExtensionCase{"hidden_file", ".png", ""},
                      ExtensionCase{"trailing_dot", "a.", ""},
                      ExtensionCase{"unknown", "a.xyz", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ContentType, ConformanceFollowsTheHierarchy)
{
    // A "cr2" file has its own raw type, so conforming to camera raw, image and data shows that
    // the check follows parents over several levels.
    const ContentType raw = ContentType::fromFilenameExtension(QStringLiteral("cr2"));
    EXPECT_TRUE(raw.conforms(QString::fromLatin1(ContentType::cameraRaw)));
    EXPECT_TRUE(raw.conforms(QString::fromLatin1(ContentType::image)));
    EXPECT_TRUE(raw.conforms(QString::fromLatin1(ContentType::data)));
    // JPEG, and Photoshop below, are no camera raw types: conformance does not spread between
    // types merely because both are pictures.
    EXPECT_FALSE(ContentType::fromIdentifier(QString::fromLatin1(ContentType::jpeg))
                     .conforms(QString::fromLatin1(ContentType::cameraRaw)));
    EXPECT_FALSE(ContentType::fromIdentifier(QString::fromLatin1(ContentType::photoshop))
                     .conforms(QString::fromLatin1(ContentType::cameraRaw)));
    EXPECT_TRUE(ContentType::fromIdentifier(QString::fromLatin1(ContentType::heic))
                    .conforms(QString::fromLatin1(ContentType::image)));
}

TEST(ContentType, UnknownIdentifiersConformOnlyToThemselves)
{
    // Valid and known are separate: an identifier outside the table still makes a valid type, but
    // with no parents, so it conforms to its own identifier and not to image.
    const ContentType unknown = ContentType::fromIdentifier(QStringLiteral("com.example.thing"));
    EXPECT_TRUE(unknown.isValid());
    EXPECT_FALSE(unknown.isKnown());
    EXPECT_TRUE(unknown.conforms(QStringLiteral("com.example.thing")));
    EXPECT_FALSE(unknown.conforms(QString::fromLatin1(ContentType::image)));
    // An empty identifier must not pass as an image either.
    EXPECT_FALSE(ContentType::fromIdentifier(QString()).conforms(QString::fromLatin1(ContentType::image)));
}

TEST(ContentType, ExtensionsAndMimeTypes)
{
    const ContentType jpeg = ContentType::fromIdentifier(QString::fromLatin1(ContentType::jpeg));
    // "jpg" is accepted as well, but the preferred extension is the longer "jpeg", as it is "tiff"
    // for TIFF below.
    EXPECT_EQ(jpeg.preferredFilenameExtension(), QStringLiteral("jpeg"));
    EXPECT_TRUE(jpeg.filenameExtensions().contains(QStringLiteral("jpg")));
    EXPECT_EQ(jpeg.preferredMimeType(), QStringLiteral("image/jpeg"));
    EXPECT_EQ(ContentType::fromMimeType(QStringLiteral("image/webp")).identifier(),
              QString::fromLatin1(ContentType::webp));
    EXPECT_EQ(ContentType::fromIdentifier(QString::fromLatin1(ContentType::tiff)).preferredFilenameExtension(),
              QStringLiteral("tiff"));
}

TEST(ContentType, WritableTypesAreTheEncoders)
{
    QStringList identifiers;
    for (const ContentType &type : ContentType::writableTypes())
        identifiers.append(type.identifier());
    // Comparing string lists checks the order too, so adding, removing or moving a writable type
    // means changing this list.
    EXPECT_EQ(identifiers, (QStringList{"public.jpeg", "public.png", "public.heic", "public.tiff",
                                        "org.webmproject.webp"}));
    // GIF is recognised by its extension in the table above, yet that alone does not make it
    // writable.
    EXPECT_FALSE(ContentType::fromIdentifier(QString::fromLatin1(ContentType::gif)).isWritable());
}

} // namespace
