#include "CanvasTestSupport.h"

#include "model/loading/ImageLoader.h"
#include "model/loading/SvgReader.h"
#include "viewer/CanvasVectorImage.h"
#include "viewer/views/ImageDocumentView.h"
#include "viewer/views/ImageScrollView.h"

#include <QFile>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/time.h>

namespace {

using namespace std::chrono_literals;

// 200 × 100: black on the left half, white on the right, so that the middle
// holds one vertical edge.
const QByteArray halves = R"x(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100">
<rect width="200" height="100" fill="#fff"/><rect width="100" height="100" fill="#000"/></svg>)x";

// A canvas of 400 × 300 on a manual clock, over SVG files in a folder.
class CanvasVectorImageTest : public ::testing::Test
{
protected:
    CanvasVectorImageTest() : canvas(clock)
    {
        canvas.resize(400, 300);
        canvas.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    }

    ImageAsset write(const QString &name, const QByteArray &document = halves)
    {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(document);
        file.close();
        return ImageLoader::probe(QUrl::fromLocalFile(folder.filePath(name)), name);
    }
    // Shows `asset` with a coarse preview (50 pixels on the longer side).
    void show(const ImageAsset &asset)
    {
        const OpenedImage preview =
            asset.url.isLocalFile() ? SvgReader::rasterizeSVG(asset.url, 50) : solidPicture({50, 25}, Qt::gray);
        canvas.configure(preview, asset, std::nullopt);
    }
    CanvasVectorImage &vector() { return canvas.vectorImage(); }
    // Starts the drawing asked for and delivers nothing else, so that it
    // is still under way.
    void startDueDrawing()
    {
        clock.advance(CanvasVectorImage::renderDelay);
        QCoreApplication::sendPostedEvents(&vector(), QEvent::MetaCall);
    }
    const std::optional<VectorTile> &tile() { return canvas.documentView()->vectorTile(); }
    bool waitForTile(double imageWidth)
    {
        return QTest::qWaitFor([&] { return tile() && tile()->window.imageSize.width() == imageWidth; }, 5000);
    }
    // Columns of the middle row whose grey lies between 10 % and 90 %, left
    // of the scroll bar.
    int edgeWidth()
    {
        const QImage grab = canvas.viewport()->grab().toImage();
        EXPECT_EQ(qGray(grab.pixel(0, grab.height() / 2)), 0);
        EXPECT_EQ(qGray(grab.pixel(360, grab.height() / 2)), 255);
        int width = 0;
        for (int x = 0; x < 360; ++x) {
            const int grey = qGray(grab.pixel(x, grab.height() / 2));
            width += grey > 25 && grey < 230;
        }
        return width;
    }

    QTemporaryDir folder;
    ManualClock clock;
    ImageScrollView canvas;
};

TEST_F(CanvasVectorImageTest, ThePreviewShowsFirstThenTheVisiblePartSharpAtEveryZoom)
{
    const ImageAsset asset = write(QStringLiteral("halves.svg"));
    ASSERT_EQ(asset.contentKind(), ImageAsset::ContentKind::vector);
    show(asset);
    EXPECT_FALSE(tile());
    const double fitWidth = canvas.viewportTransform()->imageFrame().width();
    ASSERT_TRUE(waitForTile(fitWidth));

    // At 1600 % the preview stands in until the drawing of the new window
    // comes, after the delay.
    canvas.setScale(16, QPointF(200, 150), false);
    QTest::qWait(50);
    EXPECT_EQ(tile()->window.imageSize.width(), fitWidth);
    EXPECT_GT(edgeWidth(), 10) << "the coarse preview, stretched";
    clock.advance(CanvasVectorImage::renderDelay);
    ASSERT_TRUE(waitForTile(canvas.viewportTransform()->imageFrame().width()));
    EXPECT_EQ(tile()->image.size(), QSize(400, 300)) << "only the visible part is drawn";
    EXPECT_LE(edgeWidth(), 2);
    EXPECT_EQ(vector().loadCount(), 1);

    // Panning keeps the drawing where it is valid and draws the new window.
    canvas.horizontalScrollBar()->setValue(canvas.horizontalScrollBar()->value() + 100);
    clock.advance(CanvasVectorImage::renderDelay);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile()->window.visibleRect.left() > 0 && edgeWidth() <= 2; }, 5000));
}

