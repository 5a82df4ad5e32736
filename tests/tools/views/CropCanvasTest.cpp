// The crop overlay on a real image canvas: regions dragged out on the
// picture, presses and keys routed between the canvas and the overlay.

#include "tools/views/CropOverlay.h"
#include "viewer/CanvasHost.h"
#include "viewer/views/ImageScrollView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// What the canvas asks of the window, recorded.
class CropHost final : public CanvasHost
{
public:
    // A press may start a region only while this answers true; SomePressesStartNoRegion turns
    // `selectable` off to see a press refused.
    bool canSelectCrop() const override { return selectable; }
    void selectCrop(const CropState &region) override { selected.push_back(region); }
    void exitRequested() override { ++exits; }
    void navigate(int, bool) override { ++navigations; }

    bool selectable = true;
    std::vector<CropState> selected;
    int exits = 0;
    int navigations = 0;
};

// Makes the small decoded image the canvas draws. The full 4000 × 3000 size comes from the asset
// in showImage(), so the two sizes differ by a factor of ten.
OpenedImage picture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    return OpenedImage{QUrl(), image, 1, std::nullopt};
}

// A 4000 × 3000 image shown at 400 × 300 (one point spans ten pixels),
// centred in a visible area of `viewSize`, with a crop overlay laid over it.
class CropCanvasTest : public ::testing::Test
{
protected:
    // May be called again within one test to lay the same canvas out afresh, as
    // SomePressesStartNoRegion does. A failed ASSERT here leaves this helper but not the calling
    // test.
    void showImage(QSize viewSize = {400, 300})
    {
        canvas.setHost(host);
        canvas.setCropOverlay(&overlay);
        overlay.onChange = [this](const CropState &state) { changes.push_back(state); };
        overlay.onCancel = [this] { ++cancels; };
        canvas.resize(viewSize);
        canvas.show();
        canvas.activateWindow();
        // Focus and key routing depend on an active window, so nothing is sent before this holds.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&canvas));
        ImageAsset asset;
        asset.id = QStringLiteral("photo");
        asset.url = QUrl::fromLocalFile(QStringLiteral("/pictures/photo.jpg"));
        asset.pixelSize = QSizeF(4000, 3000);
        canvas.configure(picture({400, 300}), asset, std::nullopt);
        // 400 points over 4000 pixels give 0.1, and a 600 × 300 view gives the same, since its
        // height of 300 over 3000 is the tighter limit. Every pixel value expected below rests on
        // this scale.
        ASSERT_DOUBLE_EQ(canvas.viewportTransform()->scale, 0.1);
    }

    // Puts a crop up from outside, in full-image pixels. The mode is set before the state, so the
    // crop appears in its final mode.
    void showCrop(PixelRect rect, bool editing)
    {
        CropState state;
        state.imageSize = {4000, 3000};
        state.rect = rect;
        overlay.setEditing(editing);
        overlay.setState(state);
    }

    // Delivers straight to the viewport, even where the overlay lies on top. Qt's own choice of
    // widget is bypassed, so it is the canvas that has to pass a press on to the overlay.
    void mouse(QEvent::Type type, QPointF point, Qt::KeyboardModifiers modifiers = {})
    {
        // A release reports no buttons held, because Qt's buttons() leaves out the one just let
        // go.
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QWidget *viewport = canvas.viewport();
        QMouseEvent event(type, point, viewport->mapToGlobal(point), Qt::LeftButton, buttons, modifiers);
        QApplication::sendEvent(viewport, &event);
    }
    void drag(QPointF from, QPointF to)
    {
        mouse(QEvent::MouseButtonPress, from);
        mouse(QEvent::MouseMove, to);
        mouse(QEvent::MouseButtonRelease, to);
    }
    // Follows the focus as a real key would, so one call can reach the overlay while a crop is up
    // and the canvas after it closes. The canvas is the fallback when nothing has focus.
    void key(int code, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &canvas, Qt::Key(code),
                        modifiers);
    }
    // The negative rectangle stands for no crop. It equals no expected value, so a missing crop
    // fails the comparison instead of dereferencing an empty optional.
    PixelRect shown() const { return overlay.state() ? overlay.state()->rect : PixelRect{-1, -1, -1, -1}; }

    ImageScrollView canvas;
    // Declared after the canvas so that it is destroyed first. A Qt parent deletes the children it
    // still has, which must not happen to a member.
    CropOverlay overlay;
    std::shared_ptr<CropHost> host = std::make_shared<CropHost>();
    std::vector<CropState> changes;
    int cancels = 0;
};

