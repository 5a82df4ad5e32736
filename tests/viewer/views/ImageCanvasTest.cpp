// The single-image viewer over a real store of generated images.

#include "workspace/WorkspaceStoreFixture.h"

#include "model/edit/ImageEditSession.h"
#include "viewer/CanvasState.h"
#include "viewer/views/CanvasPager.h"
#include "viewer/views/ImageCanvas.h"
#include "viewer/views/ImageDocumentView.h"
#include "viewer/views/ImageScrollView.h"
#include "viewer/views/PagerButton.h"

#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

namespace {

using Edge = EdgePagerState::Edge;
using Mode = WorkspaceStore::Mode;

class ImageCanvasTest : public WorkspaceStoreTest
{
protected:
    // Opens `count` images of distinct sizes (a.png of 80 × 40, b.png of
    // 100 × 40, ...), wider than the viewer, and shows
    // them in a viewer of 400 × 300 that has keyboard focus.
    void openViewer(int count)
    {
        QList<QUrl> urls;
        for (int index = 0; index < count; ++index) {
            const QString name = QString(QChar(u'a' + index)) + QStringLiteral(".png");
            writeImage(name, {.width = 80 + 20 * index, .height = 40});
            urls.append(url(name));
        }
        makeStore();
        m_canvas = std::make_unique<ImageCanvas>(store(), m_clock);
        m_canvas->resize(400, 300);
        m_canvas->show();
        m_canvas->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_canvas.get()));
        m_canvas->setFocus();
        ASSERT_TRUE(openAndShow(urls));
        ASSERT_TRUE(showsFile(QStringLiteral("a.png")));
    }

    ImageScrollView &view() const { return *m_canvas->scrollView(); }
    QString id(const QString &name) const { return ImageAsset::identifier(url(name)); }

    // The canvas shows `name` at its own size (the final picture).
    bool showsFile(const QString &name)
    {
        return waitUntil([&] {
            const std::optional<ViewportTransform> transform = view().viewportTransform();
            const std::optional<ImageAsset> asset = store().currentAsset();
            return view().accessibleName() == name && transform && asset
                && transform->imageSize == asset->pixelSize && store().session()->preview.url == url(name)
                && !view().documentView()->isPreparingPicture();
        });
    }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(&view(), key, modifiers);
    }

    bool pagerShows(Edge edge) const { return m_canvas->pager()->button(edge)->isVisible(); }

    std::unique_ptr<ImageCanvas> m_canvas;
};

