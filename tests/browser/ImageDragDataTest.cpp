// The data of a drag out: files as they are at once, edited images rendered
// off the main thread under the names of the whole drag and carried once
// ready (asking never waits), a failure alone, a cancel leaving nothing
// behind.
#include "browser/ImageDragData.h"

#include "model/values/FileVersion.h"
#include "platform/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPromise>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Saves small image files, wraps them in TransferImage values and checks which urls an
// ImageDragData gives for them, in the order of the drag. Edited images need a render, so most
// tests that have one turn the event loop until it has ended before they compare. One test passes
// its own render function instead and finishes the promises by hand, which fixes the order in
// which results arrive.
class ImageDragDataTest : public ::testing::Test
{
protected:
    TransferImage imageFile(const QString &name, const char *format, bool edited)
    {
        const QString path = m_folder.filePath(name);
        // Wider than high, so that the quarter turn of an edited image shows in its size.
        QImage pixels(40, 30, QImage::Format_RGB32);
        pixels.fill(Qt::darkGreen);
        EXPECT_TRUE(pixels.save(path, format));
        ImageAsset asset;
        asset.id = name;
        asset.url = QUrl::fromLocalFile(path);
        asset.pixelSize = {40, 30};
        // The comparison with a QByteArray compares the text; two plain char pointers would
        // compare addresses.
        asset.contentTypeIdentifier = QString::fromLatin1(format == QByteArray("PNG") ? "public.png" : "public.jpeg");
        TransferImage image(asset, nullptr);
        if (edited) {
            image.usesOriginal = false;
            image.recipe = EditRecipe().appendingGeometry(GeometryCommand::rotateRight);
            // Read after the file has been saved, so it describes the file as the drag should find
            // it. A later change to the file makes the render fail.
            image.sourceExpected = FileVersion::readIfAvailable(asset.url);
        }
        return image;
    }
    QStringList transferFolders() const
    {
        return QDir(TemporaryFolder::temporaryDirectory().value()).entryList({"Ostrani-Transfer-*"}, QDir::Dirs);
    }

    // Runs the event loop until the renders have ended.
    static bool rendered(const ImageDragData &data)
    {
        // Gives false if a render is still pending after 20 seconds, so a stuck one fails the test
        // instead of hanging it.
        return QTest::qWaitFor([&] { return !data.hasPendingRenders(); }, 20'000);
    }

    // Each test gets a new fixture and so a new folder, which is why the tests can reuse names
    // such as photo.jpg.
    QTemporaryDir m_folder;
};

TEST_F(ImageDragDataTest, UneditedFilesTravelAsThemselvesAtOnce)
{
    const TransferImage photo = imageFile("photo.jpg", "JPEG", false);
    ImageDragData data({photo});
    EXPECT_FALSE(data.hasPendingRenders());
    EXPECT_EQ(data.urls(), QList<QUrl>{photo.asset.url});
    EXPECT_TRUE(transferFolders().isEmpty());
}

TEST_F(ImageDragDataTest, AnEditedImageIsRenderedUnderTheNameOfTheWholeDrag)
{
    const TransferImage png = imageFile("photo.png", "PNG", false);
    const TransferImage jpeg = imageFile("photo.jpg", "JPEG", true);
    ImageDragData data({png, jpeg});
    ASSERT_TRUE(rendered(data));
    const QList<QUrl> urls = data.urls();
    ASSERT_EQ(urls.size(), 2);
    EXPECT_EQ(urls[0], png.asset.url);
    // The render turns photo.jpg into a PNG, but photo.png is already taken by the unedited file
    // of the same drag, so it gets the number 2.
    EXPECT_EQ(urls[1].fileName(), QStringLiteral("photo 2.png"));
    // The 40 x 30 picture after one turn to the right.
    EXPECT_EQ(QImage(urls[1].toLocalFile()).size(), QSize(30, 40));
}

TEST_F(ImageDragDataTest, AskingForTheFilesNeverWaitsForARender)
{
    const TransferImage png = imageFile("photo.png", "PNG", false);
    const TransferImage first = imageFile("first.jpg", "JPEG", true);
    const TransferImage second = imageFile("second.jpg", "JPEG", true);
    // Renders that end when the test says so.
    QList<std::shared_ptr<QPromise<std::shared_ptr<TransferFiles>>>> promises;
    QStringList names;
    const auto render = [&](TransferImage, QString name, CancellationToken) {
        // A QPromise can't be copied, so it is shared. The list also keeps it alive: a promise
        // destroyed before finish() would cancel its future.
        auto promise = std::make_shared<QPromise<std::shared_ptr<TransferFiles>>>();
        promise->start();
        promises.append(promise);
        names.append(name);
        return promise->future();
    };
    ImageDragData data({first, png, second}, render);
    // The constructor has already asked for both renders, in drag order and with the new suffix;
    // the unedited PNG isn't passed to the render function.
    EXPECT_EQ(names, (QStringList{"first.png", "second.png"}));
    EXPECT_TRUE(data.hasPendingRenders());
    EXPECT_EQ(data.urls(), QList<QUrl>{png.asset.url}) << "what is ready, at once";

    const QUrl rendered = QUrl::fromLocalFile(m_folder.filePath("second.png"));
    // The later image finishes first, while first.jpg is still being rendered.
    promises[1]->addResult(std::make_shared<TransferFiles>(QString(), QList<QUrl>{rendered}));
    promises[1]->finish();
    // Taken before the next urls() call, to show that the list is shared. The finished render
    // isn't in it until urls() gives its file out; then the same pointer shows one entry. The
    // unedited PNG, given out earlier, isn't counted.
    const std::shared_ptr<const ImageDragData::Handed> handed = data.handedOut();
    EXPECT_TRUE(handed->isEmpty());
    EXPECT_EQ(data.urls(), (QList<QUrl>{png.asset.url, rendered}));
    EXPECT_EQ(handed->size(), 1) << "what a receiver was given stays with the list";

    // An exception ends a render too: it is no longer pending, and the other urls keep their
    // places.
    promises[0]->setException(std::make_exception_ptr(std::runtime_error("failed")));
    promises[0]->finish();
    EXPECT_FALSE(data.hasPendingRenders());
    EXPECT_EQ(data.urls(), (QList<QUrl>{png.asset.url, rendered})) << "a failed render is left out";
}

TEST_F(ImageDragDataTest, AnEditedFileChangedOnDiskFailsAlone)
{
    const TransferImage png = imageFile("photo.png", "PNG", false);
    const TransferImage jpeg = imageFile("photo.jpg", "JPEG", true);
    // The bytes are added after imageFile() has read the file's version, so the file no longer
    // matches sourceExpected when the drag starts.
    QFile file(jpeg.asset.url.toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("changed");
    file.close();
    ImageDragData data({png, jpeg});
    ASSERT_TRUE(rendered(data));
    EXPECT_EQ(data.urls(), QList<QUrl>{png.asset.url});
}

TEST_F(ImageDragDataTest, ADragEndedWithoutADropLeavesNoFolder)
{
    const TransferImage jpeg = imageFile("photo.jpg", "JPEG", true);
    {
        // The inner block destroys the data straight after the cancel, so the check below also
        // covers a render that outlives its drag.
        ImageDragData data({jpeg});
        data.cancel();
    }
    // Whatever the render had begun ends without a folder.
    EXPECT_TRUE(QTest::qWaitFor([&] { return transferFolders().isEmpty(); }, 5000));
}

} // namespace