TEST_F(CanvasVectorImageTest, TheSameAssetReloadsNothingAndAnotherAndBackReloads)
{
    const ImageAsset first = write(QStringLiteral("first.svg"));
    const ImageAsset second = write(QStringLiteral("second.svg"));
    show(first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return vector().isLoaded(); }, 5000));
    show(first);
    // Another rendering of the same asset.
    canvas.configure(SvgReader::rasterizeSVG(first.url, 60), first, std::nullopt);
    EXPECT_EQ(vector().loadCount(), 1);
    EXPECT_TRUE(vector().isLoaded());

    show(second);
    EXPECT_FALSE(tile()) << "the tile of the other drawing goes at once";
    show(first);
    EXPECT_EQ(vector().loadCount(), 3);
    EXPECT_EQ(vector().url(), first.url);
    EXPECT_TRUE(waitForTile(canvas.viewportTransform()->imageFrame().width()));
}

TEST_F(CanvasVectorImageTest, AFileChangedSinceItOpenedOrNotAFileKeepsThePreview)
{
    ImageAsset touched = write(QStringLiteral("touched.svg"));
    // Another modification time, same content.
    const struct timeval times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimes(QFile::encodeName(touched.url.toLocalFile()).constData(), times), 0);
    show(touched);
    EXPECT_EQ(vector().loadCount(), 1);
    QTest::qWait(200);
    clock.advance(1s);
    QTest::qWait(50);
    EXPECT_FALSE(vector().isLoaded());
    EXPECT_FALSE(tile());

    ImageAsset remote = touched;
    remote.id = QStringLiteral("remote");
    remote.url = QUrl(QStringLiteral("https://example.com/halves.svg"));
    remote.openedVersion.reset();
    show(remote);
    QTest::qWait(100);
    clock.advance(1s);
    QTest::qWait(50);
    EXPECT_EQ(vector().loadCount(), 1) << "a URL that is not a file is never read";
    EXPECT_FALSE(vector().isLoaded());
    EXPECT_FALSE(tile());
}

// A drawing that ends after a newer zoom or a newer asset is dropped.
TEST_F(CanvasVectorImageTest, ADrawingForAnOlderWindowOrAssetIsDropped)
{
    const ImageAsset first = write(QStringLiteral("first.svg"));
    show(first);
    const double fitWidth = canvas.viewportTransform()->imageFrame().width();
    ASSERT_TRUE(waitForTile(fitWidth));
    QSignalSpy tiles(&vector(), &CanvasVectorImage::tileReady);

    const double fit = canvas.viewportTransform()->scale;
    canvas.setScale(fit * 4, QPointF(200, 150), false);
    startDueDrawing();
    // The drawing at 4 times has started; before it is delivered the zoom
    // moves on.
    canvas.setScale(fit * 8, QPointF(200, 150), false);
    QTest::qWait(300);
    EXPECT_EQ(tiles.count(), 0);
    EXPECT_EQ(tile()->window.imageSize.width(), fitWidth);
    clock.advance(CanvasVectorImage::renderDelay);
    ASSERT_TRUE(waitForTile(fitWidth * 8));
    EXPECT_EQ(tiles.count(), 1);

    // A newer asset while the drawing at 2 times runs.
    canvas.setScale(fit * 2, QPointF(200, 150), false);
    startDueDrawing();
    const int cancelled = vector().cancelledCount();
    show(write(QStringLiteral("second.svg")));
    EXPECT_EQ(vector().cancelledCount(), cancelled + 1);
    QTest::qWait(300);
    for (const QList<QVariant> &delivered : std::as_const(tiles))
        EXPECT_NE(delivered.at(0).value<VectorTile>().window.imageSize.width(), fitWidth * 2);
}

// Switching to a still image or leaving the window ends the vector image and
// cancels what runs.
TEST_F(CanvasVectorImageTest, AnotherImageOrTheTeardownCancelsTheLoad)
{
    show(write(QStringLiteral("first.svg")));
    canvas.configure(solidPicture({40, 30}, Qt::red), assetOf(QStringLiteral("photo.jpg"), {40, 30}), std::nullopt);
    EXPECT_EQ(vector().cancelledCount(), 1);
    EXPECT_FALSE(vector().url());

    show(write(QStringLiteral("second.svg")));
    canvas.dismantle();
    EXPECT_EQ(vector().cancelledCount(), 2);
    EXPECT_FALSE(vector().url());
    QTest::qWait(200);
    clock.advance(1s);
    QTest::qWait(50);
    EXPECT_FALSE(vector().isLoaded());
    EXPECT_FALSE(tile());
}

} // namespace