TEST_F(ImageCanvasTest, KeysPageThroughAThreeImageViewer)
{
    openViewer(3);
    EXPECT_EQ(view().accessibleDescription(), "1 of 3");

    press(Qt::Key_Right);
    EXPECT_EQ(store().selection().activeID, id(QStringLiteral("b.png")));
    EXPECT_TRUE(showsFile(QStringLiteral("b.png")));
    EXPECT_EQ(view().viewportTransform()->imageSize, QSizeF(100, 40));
    EXPECT_EQ(view().accessibleDescription(), "2 of 3");

    press(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(store().selection().activeID, id(QStringLiteral("c.png")));
    EXPECT_EQ(store().selection().selectedIDs,
              (QSet<QString>{id(QStringLiteral("b.png")), id(QStringLiteral("c.png"))}))
        << "extended from the anchor, the image paged to";

    press(Qt::Key_Home);
    EXPECT_EQ(store().selection().activeID, id(QStringLiteral("a.png")));
    press(Qt::Key_End);
    EXPECT_EQ(store().selection().activeID, id(QStringLiteral("c.png")));
    EXPECT_TRUE(showsFile(QStringLiteral("c.png")));
    ASSERT_FALSE(eventsOf(QStringLiteral("navigate")).isEmpty());
    EXPECT_EQ(eventsOf(QStringLiteral("navigate")).first().properties.value(QStringLiteral("source")), "keyboard");
}

TEST_F(ImageCanvasTest, AnEditShowsTheImageAtTheSizeItsRecipeGives)
{
    openViewer(1);
    store().currentEditSession()->applyGeometry(GeometryCommand::rotateLeft);
    EXPECT_TRUE(waitUntil([&] {
        return view().viewportTransform()->imageSize == QSizeF(40, 80)
            && store().session()->preview.image.size() == QSize(40, 80);
    }));
    ASSERT_TRUE(view().displayedRecipe());
    EXPECT_EQ(*view().displayedRecipe(), store().recipe(store().currentAsset()->id));
    EXPECT_EQ(view().viewportTransform()->imageSize, QSizeF(40, 80)) << "the store's asset keeps 80 × 40";
}

TEST_F(ImageCanvasTest, TheWheelPagesOrZoomsAsThePreferenceSays)
{
    openViewer(2);
    // One notch away from the user (zooms in) or towards the user (pages
    // forward).
    auto notch = [&](int angle) {
        const QPointF centre(200, 150);
        QWheelEvent wheel(centre, view().viewport()->mapToGlobal(centre), QPoint(), QPoint(0, angle), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view().viewport(), &wheel);
    };
    const double fit = view().viewportTransform()->scale;
    m_preferences.setScrollWheelAction(AppPreferences::ScrollWheelAction::zoom);
    notch(120);
    EXPECT_GT(view().viewportTransform()->scale, fit);
    EXPECT_EQ(store().selection().activeID, id(QStringLiteral("a.png")));

    m_preferences.setScrollWheelAction(AppPreferences::ScrollWheelAction::navigate);
    canvasState(store()).zoomToFit();
    notch(-120);
    EXPECT_EQ(store().selection().activeID, id(QStringLiteral("b.png")));
    EXPECT_EQ(eventsOf(QStringLiteral("navigate")).last().properties.value(QStringLiteral("source")), "wheel");
}

TEST_F(ImageCanvasTest, TheEdgePagerShowsOnlyInAViewerOfTwoOrMoreImages)
{
    openViewer(3);
    EXPECT_FALSE(pagerShows(Edge::leading)) << "the first image has no previous one";
    EXPECT_TRUE(pagerShows(Edge::trailing));
    QTest::mouseClick(m_canvas->pager()->button(Edge::trailing), Qt::LeftButton);
    EXPECT_EQ(store().selection().activeID, id(QStringLiteral("b.png")));
    EXPECT_EQ(eventsOf(QStringLiteral("navigate")).last().properties.value(QStringLiteral("source")), "edge_button");
    EXPECT_TRUE(pagerShows(Edge::leading));

    store().setMode(Mode::grid);
    EXPECT_FALSE(pagerShows(Edge::leading));
    EXPECT_FALSE(pagerShows(Edge::trailing));
    store().setMode(Mode::viewer);
    EXPECT_TRUE(pagerShows(Edge::trailing));
    store().setWriting(true);
    EXPECT_FALSE(pagerShows(Edge::trailing)) << "a busy window";
    store().setWriting(false);

    ASSERT_TRUE(openAndShow({url(QStringLiteral("a.png"))}));
    EXPECT_FALSE(pagerShows(Edge::leading));
    EXPECT_FALSE(pagerShows(Edge::trailing));
}

TEST_F(ImageCanvasTest, TheCanvasDrivesTheZoomStateWhileItLives)
{
    openViewer(2);
    CanvasState &controls = canvasState(store());
    EXPECT_EQ(&canvasState(store()), &controls) << "one zoom state per store";
    EXPECT_TRUE(controls.isAvailable());
    EXPECT_EQ(controls.canvas(), &view());
    controls.zoomIn();
    EXPECT_EQ(view().sizingMode(), CanvasSizingMode::custom);

    m_canvas.reset();
    EXPECT_FALSE(controls.isAvailable());
}

TEST_F(ImageCanvasTest, AnEmptyWindowOffersNoZoomUntilItShowsAnImage)
{
    writeImage(QStringLiteral("a.png"), {.width = 80, .height = 40});
    makeStore();
    m_canvas = std::make_unique<ImageCanvas>(store(), m_clock);
    m_canvas->resize(400, 300);
    m_canvas->show();
    const CanvasState &controls = canvasState(store());
    EXPECT_FALSE(controls.isAvailable());
    EXPECT_FALSE(controls.canZoomIn());
    EXPECT_FALSE(controls.canZoomOut());

    ASSERT_TRUE(openAndShow({url(QStringLiteral("a.png"))}));
    ASSERT_TRUE(showsFile(QStringLiteral("a.png")));
    EXPECT_TRUE(controls.isAvailable());
    EXPECT_TRUE(controls.canZoomIn());
}

TEST_F(ImageCanvasTest, TheBackgroundFollowsThePreference)
{
    openViewer(1);
    struct Row
    {
        AppPreferences::CanvasBackground preference;
        QColor color;
    };
    const Row rows[] = {
        {AppPreferences::CanvasBackground::dark, QColor::fromRgbF(0.12, 0.12, 0.12)},
        {AppPreferences::CanvasBackground::light, Qt::white},
        {AppPreferences::CanvasBackground::system, m_canvas->palette().color(QPalette::Base)},
    };
    for (const Row &row : rows) {
        m_preferences.setCanvasBackground(row.preference);
        EXPECT_EQ(view().documentView()->backgroundColor(), row.color) << row.preference.rawValue().toStdString();
        const QImage shown = view().viewport()->grab().toImage();
        EXPECT_EQ(shown.pixel(2, 2), row.color.rgb()) << row.preference.rawValue().toStdString();
    }
}

// A large picture is prepared for the screen on a worker thread; the view
// keeps what it showed until then, and only the newest picture is shown.
TEST(ImageDocumentView, LargePicturesArePreparedAwayFromTheMainThread)
{
    ImageDocumentView view;
    view.resize(200, 100);
    view.setBackgroundColor(Qt::black);
    view.setImageRect(QRectF(0, 0, 200, 100));
    QImage small(20, 10, QImage::Format_RGB32);
    small.fill(Qt::red);
    view.setPicture(small);
    EXPECT_FALSE(view.isPreparingPicture()) << "a small picture is prepared at once";

    QSignalSpy ready(&view, &ImageDocumentView::pictureReady);
    QImage green(2000, 1000, QImage::Format_RGBA8888);
    green.fill(Qt::green);
    QImage blue(2000, 1000, QImage::Format_RGBA8888);
    blue.fill(Qt::blue);
    view.setPicture(green);
    EXPECT_TRUE(view.isPreparingPicture());
    view.setImageRect(QRectF(50, 25, 100, 50)); // the new picture's place
    EXPECT_EQ(view.grab().toImage().pixelColor(5, 5), QColor(Qt::red)) << "the earlier picture stays where it was";
    view.setPicture(blue);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isPreparingPicture(); }, 20000));
    QTest::qWait(50);
    EXPECT_EQ(ready.size(), 1) << "the superseded picture never shows";
    const QImage shown = view.grab().toImage();
    EXPECT_EQ(shown.pixelColor(100, 50), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(5, 5), QColor(Qt::black));
}

} // namespace
