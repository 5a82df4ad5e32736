// Images leaving the program as files in a transfer folder and as clipboard
// data.

#include "ExportTestFiles.h"

#include "export/service/ImageTransferService.h"
#include "model/edit/ImageEditSession.h"
#include "model/errors/ExportError.h"
#include "model/errors/FileSystemError.h"
#include "model/loading/ImageLoader.h"
#include "platform/ContentType.h"
#include "platform/ImageDestination.h"
#include "platform/ImageProperty.h"
#include "platform/MetadataTree.h"
#include "platform/TemporaryFolder.h"
#include "support/FileSizeLimit.h"
#include "support/TestImages.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QMimeData>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using namespace ExportTestFiles;

// Describes an image without creating a file. It suits tests that look only at names and fields,
// since nothing exists at this path to be read.
ImageAsset assetNamed(const QString &name, int imageCount = 1, const char *type = ContentType::jpeg)
{
    ImageAsset asset;
    asset.id = name;
    asset.url = QUrl::fromLocalFile(QStringLiteral("/pictures/") + name);
    asset.imageCount = imageCount;
    asset.contentTypeIdentifier = QString::fromLatin1(type);
    return asset;
}

TEST(TransferFileNames, AreUniqueWithoutRegardToCaseAndKeepTheOwnExtensionOnlyForFilesSentAsTheyAre)
{
    struct Case
    {
        QList<TransferImage> images;
        QStringList names;
    };
    // Rendered files become PNG, so a.jpg and A.jpeg would end as a.png and A.png; these differ
    // only in case and the second becomes "A 2.png". A GIF with three images is sent as it is and
    // keeps its extension, which leaves a.png free for the next image. Numbers go on counting
    // across case, as "X 3.png" shows, and an empty list gives no names.
    const QList<Case> cases = {
        {{TransferImage(assetNamed("a.jpg"), nullptr), TransferImage(assetNamed("A.jpeg"), nullptr)},
         {"a.png", "A 2.png"}},
        {{TransferImage(assetNamed("a.gif", 3, ContentType::gif), nullptr), TransferImage(assetNamed("a.jpg"), nullptr)},
         {"a.gif", "a.png"}},
        {{TransferImage(assetNamed("x.png"), nullptr), TransferImage(assetNamed("x.tif"), nullptr),
          TransferImage(assetNamed("X.webp"), nullptr)},
         {"x.png", "x 2.png", "X 3.png"}},
        {{}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(transferFileNames(c.images), c.names);
}

TEST(TransferImage, FollowsTheEditSession)
{
    const ImageAsset asset = assetNamed("photo.jpg");
    const TransferImage plain(asset, nullptr);
    EXPECT_TRUE(plain.usesOriginal);
    EXPECT_EQ(plain.source, asset.url);
    // Neither a session nor a probed asset supplies a file version here, so there is nothing to
    // check the source against.
    EXPECT_FALSE(plain.sourceExpected.has_value());

    FileVersion version;
    version.size = 12;
    ImageEditSession session(asset.id);
    session.setFileVersion(version);
    // A session without edits still sends the original, but its file version becomes the one
    // expected of the source.
    EXPECT_TRUE(TransferImage(asset, &session).usesOriginal);
    EXPECT_EQ(TransferImage(asset, &session).sourceExpected, version);
    session.applyGeometry(GeometryCommand::rotateLeft);
    const TransferImage edited(asset, &session);
    EXPECT_FALSE(edited.usesOriginal);
    EXPECT_EQ(edited.recipe, session.recipe());
}

// Gives each test its own source folder and service. The transfer folders themselves are made in
// the shared temporary directory, so tests on cleanup look there and not under root.
class ImageTransferServiceTest : public ::testing::Test
{
protected:
    void SetUp() override { root = QDir(folder.path()).canonicalPath(); }

    QString path(const QString &name) const { return root + u'/' + name; }

    // An opened image of a file written now.
    TransferImage opened(const QString &name, const QByteArray &bytes, const ImageEditSession *session = nullptr)
    {
        write(path(name), bytes);
        return TransferImage(ImageLoader::probe(url(path(name)), name), session);
    }

    // Other runs may have folders in the same directory. Tests therefore compare this list before
    // and after an operation and don't expect it to be empty.
    QStringList transferFolders() const
    {
        return QDir(*TemporaryFolder::temporaryDirectory())
            .entryList({"Ostrani-Transfer-*", "Ostrani-Pasteboard-*"}, QDir::Dirs | QDir::Hidden);
    }

    QTemporaryDir folder;
    QString root;
    ImageTransferService service;
};

TEST_F(ImageTransferServiceTest, FilesAreRenderedAsPNGExceptAnUneditedLockedFileWhichIsCopied)
{
    const QByteArray gif = image(ContentType::gif, 8, 8);
    TransferImage locked = opened("anim.gif", gif);
    // The GIF on disk has a single frame; raising the count is what makes the service treat it as
    // locked and copy it.
    locked.asset.imageCount = 2; // as an animation is opened
    const TransferImage photo = opened("photo.jpg", image(ContentType::jpeg, 40, 30));

    std::shared_ptr<TransferFiles> files = await(service.files({locked, photo}));
    ASSERT_EQ(files->urls().size(), 2);
    EXPECT_TRUE(files->directory().contains("/Ostrani-Transfer-"));
    EXPECT_EQ(files->urls()[0].fileName(), "anim.gif");
    // Equal bytes show a plain copy, as the other file in this transfer is encoded anew.
    EXPECT_EQ(read(files->urls()[0].toLocalFile()), gif);
    EXPECT_EQ(files->urls()[1].fileName(), "photo.png");
    EXPECT_EQ(QImage(files->urls()[1].toLocalFile()).size(), QSize(40, 30));
    // The folder holds the user's pictures in a shared directory, so neither group nor others may
    // list it.
    EXPECT_EQ(QFileInfo(files->directory()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

    // Copied out first, because the object that knows the path may be destroyed by the reset.
    const QString directory = files->directory();
    files.reset();
    // The worker that made the files may hold the last reference for a
    // moment after the result arrived.
    QDeadlineTimer deadline(20'000);
    // Polls until the folder is gone, for 20 seconds at the longest, so a slow worker delays the
    // test without failing it.
    while (QFileInfo::exists(directory) && !deadline.hasExpired())
        QThread::msleep(5);
    EXPECT_FALSE(QFileInfo::exists(directory)) << "the last owner removes the folder";
}

// A file rendered for a drag is written for speed as a shared one is.
TEST_F(ImageTransferServiceTest, ADraggedRenderIsTheSamePNGAsASharedFile)
{
    const TransferImage photo = opened("photo.jpg", image(ContentType::jpeg, 320, 240));
    const std::shared_ptr<TransferFiles> shared = await(service.files({photo}));
    // The dragged file is made by a static function without the fixture's service. Comparing whole
    // files catches a difference in encoder settings or metadata that equal pixels would hide.
    const std::shared_ptr<TransferFiles> dragged =
        await(ImageTransferService::promisedFile(photo, QStringLiteral("photo.png"), {}));
    ASSERT_EQ(dragged->urls().size(), 1);
    EXPECT_EQ(read(dragged->urls()[0].toLocalFile()), read(shared->urls()[0].toLocalFile()));
}

TEST_F(ImageTransferServiceTest, ASharedPNGKeepsTheMetadataButNeverTheLocation)
{
    ImageProperties properties;
    properties.insert(ImageProperty::gpsDictionary,
                      QVariantMap{{"Latitude", 38.7}, {"LatitudeRef", "N"}, {"Longitude", 9.14}, {"LongitudeRef", "W"}});
    // The maker's name is the control: its survival shows that the location was taken out by
    // itself and not lost along with all metadata.
    properties.insert(ImageProperty::tiffDictionary, QVariantMap{{"Make", "Maker"}});
    const TransferImage photo = opened("photo.jpg", image(ContentType::jpeg, 40, 30, properties));

    const std::shared_ptr<TransferFiles> files = await(service.files({photo}));
    const std::optional<MetadataTree> written = MetadataTree::fromFile(files->urls()[0].toLocalFile());
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->property("{TIFF}", "Make").toString(), "Maker");
    EXPECT_FALSE(written->properties().contains(ImageProperty::gpsDictionary));
}

TEST_F(ImageTransferServiceTest, ACancelDuringTheThirdOfFiveImagesLeavesNoFolder)
{
    QList<TransferImage> images;
    for (int i = 1; i <= 5; ++i)
        images.append(opened(QStringLiteral("p%1.png").arg(i), image(ContentType::png, 20, 20)));
    CancellationToken token;
    int started = 0;
    // The hook counts images as they start and cancels at the third, when the transfer is under
    // way and its folder has work to clean up.
    service.exporter().setStageHook([&](ExportStage stage) {
        if (stage == ExportStage::started && ++started == 3)
            token.cancel();
    });
    const QStringList before = transferFolders();
    // Waiting for the future matters for the next check, since the folders may be listed only
    // after the cancelled work has ended.
    EXPECT_TRUE(thrown<CancelledError>([&] { await(service.files(images, token)); }).has_value());
    EXPECT_EQ(transferFolders(), before);
}

TEST_F(ImageTransferServiceTest, AFailedWriteNamesTheUsersFileNotTheTransferFolder)
{
    // Written before the limit is set, which could otherwise stop this write too and fail the
    // setup instead of the transfer.
    const TransferImage photo = opened("photo.jpg", image(ContentType::jpeg, 400, 300));
    const QStringList before = transferFolders();
    std::optional<FileSystemError> error;
    {
        // The limit of 1024 bytes lasts as long as this object, and the rendered PNG is larger.
        // The inner block lifts it again before the results are checked.
        const FileSizeLimit limit(1024);
        error = thrown<FileSystemError>([&] { await(service.files({photo})); });
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->errorNumber(), EFBIG);
    // The write failed inside the transfer folder, but the user knows only the picture they chose,
    // so the error has to carry that path.
    EXPECT_EQ(error->path(), path("photo.jpg"));
    EXPECT_TRUE(error->localizedDescription().contains("photo.jpg"));
    EXPECT_FALSE(error->localizedDescription().contains("Ostrani-"));
    EXPECT_EQ(transferFolders(), before);
}

TEST_F(ImageTransferServiceTest, AChangedOriginalIsNotSent)
{
    TransferImage locked = opened("anim.gif", image(ContentType::gif, 8, 8));
    locked.asset.imageCount = 2;
    // The locked file would be copied without being decoded, so this covers the version check on
    // the copying path.
    write(path("anim.gif"), image(ContentType::gif, 9, 9));
    EXPECT_EQ(thrown<ExportError>([&] { await(service.files({locked})); }), ExportError::changed());
}

TEST_F(ImageTransferServiceTest, PasteboardDataHoldsPNGAndTIFFAndTheFileOnlyWhenUnedited)
{
    const TransferImage photo = opened("photo.jpg", image(ContentType::jpeg, 40, 30));
    const QStringList before = transferFolders();
    const PasteboardImage unedited = await(service.pasteboardImage(photo));
    EXPECT_EQ(QImage::fromData(unedited.png, "PNG").size(), QSize(40, 30));
    EXPECT_EQ(ImageDestination::typeIdentifier(unedited.tiff), ContentType::tiff);
    // Probing the TIFF gives its size without depending on Qt's optional TIFF plugin.
    write(path("copied.tif"), unedited.tiff);
    EXPECT_EQ(ImageLoader::probe(url(path("copied.tif")), "copied").pixelSize, QSizeF(40, 30));
    EXPECT_EQ(unedited.originalURL, photo.asset.url);
    EXPECT_EQ(transferFolders(), before) << "the pasteboard folder is gone";

    const std::unique_ptr<QMimeData> data(unedited.mimeData());
    EXPECT_EQ(data->data("image/png"), unedited.png);
    EXPECT_EQ(data->data("image/tiff"), unedited.tiff);
    EXPECT_EQ(data->urls(), QList<QUrl>{photo.asset.url});
    // File managers that know this format expect the action on the first line and the encoded URLs
    // after it.
    EXPECT_EQ(data->data("x-special/gnome-copied-files"), "copy\n" + photo.asset.url.toEncoded());

    ImageEditSession session(photo.asset.id);
    session.setFileVersion(photo.asset.openedVersion);
    session.applyGeometry(GeometryCommand::rotateLeft);
    const PasteboardImage edited = await(service.pasteboardImage(TransferImage(photo.asset, &session)));
    // The rotation swaps the sides, so 40 × 30 becomes 30 × 40.
    EXPECT_EQ(QImage::fromData(edited.png, "PNG").size(), QSize(30, 40));
    // The file on disk still shows the unrotated picture. Offering it would let a program paste
    // something other than what was copied, so both file formats are left out.
    EXPECT_FALSE(edited.originalURL.has_value());
    const std::unique_ptr<QMimeData> editedData(edited.mimeData());
    EXPECT_FALSE(editedData->hasUrls());
    EXPECT_FALSE(editedData->hasFormat("x-special/gnome-copied-files"));
}

// The pixels of encoded bytes as libvips decodes them, with the bytes kept
// alive as long as the image.
vips::VImage decoded(const QByteArray &bytes)
{
    // libvips doesn't copy the buffer and may read it only when pixels are asked for. Holding a
    // QByteArray on the heap keeps the data in place after the caller's temporary is gone.
    auto *kept = new QByteArray(bytes);
    vips::VImage image = vips::VImage::new_from_buffer(kept->constData(), size_t(kept->size()), "");
    // The signal is attached to the underlying VipsImage, so the bytes are freed when that closes
    // and not when one VImage handle goes away. The plus sign turns the lambda into the plain
    // function pointer that the C macro needs.
    g_signal_connect_data(image.get_image(), "close", G_CALLBACK(+[](VipsImage *, QByteArray *held) { delete held; }),
                          kept, nullptr, GConnectFlags(0));
    return image;
}

// Sizes and bands are compared first because libvips would otherwise pad the smaller image or
// spread a single band before subtracting. The difference is signed, so abs() is needed for max()
// to see pixels that are darker in the first image.
bool samePixels(const vips::VImage &a, const vips::VImage &b)
{
    return a.width() == b.width() && a.height() == b.height() && a.bands() == b.bands()
           && (a - b).abs().max() == 0.0;
}

// What a program that pastes receives, in every form offered, is the
// picture: lossless sources give their own pixels back.
TEST_F(ImageTransferServiceTest, EveryClipboardFormatDecodesToThePicture)
{
    // The cases cover a colour profile, an alpha channel and a JPEG with odd sides. The JPEG's own
    // loss doesn't matter, because the copies are compared with its decoded pixels and not with
    // the pattern it was made from.
    const struct
    {
        const char *name;
        TestImageSpec spec;
    } cases[] = {
        {"opaque PNG", {.width = 300, .height = 200, .iccProfile = true}},
        {"PNG with transparency", {.width = 300, .height = 200, .alpha = true}},
        {"JPEG", {.width = 301, .height = 199, .format = QStringLiteral("jpg")}},
    };
    for (const auto &sample : cases) {
        SCOPED_TRACE(sample.name);
        const QByteArray bytes = TestImages::encode(sample.spec);
        const TransferImage photo = opened(QStringLiteral("photo.") + sample.spec.format, bytes);
        const PasteboardImage copied = await(service.pasteboardImage(photo));
        const std::unique_ptr<QMimeData> data(copied.mimeData());
        // The order counts in this comparison, as a receiving program may take the first format it
        // understands.
        EXPECT_EQ(data->formats(), (QStringList{"text/uri-list", "x-special/gnome-copied-files", "image/png",
                                                "image/tiff"}));
        EXPECT_EQ(data->urls(), QList<QUrl>{photo.asset.url});

        // Source and copies go through the same decoder, so a difference comes from the copying
        // and not from two libraries decoding differently.
        const vips::VImage picture = decoded(bytes);
        const vips::VImage png = decoded(data->data("image/png"));
        const vips::VImage tiff = decoded(data->data("image/tiff"));
        // libvips picks its loader from the content, so these names prove that the bytes really
        // are in the format their MIME type claims.
        EXPECT_STREQ(png.get_string("vips-loader"), "pngload_buffer");
        EXPECT_STREQ(tiff.get_string("vips-loader"), "tiffload_buffer");
        EXPECT_TRUE(samePixels(png, picture)) << "the PNG holds the picture";
        EXPECT_TRUE(samePixels(tiff, picture)) << "the TIFF holds the picture";
    }
}

} // namespace