TEST_F(CropCanvasTest, ADragOnThePictureShowsTheRegionLiveAndHandsItOverOnRelease)
{
    showImage();
    mouse(QEvent::MouseButtonPress, {100, 50});
    ASSERT_TRUE(canvas.selectionStart());
    mouse(QEvent::MouseMove, {200, 150});
    // At ten pixels a point, (100, 50) is pixel (1000, 500) and (200, 150) is (2000, 1500), hence
    // 1000 × 1000.
    EXPECT_EQ(shown(), (PixelRect{1000, 500, 1000, 1000}));
    EXPECT_FALSE(overlay.isEditing());
    EXPECT_TRUE(host->selected.empty()) << "nothing is handed over before the release";

    // The release lies 50 points right of the last move, and its own position counts: (250 − 100)
    // × 10 makes the width 1500, not 1000.
    mouse(QEvent::MouseButtonRelease, {250, 150});
    EXPECT_FALSE(canvas.selectionStart());
    ASSERT_EQ(host->selected.size(), 1u);
    EXPECT_EQ(host->selected[0].rect, (PixelRect{1000, 500, 1500, 1000}));
    EXPECT_EQ(QApplication::focusWidget(), &overlay) << "the region's keys apply at once";

    // The region's keys, then the canvas's: Escape drops the region, and
    // only a second Escape leaves.
    key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(shown().x, 1010);
    key(Qt::Key_Escape);
    EXPECT_FALSE(overlay.state());
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(host->exits, 0);
    key(Qt::Key_Escape);
    EXPECT_EQ(host->exits, 1);
}

TEST_F(CropCanvasTest, SomePressesStartNoRegion)
{
    // In the 600-point view the 400-point picture is centred from x = 100 to 500, so a press at x
    // = 50 falls in the left margin.
    const struct
    {
        const char *name;
        QSize viewSize;
        QPointF from;
        bool selectable;
        bool spaceHeld;
    } cases[] = {
        {"outside the picture", {600, 300}, {50, 100}, true, false},
        {"where no region may be made", {400, 300}, {100, 100}, false, false},
        {"with Space held", {400, 300}, {100, 100}, true, true},
    };
    for (const auto &refused : cases) {
        SCOPED_TRACE(refused.name);
        showImage(refused.viewSize);
        host->selectable = refused.selectable;
        // The host outlives each round, so regions recorded by one case must not reach the next.
        host->selected.clear();
        if (refused.spaceHeld)
            QTest::keyPress(&canvas, Qt::Key_Space);
        // Were the press accepted, these 80 × 60 points would make an 800 × 600 region, so an
        // empty result means a refusal and not a drag too small to count.
        drag(refused.from, refused.from + QPointF(80, 60));
        if (refused.spaceHeld)
            QTest::keyRelease(&canvas, Qt::Key_Space);
        EXPECT_FALSE(overlay.state());
        EXPECT_TRUE(host->selected.empty());
    }
}

