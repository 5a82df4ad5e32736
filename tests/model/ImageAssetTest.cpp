/*
 * Checks how an image on disk is identified, classified and watched for change. The identifier and
 * version tests work on real files, links and renames in a temporary folder, because those results
 * come from the file system. The classification tests fill in an asset's fields by hand and use
 * paths that are never opened. An identifier follows links to the file they reach, whereas a
 * version describes the link itself. The last tests cover file leases and the wording of errors.
 */
#include "model/values/FileAccessLease.h"
#include "model/values/FileVersion.h"
#include "model/values/ImageAsset.h"
#include "model/errors/OpenImageError.h"
#include "platform/ContentType.h"
#include "platform/FileSystem.h"
#include "platform/ImageDestination.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

QUrl fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // A failed ASSERT returns from this helper alone, so the calling test carries on. The macro
    // also requires a function returning void.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

class ImageAssetIdentifierTest : public ::testing::Test
{
protected:
    QTemporaryDir folder;
    QString path(const QString &name) const { return folder.filePath(name); }
};

TEST_F(ImageAssetIdentifierTest, LinksToOneFileShareTheIdentifier)
{
    ASSERT_TRUE(folder.isValid());
    writeFile(path("photo.jpg"), "data");
    // A hard link is a second name for the same file, so no link resolution is involved in this
    // case.
    ASSERT_EQ(::link(QFile::encodeName(path("photo.jpg")), QFile::encodeName(path("hard.jpg"))), 0);
    ASSERT_TRUE(QFile::link(path("photo.jpg"), path("soft.jpg")));
    ASSERT_TRUE(QDir(folder.path()).mkdir("sub"));
    // This link points back at its own parent folder, so sub/up/photo.jpg reaches the original
    // through a linked directory.
    ASSERT_TRUE(QFile::link(folder.path(), path("sub/up")));

    const QString original = ImageAsset::identifier(fileUrl(path("photo.jpg")));
    // The colon tells an identifier taken from an existing file from the plain path that a missing
    // file gets.
    EXPECT_TRUE(original.contains(u':'));
    EXPECT_EQ(ImageAsset::identifier(fileUrl(path("hard.jpg"))), original);
    EXPECT_EQ(ImageAsset::identifier(fileUrl(path("soft.jpg"))), original);
    EXPECT_EQ(ImageAsset::identifier(fileUrl(path("sub/up/photo.jpg"))), original);

    // Equal content in a separate file must still give a different identifier.
    writeFile(path("other.jpg"), "data");
    EXPECT_NE(ImageAsset::identifier(fileUrl(path("other.jpg"))), original);
}

TEST_F(ImageAssetIdentifierTest, DotDotAfterALinkFollowsTheLinkAsTheSystemDoes)
{
    // a/link points at real/sub, so a/link/../photo.jpg opens real/photo.jpg,
    // not a/photo.jpg: links are resolved before ".." is applied.
    QDir(folder.path()).mkpath("real/sub");
    QDir(folder.path()).mkpath("a");
    writeFile(path("real/photo.jpg"), "real");
    // With this file in place, removing ".." from the text alone would find a real but wrong
    // picture instead of a missing path.
    writeFile(path("a/photo.jpg"), "decoy");
    ASSERT_TRUE(QFile::link(path("real/sub"), path("a/link")));

    const QString opened = ImageAsset::identifier(fileUrl(path("a/link/../photo.jpg")));
    EXPECT_EQ(opened, ImageAsset::identifier(fileUrl(path("real/photo.jpg"))));
    EXPECT_NE(opened, ImageAsset::identifier(fileUrl(path("a/photo.jpg"))));
    EXPECT_EQ(FileSystem::resolvedPath(path("a/link/../photo.jpg")),
              QFileInfo(path("real/photo.jpg")).canonicalFilePath());
}

TEST_F(ImageAssetIdentifierTest, MissingPathGivesItsStandardisedResolvedPath)
{
    ASSERT_TRUE(QDir(folder.path()).mkdir("real"));
    ASSERT_TRUE(QFile::link(path("real"), path("alias")));
    // The temporary folder may itself sit behind a link, so the expected paths start from its
    // canonical form.
    const QString resolvedFolder = QFileInfo(path("real")).canonicalFilePath();

    // The part that exists is resolved and the rest is appended. Here alias becomes real, and
    // since x does not exist, "x/.." simply cancels out, leaving real/gone.png.
    EXPECT_EQ(ImageAsset::identifier(fileUrl(path("alias/./x/../gone.png"))),
              resolvedFolder + "/gone.png");
    EXPECT_EQ(ImageAsset::identifier(fileUrl(path("alias/missing/deeper.png"))),
              resolvedFolder + "/missing/deeper.png");
}

// --- Classification

struct KindCase
{
    const char *name;
    QString fileName;
    // Left empty, the type is derived from the file name's extension.
    std::optional<QString> typeIdentifier;
    int imageCount;
    ImageAsset::ContentKind kind;
    bool editLocked;
    bool savableInPlace;
};

class ImageAssetKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(ImageAssetKindTest, Classifies)
{
    const KindCase &c = GetParam();
    ImageAsset asset;
    asset.url = QUrl::fromLocalFile("/pictures/" + c.fileName);
    asset.imageCount = c.imageCount;
    asset.contentTypeIdentifier = c.typeIdentifier;
    EXPECT_EQ(asset.contentKind(), c.kind);
    EXPECT_EQ(asset.isEditLocked(), c.editLocked);
    EXPECT_EQ(asset.canSaveInPlace(), c.savableInPlace);
}

using Kind = ImageAsset::ContentKind;
const QString svgType = QString::fromLatin1(ContentType::svg);

// A vector type wins over the image count, so an SVG with three images is still a vector. Several
// images make a GIF or PNG animated and a TIFF multi-image, and all of these are locked. Photoshop
// and raw files are locked even with one image. An unknown type with one image can be edited but
// not saved in place, even when its extension is jpg.
INSTANTIATE_TEST_SUITE_P(
    Files, ImageAssetKindTest,
    ::testing::Values(
        KindCase{"jpeg", "a.jpg", QStringLiteral("public.jpeg"), 1, Kind::still, false, true},
        KindCase{"svg_with_several_images", "a.svg", svgType, 3, Kind::vector, true, false},
        KindCase{"svg_by_extension", "a.svg", std::nullopt, 1, Kind::vector, true, false},
        KindCase{"animated_gif", "a.gif", QStringLiteral("com.compuserve.gif"), 5, Kind::animated,
                 true, false},
        KindCase{"animated_png", "a.png", QStringLiteral("public.png"), 2, Kind::animated, true,
                 false},
        KindCase{"multipage_tiff", "a.tif", QStringLiteral("public.tiff"), 4, Kind::multiImage,
                 true, false},
        KindCase{"photoshop", "a.psd", QStringLiteral("com.adobe.photoshop-image"), 1, Kind::still,
                 true, false},
        KindCase{"camera_raw", "a.cr2", QStringLiteral("com.canon.cr2-raw-image"), 1, Kind::still,
                 true, false},
        KindCase{"raw_by_extension", "a.nef", std::nullopt, 1, Kind::still, true, false},
        KindCase{"unknown_type_still", "a.xyz", std::nullopt, 1, Kind::still, false, false},
        KindCase{"unknown_type_many", "a.xyz", std::nullopt, 2, Kind::multiImage, true, false},
        KindCase{"unknown_stored_type", "a.jpg", QStringLiteral("com.example.unknown"), 1,
                 Kind::still, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ImageAssetKindTest, OneFrameGifIsStillAndSavable)
{
    // The image count is left at its default, which has to count as a single image here.
    ImageAsset asset;
    asset.url = QUrl::fromLocalFile("/pictures/a.gif");
    asset.contentTypeIdentifier = QStringLiteral("com.compuserve.gif");
    EXPECT_EQ(asset.contentKind(), Kind::still);
    EXPECT_FALSE(asset.isEditLocked());
    EXPECT_TRUE(asset.canSaveInPlace());
}

TEST(ImageAssetTypeTest, StoredTypeWinsOverTheExtension)
{
    ImageAsset asset;
    asset.url = QUrl::fromLocalFile("/pictures/renamed.png");
    asset.contentTypeIdentifier = QStringLiteral("public.jpeg");
    EXPECT_EQ(asset.typeIdentifier(), "public.jpeg");
    asset.contentTypeIdentifier.reset();
    EXPECT_EQ(asset.typeIdentifier(), "public.png");
    // With neither a stored type nor an extension the result is an empty string, not a guess.
    asset.url = QUrl::fromLocalFile("/pictures/noextension");
    EXPECT_EQ(asset.typeIdentifier(), "");
}

struct FormatNameCase
{
    const char *name;
    QString fileName;
    std::optional<QString> typeIdentifier;
    QString formatName;
};

class ImageAssetFormatNameTest : public ::testing::TestWithParam<FormatNameCase> {};

TEST_P(ImageAssetFormatNameTest, Names)
{
    ImageAsset asset;
    asset.url = QUrl::fromLocalFile("/pictures/" + GetParam().fileName);
    asset.contentTypeIdentifier = GetParam().typeIdentifier;
    EXPECT_EQ(asset.formatName(), GetParam().formatName);
}

// The name comes from the type when it is known, so scan.tif gives TIFF and not TIF. Otherwise it
// is the extension in capitals, as with xyz to XYZ, or empty when there is none.
INSTANTIATE_TEST_SUITE_P(
    Files, ImageAssetFormatNameTest,
    ::testing::Values(
        FormatNameCase{"jpeg_whatever_its_extension", "photo.jpg", QStringLiteral("public.jpeg"),
                       "JPEG"},
        FormatNameCase{"webp", "photo.webp", QStringLiteral("org.webmproject.webp"), "WebP"},
        FormatNameCase{"svg", "drawing.svg", std::nullopt, "SVG"},
        FormatNameCase{"tiff", "scan.tif", std::nullopt, "TIFF"},
        FormatNameCase{"empty_type_uses_extension", "photo.xyz", std::nullopt, "XYZ"},
        FormatNameCase{"empty_type_without_extension", "photo", std::nullopt, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// --- File version

class FileVersionTest : public ::testing::Test
{
protected:
    QTemporaryDir folder;
    QString path(const QString &name) const { return folder.filePath(name); }
};

TEST_F(FileVersionTest, TouchingOrReplacingMakesANewVersion)
{
    writeFile(path("a.png"), "same bytes");
    const FileResult<FileVersion> original = FileVersion::read(fileUrl(path("a.png")));
    ASSERT_TRUE(original.ok());
    EXPECT_EQ(original->size, 10u);
    EXPECT_EQ(*FileVersion::read(fileUrl(path("a.png"))), *original);

    // The first entry leaves the access time alone; the second sets the modification time to 1000
    // seconds and 5 nanoseconds.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path("a.png")), times, 0), 0);
    const FileVersion touched = *FileVersion::read(fileUrl(path("a.png")));
    EXPECT_NE(touched, *original);
    EXPECT_EQ(touched.size, original->size);

    // A copy with the same size and time moved over the file: only the file number differs.
    writeFile(path("copy.png"), "same bytes");
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path("copy.png")), times, 0), 0);
    // Both files exist until the rename, so their file numbers must differ. Deleting the old file
    // first could let the system reuse its number and spoil the check.
    ASSERT_EQ(::rename(QFile::encodeName(path("copy.png")), QFile::encodeName(path("a.png"))), 0);
    const FileVersion replaced = *FileVersion::read(fileUrl(path("a.png")));
    EXPECT_EQ(replaced.size, touched.size);
    EXPECT_EQ(replaced.modified, touched.modified);
    EXPECT_NE(replaced, touched);
}

TEST_F(FileVersionTest, AFileNumberOnAnotherDeviceIsAnotherVersion)
{
    writeFile(path("a.png"), "same bytes");
    const FileVersion here = *FileVersion::read(fileUrl(path("a.png")));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path("a.png")).constData(), &status), 0);
    EXPECT_EQ(here.device, std::uint64_t(status.st_dev));

    // The same size, time and file number on another file system (a copy
    // moved there, or a file system mounted over the folder) is another file.
    FileVersion elsewhere = here;
    // Changing the field by hand stands in for a second file system, which the test could not
    // count on having.
    elsewhere.device = here.device + 1;
    EXPECT_NE(elsewhere, here);
}

