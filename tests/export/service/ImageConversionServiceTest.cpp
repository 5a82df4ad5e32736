// Converting opened images to JPEG or PNG files beside their own files.

#include "ExportTestFiles.h"

#include "export/service/ConversionResult.h"
#include "export/service/ImageConversionService.h"
#include "model/edit/ImageEditSession.h"
#include "model/errors/ExportError.h"
#include "model/loading/ImageLoader.h"
#include "platform/ContentType.h"
#include "platform/ImageProperty.h"
#include "platform/MetadataTree.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

namespace {

using namespace ExportTestFiles;

// Gives each test a temporary folder and a service built with its default arguments. opened()
// writes the bytes and then probes them, so the image describes the file as it was at that moment;
// a test that rewrites the file afterwards makes the two disagree.
class ImageConversionServiceTest : public ::testing::Test
{
protected:
    // The temporary directory may be reached through a symbolic link. Resolving it once lets the
    // paths built here be compared as plain strings with those the service returns.
    void SetUp() override { root = QDir(folder.path()).canonicalPath(); }

    QString path(const QString &name) const { return root + u'/' + name; }

    TransferImage opened(const QString &name, const QByteArray &bytes, const ImageEditSession *session = nullptr)
    {
        write(path(name), bytes);
        return TransferImage(ImageLoader::probe(url(path(name)), name), session);
    }

    // Blocks until the new file is written and gives its local path. A failure in the service is
    // thrown again here, which is what thrown() relies on.
    QString convert(const TransferImage &image, ExportFormat format, bool preserve = true)
    {
        return await(service.convert(image, format, preserve)).toLocalFile();
    }