TEST_F(CropCanvasTest, EscapeDuringTheDragEndsItAndADoubleClickStillZooms)
{
    showImage();
    canvas.setFocus();
    mouse(QEvent::MouseButtonPress, {100, 50});
    mouse(QEvent::MouseMove, {200, 150});
    ASSERT_TRUE(overlay.state());
    // Sent to the canvas while the button is still down, so the canvas has to end both its own
    // drag and the overlay's crop.
    QTest::keyClick(&canvas, Qt::Key_Escape);
    EXPECT_FALSE(overlay.state());
    EXPECT_FALSE(canvas.selectionStart());
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(host->exits, 0);
    // The rest of the cancelled gesture still arrives and must neither bring the region back nor
    // hand one over.
    mouse(QEvent::MouseMove, {250, 200});
    mouse(QEvent::MouseButtonRelease, {250, 200});
    EXPECT_FALSE(overlay.state());
    EXPECT_TRUE(host->selected.empty());

    // A press and release on one spot make no region, which leaves the double click free to zoom.
    mouse(QEvent::MouseButtonPress, {100, 50});
    mouse(QEvent::MouseButtonRelease, {100, 50});
    mouse(QEvent::MouseButtonDblClick, {100, 50});
    mouse(QEvent::MouseButtonRelease, {100, 50});
    EXPECT_GT(canvas.viewportTransform()->scale, 0.1);
    EXPECT_FALSE(overlay.state());
}

TEST_F(CropCanvasTest, WhileEditingTheCropTakesEveryPressAndAPressOutsideStartsANewRegion)
{
    showImage();
    showCrop({0, 0, 4000, 3000}, true);
    // 8 points off the bottom-right handle, moved 10 points left.
    mouse(QEvent::MouseButtonPress, {392, 292});
    mouse(QEvent::MouseMove, {382, 292});
    mouse(QEvent::MouseButtonRelease, {382, 292});
    // Only the distance moved counts: 10 points take 100 pixels off 4000. Snapping the corner to
    // the pointer would give 3820 × 2920 instead.
    EXPECT_EQ(shown(), (PixelRect{0, 0, 3900, 3000}));
    EXPECT_TRUE(host->selected.empty()) << "editing the crop is no new region";

    // Shows as (100, 100)–(200, 200), so the press at (50, 50) is well outside and out of reach of
    // the handles.
    showCrop({1000, 1000, 1000, 1000}, true);
    mouse(QEvent::MouseButtonPress, {50, 50});
    EXPECT_EQ(cancels, 1) << "a press outside the crop closes the tool";
    mouse(QEvent::MouseMove, {80, 70});
    // The same press that closed the tool anchors the new region: (50, 50) becomes pixel (500,
    // 500), and 30 × 20 points become 300 × 200 pixels.
    EXPECT_EQ(shown(), (PixelRect{500, 500, 300, 200}));
    EXPECT_FALSE(overlay.isEditing());
    mouse(QEvent::MouseButtonRelease, {80, 70});
    ASSERT_EQ(host->selected.size(), 1u);
}

TEST_F(CropCanvasTest, ARegionTakesOnlyPressesOnItsHandles)
{
    showImage();
    showCrop({1000, 1000, 1000, 1000}, false);
    // A handle resizes the region.
    drag({200, 200}, {220, 210});
    // (200, 200) is the bottom-right corner, so 20 × 10 points add 200 × 100 pixels while the
    // origin stays put.
    EXPECT_EQ(shown(), (PixelRect{1000, 1000, 1200, 1100}));
    ASSERT_FALSE(changes.empty());
    EXPECT_TRUE(host->selected.empty());
    // The canvas offers its keys to the region before paging with them.
    canvas.setFocus();
    QTest::keyClick(&canvas, Qt::Key_Right);
    EXPECT_EQ(shown().x, 1001);
    EXPECT_EQ(host->navigations, 0);
    // Puts the region back where it was before the arrow key shifted it by a pixel.
    showCrop({1000, 1000, 1200, 1100}, false);
    // Inside, away from the handles, the canvas starts a new region.
    mouse(QEvent::MouseButtonPress, {150, 150});
    // The old region goes at the press, before any movement shows whether a new one will follow.
    EXPECT_FALSE(overlay.state());
    EXPECT_EQ(cancels, 1);
    mouse(QEvent::MouseMove, {160, 170});
    mouse(QEvent::MouseButtonRelease, {160, 170});
    EXPECT_EQ(shown(), (PixelRect{1500, 1500, 100, 200}));
}

} // namespace
