// The data of a drag out: files as they are at once, edited images rendered
// under the names of the whole drag, a failure alone, a cancel leaving
// nothing behind.
#include "browser/ImageDragData.h"

#include "model/values/FileVersion.h"
#include "platform/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class ImageDragDataTest : public ::testing::Test
{
protected:
    TransferImage imageFile(const QString &name, const char *format, bool edited)
    {
        const QString path = m_folder.filePath(name);
        QImage pixels(40, 30, QImage::Format_RGB32);
        pixels.fill(Qt::darkGreen);
        EXPECT_TRUE(pixels.save(path, format));
        ImageAsset asset;
        asset.id = name;
        asset.url = QUrl::fromLocalFile(path);
        asset.pixelSize = {40, 30};
        asset.contentTypeIdentifier = QString::fromLatin1(format == QByteArray("PNG") ? "public.png" : "public.jpeg");
        TransferImage image(asset, nullptr);
        if (edited) {
            image.usesOriginal = false;
            image.recipe = EditRecipe().appendingGeometry(GeometryCommand::rotateRight);
            image.sourceExpected = FileVersion::readIfAvailable(asset.url);
        }
        return image;
    }
    QStringList transferFolders() const
    {
        return QDir(TemporaryFolder::temporaryDirectory().value()).entryList({"Ostrani-Transfer-*"}, QDir::Dirs);
    }

    QTemporaryDir m_folder;
    ImageTransferService m_service;
};

TEST_F(ImageDragDataTest, UneditedFilesTravelAsThemselvesAtOnce)
{
    const TransferImage photo = imageFile("photo.jpg", "JPEG", false);
    ImageDragData data({photo}, m_service);
    EXPECT_FALSE(data.hasPendingRenders());
    EXPECT_EQ(data.urls(), QList<QUrl>{photo.asset.url});
    EXPECT_TRUE(transferFolders().isEmpty());
}

TEST_F(ImageDragDataTest, AnEditedImageIsRenderedUnderTheNameOfTheWholeDrag)
{
    const TransferImage png = imageFile("photo.png", "PNG", false);
    const TransferImage jpeg = imageFile("photo.jpg", "JPEG", true);
    ImageDragData data({png, jpeg}, m_service);
    EXPECT_TRUE(data.hasPendingRenders());
    const QList<QUrl> urls = data.urls();
    ASSERT_EQ(urls.size(), 2);
    EXPECT_EQ(urls[0], png.asset.url);
    EXPECT_EQ(urls[1].fileName(), QStringLiteral("photo 2.png"));
    EXPECT_EQ(QImage(urls[1].toLocalFile()).size(), QSize(30, 40));
}

TEST_F(ImageDragDataTest, AnEditedFileChangedOnDiskFailsAlone)
{
    const TransferImage png = imageFile("photo.png", "PNG", false);
    const TransferImage jpeg = imageFile("photo.jpg", "JPEG", true);
    QFile file(jpeg.asset.url.toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("changed");
    file.close();
    ImageDragData data({png, jpeg}, m_service);
    EXPECT_EQ(data.urls(), QList<QUrl>{png.asset.url});
}

TEST_F(ImageDragDataTest, ADragEndedWithoutADropLeavesNoFolder)
{
    const TransferImage jpeg = imageFile("photo.jpg", "JPEG", true);
    {
        ImageDragData data({jpeg}, m_service);
        data.cancel();
    }
    // Whatever the service had begun ends without a folder.
    m_service.files({}).waitForFinished();
    EXPECT_TRUE(QTest::qWaitFor([&] { return transferFolders().isEmpty(); }, 5000));
}

} // namespace