    // Declared first and so destroyed last: the service is gone before the folder is removed.
    QTemporaryDir folder;
    QString root;
    ImageConversionService service;
};

TEST_F(ImageConversionServiceTest, TheNewFileTakesTheFirstFreeNameBesideTheImage)
{
    struct Case
    {
        const char *source;
        const char *typeIdentifier;
        QStringList present;
        ExportFormat format;
        const char *written;
    };
    // The source counts as a taken name too: photo.jpg leaves photo.jpeg free, while photo.jpeg
    // converted to JPEG must become "photo 2.jpeg". With "a 2.png" and "a 3.png" present,
    // numbering goes on to 4. A trailing slash marks a folder to create, and a folder blocks a
    // name just as a file does.
    const QList<Case> cases = {
        {"photo.jpg", ContentType::jpeg, {}, ExportFormat::jpeg, "photo.jpeg"},
        {"photo.jpeg", ContentType::jpeg, {}, ExportFormat::jpeg, "photo 2.jpeg"},
        {"a.png", ContentType::png, {"a 2.png", "a 3.png"}, ExportFormat::png, "a 4.png"},
        {"b.tif", ContentType::tiff, {"b.png/"}, ExportFormat::png, "b 2.png"},
    };
    for (const Case &c : cases) {
        QTemporaryDir own;
        // path() and opened() build on root, so pointing it at this case's folder keeps files of
        // earlier cases from taking names.
        root = QDir(own.path()).canonicalPath();
        for (const QString &name : c.present) {
            if (name.endsWith(u'/'))
                QDir(root).mkdir(name.chopped(1));
            else
                write(path(name), "taken");
        }
        const TransferImage image = opened(c.source, ExportTestFiles::image(c.typeIdentifier, 20, 10));
        EXPECT_EQ(convert(image, c.format), path(c.written)) << c.source;
        EXPECT_EQ(QImage(path(c.written)).size(), QSize(20, 10)) << c.source;
        // Names that were already taken must still hold their old bytes, which shows that nothing
        // was overwritten on the way to a free number.
        for (const QString &name : c.present) {
            if (!name.endsWith(u'/')) {
                EXPECT_EQ(read(path(name)), "taken");
            }
        }
    }
}

TEST_F(ImageConversionServiceTest, ANameTakenAtTheLastMomentIsKeptAndTheNextNumberUsed)
{
    int commits = 0;
    // The last argument is a hook called before a finished file gets its name. On the first call
    // it creates photo.jpeg, which was still free when the name was chosen, so the service has to
    // notice the collision and move on to "photo 2.jpeg". Later calls do nothing, so the second
    // attempt succeeds.
    ImageConversionService racing(ImageConversionService::standardEncoder(), ImageConversionService::defaultDecode,
                                  [&] {
                                      if (++commits == 1)
                                          write(path("photo.jpeg"), "someone else's");
                                  });
    const TransferImage image = opened("photo.jpg", ExportTestFiles::image(ContentType::jpeg, 20, 10));
    EXPECT_EQ(await(racing.convert(image, ExportFormat::jpeg, true)).toLocalFile(), path("photo 2.jpeg"));
    EXPECT_EQ(read(path("photo.jpeg")), "someone else's");
    // The attempt that lost its name must not leave a temporary file behind either.
    EXPECT_EQ(strayEntries(root, {"photo.jpg", "photo.jpeg", "photo 2.jpeg"}), QStringList());
}

TEST_F(ImageConversionServiceTest, OtherFormatsAreRefusedBeforeAnythingIsRead)
{
    int decodes = 0;
    // Wraps the ordinary decoder to count its calls, so the test can tell a refusal made up front
    // from one made after reading the source.
    ImageConversionService counting(ImageConversionService::standardEncoder(),
                                    [&](const QUrl &url, const CancellationToken &token) {
                                        ++decodes;
                                        return ImageConversionService::defaultDecode(url, token);
                                    });
    const TransferImage image = opened("photo.png", ExportTestFiles::image(ContentType::png, 20, 10));
    for (ExportFormat format : {ExportFormat::webp, ExportFormat::heic, ExportFormat::tiff})
        EXPECT_EQ(thrown<ExportError>([&] { await(counting.convert(image, format, true)); }),
                  ExportError::unsupported());
    EXPECT_EQ(decodes, 0);
}

TEST_F(ImageConversionServiceTest, AChangedSourceWritesNothing)
{
    const TransferImage image = opened("photo.png", ExportTestFiles::image(ContentType::png, 20, 10));
    // One more column of pixels is enough to make this a different file from the one that was
    // opened.
    write(path("photo.png"), ExportTestFiles::image(ContentType::png, 21, 10));
    EXPECT_EQ(thrown<ExportError>([&] { convert(image, ExportFormat::jpeg); }), ExportError::changed());
    EXPECT_EQ(strayEntries(root, {"photo.png"}), QStringList());
}

TEST_F(ImageConversionServiceTest, PreservedMetadataIsUprightWithTheOutputsSizeAndKeepsTheLocation)
{
    ImageProperties properties;
    // Orientation 6 asks the viewer for a quarter turn, so the stored 40 × 30 pixels are shown as
    // 30 × 40.
    properties.insert(ImageProperty::orientation, 6);
    properties.insert(ImageProperty::exifDictionary,
                      QVariantMap{{"PixelXDimension", 40}, {"PixelYDimension", 30}, {"FNumber", 2.8}});
    properties.insert(ImageProperty::gpsDictionary,
                      QVariantMap{{"Latitude", 38.7}, {"LatitudeRef", "N"}, {"Longitude", 9.14}, {"LongitudeRef", "W"}});
    // Written and probed by hand instead of through opened(), because the session needs the
    // asset's id before a TransferImage can be built from both.
    write(path("photo.jpg"), ExportTestFiles::image(ContentType::jpeg, 40, 30, properties));
    const ImageAsset asset = ImageLoader::probe(url(path("photo.jpg")), "photo");
    ImageEditSession session(asset.id);
    session.setFileVersion(asset.openedVersion);
    session.applyGeometry(GeometryCommand::rotateLeft);

    for (ExportFormat format : {ExportFormat::jpeg, ExportFormat::png}) {
        const QString written = convert(TransferImage(asset, &session), format);
        const std::optional<MetadataTree> tree = MetadataTree::fromFile(written);
        ASSERT_TRUE(tree.has_value()) << written.toStdString();
        // The turn is now in the pixels. If the old value 6 were kept, a viewer would turn the
        // picture a second time.
        EXPECT_EQ(tree->property("{TIFF}", "Orientation").toInt(), 1);
        // Shown upright the photo is 30 × 40; rotated left, 40 × 30.
        EXPECT_EQ(tree->property("{Exif}", "PixelXDimension").toInt(), 40);
        EXPECT_EQ(tree->property("{Exif}", "PixelYDimension").toInt(), 30);
        // EXIF stores the f-number as a fraction, so the value read back need not equal 2.8
        // exactly.
        EXPECT_NEAR(tree->properties().value(ImageProperty::exifDictionary).toMap().value("FNumber").toDouble(), 2.8,
                    1e-6);
        EXPECT_TRUE(tree->properties().contains(ImageProperty::gpsDictionary));

        // The first output is still in the folder, so this conversion takes the next free number
        // and replaces nothing.
        const QString bare = convert(TransferImage(asset, &session), format, false);
        const std::optional<MetadataTree> none = MetadataTree::fromFile(bare);
        // A file without any metadata tree passes as well; only a tree that still holds these
        // entries fails.
        EXPECT_FALSE(none && none->properties().contains(ImageProperty::gpsDictionary));
        EXPECT_FALSE(none && none->property("{Exif}", "FNumber").isValid());
    }
}

TEST_F(ImageConversionServiceTest, ACancelDuringEncodingLeavesNoFile)
{
    CancellationToken token;
    // Cancels once decoding has succeeded, so the decoder itself reports nothing and the later
    // steps have to see the cancel. The lambda captures the same token that is handed to convert()
    // below.
    ImageConversionService cancelling(ImageConversionService::standardEncoder(),
                                      [&](const QUrl &url, const CancellationToken &decodeToken) {
                                          OpenedImage decoded = ImageConversionService::defaultDecode(url, decodeToken);
                                          token.cancel();
                                          return decoded;
                                      });
    const TransferImage image = opened("photo.png", ExportTestFiles::image(ContentType::png, 20, 10));
    EXPECT_TRUE(thrown<CancelledError>([&] { await(cancelling.convert(image, ExportFormat::jpeg, true, token)); }));
    EXPECT_EQ(strayEntries(root, {"photo.png"}), QStringList());
}

TEST(ConversionResult, TitleAndMessage)
{
    const QString kept = "Original images were kept.";
    struct Case
    {
        const char *name;
        ConversionResult result;
        QString title;
        QString message;
    };
    const auto urls = [](QStringList names) {
        QList<QUrl> list;
        for (const QString &name : names)
            list.append(QUrl::fromLocalFile("/p/" + name));
        return list;
    };
    // One saved file gives "the original", several give "each original". Any failure changes the
    // title, even with two of three images written. Without saved files the message begins with
    // the sentence about the originals, and the failures follow after a blank line, one to a line.
    const QList<Case> cases = {
        {"one", {ExportFormat::jpeg, urls({"photo.jpeg"}), {}, false}, "Conversion Complete",
         "Converted 1 image to JPEG. Saved as photo.jpeg (in the same folder as the original).\n\n" + kept},
        {"two of three", {ExportFormat::png, urls({"a.png", "b.png"}), {"c.gif: It failed."}, false},
         "Conversion Finished with Errors",
         "Converted 2 images to PNG. Saved as a.png, b.png (in the same folder as each original).\n\n" + kept
             + "\n\nc.gif: It failed."},
        {"all failed", {ExportFormat::png, {}, {"a: x", "b: y"}, false}, "Conversion Finished with Errors",
         kept + "\n\na: x\nb: y"},
        {"cancelled first", {ExportFormat::png, {}, {}, true}, "Conversion Cancelled", kept},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.result.title(), c.title) << c.name;
        EXPECT_EQ(c.result.message(), c.message) << c.name;
    }
}

} // namespace