TEST_F(FileVersionTest, DescribesALinkItselfAndFailsForMissingFiles)
{
    writeFile(path("target.png"), "0123456789");
    ASSERT_TRUE(QFile::link(path("target.png"), path("link.png")));
    const FileVersion link = *FileVersion::read(fileUrl(path("link.png")));
    // Differing file numbers show that reading does not follow the link, unlike the identifier
    // above.
    EXPECT_NE(link.inode, FileVersion::read(fileUrl(path("target.png")))->inode);

    const FileResult<FileVersion> missing = FileVersion::read(fileUrl(path("gone.png")));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_FALSE(FileVersion::readIfAvailable(fileUrl(path("gone.png"))).has_value());
    // A URL that is not a local file is reported as a failed result, not thrown.
    EXPECT_FALSE(FileVersion::read(QUrl("https://example.com/a.png")).ok());
}

// --- Leases and messages

TEST(FileAccessLeaseTest, OnlyLocalFiles)
{
    // The explicit try block gives access to the caught error, so both its value and its message
    // can be checked.
    try {
        FileAccessLease::make(QUrl("https://example.com/a.png"));
        FAIL() << "a web URL made a lease";
    } catch (const OpenImageError &error) {
        EXPECT_EQ(error, OpenImageError::localFilesOnly());
        EXPECT_EQ(error.localizedDescription(), "Choose a file on your computer.");
    }
    // The URL being local is enough: the test creates no file at this path.
    const auto lease = FileAccessLease::make(QUrl::fromLocalFile("/pictures/a.png"));
    EXPECT_EQ(lease->url(), QUrl::fromLocalFile("/pictures/a.png"));
    EXPECT_FALSE(lease->didStart());
}

TEST(OpenImageErrorTest, MessagesCarryTheName)
{
    EXPECT_EQ(OpenImageError::cannotDecode("cat.png").localizedDescription(),
              "“cat.png” could not be decoded. Choose another image.");
    EXPECT_EQ(OpenImageError::noReadableImages("Holiday").localizedDescription(),
              "“Holiday” contains no readable images. Choose another folder or image.");
    // what() returns a C string, so the text is compared and not the pointer. The figures match
    // the limits in the pixel limit tests.
    EXPECT_STREQ(OpenImageError::tooLarge().what(),
                 "Full-resolution processing is limited to 100 megapixels and 32,768 pixels per "
                 "side. A preview may still be available.");
    // The file name takes part in equality, not just the kind of error.
    EXPECT_NE(OpenImageError::cannotDecode("a"), OpenImageError::cannotDecode("b"));
    EXPECT_EQ(RenderError::failed().localizedDescription(),
              "The image could not be rendered. Undo the edit or try again.");
}

} // namespace
