// The single-image viewer over a real store of generated images.

#include "workspace/ToolStandIn.h"
#include "workspace/WorkspaceStoreFixture.h"

#include "model/edit/ImageEditSession.h"
#include "viewer/CanvasState.h"
#include "viewer/views/CanvasPager.h"
#include "viewer/views/ImageCanvas.h"
#include "viewer/views/ImageDocumentView.h"
#include "viewer/views/ImageScrollView.h"
#include "viewer/views/TranslationOverlayView.h"
#include "viewer/views/LiveTextController.h"
#include "viewer/views/PagerButton.h"
#include "workspace/CutoutState.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

namespace {

using Edge = EdgePagerState::Edge;
using Mode = WorkspaceStore::Mode;

// Tests build the canvas with openViewer, or by hand where the state before the first image
// matters. They then send input to the scroll view inside it and read the outcome from the store,
// the pager, the zoom state or the recorded events. The window is really shown and active, so Qt
// routes keys, shortcuts and visibility as it does for a user.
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
            // Index 2, for example, gives c.png of 120 × 40. The widths differ so that a view
            // still laid out for the previous image cannot pass the size comparison in showsFile.
            const QString name = QString(QChar(u'a' + index)) + QStringLiteral(".png");
            writeImage(name, {.width = 80 + 20 * index, .height = 40});
            urls.append(url(name));
        }
        makeStore();
        m_canvas = std::make_unique<ImageCanvas>(store(), m_clock);
        m_canvas->resize(400, 300);
        m_canvas->show();
        m_canvas->activateWindow();
        // Qt triggers window shortcuts only in the active window. Without this wait, the commands
        // made by addWindowCommand could miss their keys.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_canvas.get()));
        m_canvas->setFocus();
        ASSERT_TRUE(openAndShow(urls));
        // Once this holds, the transform, the current asset and the session are all present, so
        // tests dereference them without checking again.
        ASSERT_TRUE(showsFile(QStringLiteral("a.png")));
    }

    // Needs a live m_canvas. The reference dangles once the canvas is reset.
    ImageScrollView &view() const { return *m_canvas->scrollView(); }
    QString id(const QString &name) const { return ImageAsset::identifier(url(name)); }

    // The canvas shows `name` at its own size (the final picture).
    bool showsFile(const QString &name)
    {
        // Polls because loading and drawing finish after the selection has changed. The name alone
        // could match while an older or smaller picture is still displayed, so the laid-out size,
        // the preview's URL and the end of picture preparation must agree too. The optionals are
        // tested before they are dereferenced. After a rotation this can't succeed: the view has
        // 40 × 80 while the asset keeps 80 × 40.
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
        // The key goes to the inner scroll view, not to the canvas around it. Qt offers a press to
        // shortcuts as well, so a key the view does not claim can still trigger an action of the
        // window.
        QTest::keyClick(&view(), key, modifiers);
    }

    // isVisible() also depends on the parents, so this is meaningful only while the canvas itself
    // is shown.
    bool pagerShows(Edge edge) const { return m_canvas->pager()->button(edge)->isVisible(); }

    // A command of the viewer's window on `key`, counting into `triggered`
    // the keys that reach the window instead of the canvas.
    void addWindowCommand(QKeySequence::StandardKey key, int &triggered)
    {
        // The canvas owns the action, but the handler keeps a reference to the counter. Pass a
        // variable that outlives the last key press of the test.
        auto *command = new QAction(m_canvas.get());
        command->setShortcut(key);
        QObject::connect(command, &QAction::triggered, [&triggered] { ++triggered; });
        // An action's shortcut works only after the action has been added to a widget.
        m_canvas->addAction(command);
    }

    // As a member of the derived fixture it is destroyed before the base fixture's members, among
    // them the clock it was constructed with.
    std::unique_ptr<ImageCanvas> m_canvas;
};

TEST_F(ImageCanvasTest, KeysPageThroughAThreeImageViewer)
{
    openViewer(3);
    EXPECT_EQ(view().accessibleDescription(), "1 of 3");

    // The selection moves during the key press and is checked at once, while the picture follows
    // later and has to be waited for.
    press(Qt::Key_Right);
    EXPECT_EQ(store().selection().activeID, id(QStringLiteral("b.png")));
    EXPECT_TRUE(showsFile(QStringLiteral("b.png")));
    EXPECT_EQ(view().viewportTransform()->imageSize, QSizeF(100, 40));
    EXPECT_EQ(view().accessibleDescription(), "2 of 3");

    // The anchor is b.png, the image reached by the plain Right, so the extended selection is b
    // and c and leaves a.png out.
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
    // first() on an empty list is invalid, so this has to stop the test before the next line reads
    // the event.
    ASSERT_FALSE(eventsOf(QStringLiteral("navigate")).isEmpty());
    EXPECT_EQ(eventsOf(QStringLiteral("navigate")).first().properties.value(QStringLiteral("source")), "keyboard");
}

TEST_F(ImageCanvasTest, AnEditShowsTheImageAtTheSizeItsRecipeGives)
{
    openViewer(1);
    store().currentEditSession()->applyGeometry(GeometryCommand::rotateLeft);
    // The rotation swaps 80 × 40 into 40 × 80. Both sides are awaited because the view's layout
    // and the store's rendered preview need not change at the same moment.
    EXPECT_TRUE(waitUntil([&] {
        return view().viewportTransform()->imageSize == QSizeF(40, 80)
            && store().session()->preview.image.size() == QSize(40, 80);
    }));
    // Guards the dereference below. The recipe on display must equal the one the store holds for
    // this asset.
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
        // The middle of the 400 × 300 viewer. Qt counts 120 angle units for one wheel notch, and
        // the pixel delta stays empty as with a plain mouse wheel.
        const QPointF centre(200, 150);
        QWheelEvent wheel(centre, view().viewport()->mapToGlobal(centre), QPoint(), QPoint(0, angle), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view().viewport(), &wheel);
    };
    // Taken before any notch, as the baseline that zooming in has to exceed.
    const double fit = view().viewportTransform()->scale;
    m_preferences.setScrollWheelAction(AppPreferences::ScrollWheelAction::zoom);
    notch(120);
    EXPECT_GT(view().viewportTransform()->scale, fit);
    EXPECT_EQ(store().selection().activeID, id(QStringLiteral("a.png")));

    m_preferences.setScrollWheelAction(AppPreferences::ScrollWheelAction::navigate);
    // The first notch left the image zoomed, and a wheel over an image larger than the view
    // scrolls instead of paging. Going back to fit makes the next notch a page turn.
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
    // Clicking the real button also covers its connection to the store, and the event's source
    // tells it apart from keys and the wheel.
    QTest::mouseClick(m_canvas->pager()->button(Edge::trailing), Qt::LeftButton);
    EXPECT_EQ(store().selection().activeID, id(QStringLiteral("b.png")));
    EXPECT_EQ(eventsOf(QStringLiteral("navigate")).last().properties.value(QStringLiteral("source")), "edge_button");
    EXPECT_TRUE(pagerShows(Edge::leading));

    // The active image is now b.png, which has a neighbour on both sides, so only the mode can be
    // what hides the buttons.
    store().setMode(Mode::grid);
    EXPECT_FALSE(pagerShows(Edge::leading));
    EXPECT_FALSE(pagerShows(Edge::trailing));
    store().setMode(Mode::viewer);
    EXPECT_TRUE(pagerShows(Edge::trailing));
    store().setWriting(true);
    EXPECT_FALSE(pagerShows(Edge::trailing)) << "a busy window";
    store().setWriting(false);

    // A lone image is both first and last, so neither edge has anywhere to go.
    ASSERT_TRUE(openAndShow({url(QStringLiteral("a.png"))}));
    EXPECT_FALSE(pagerShows(Edge::leading));
    EXPECT_FALSE(pagerShows(Edge::trailing));
}

TEST_F(ImageCanvasTest, TheCanvasDrivesTheZoomStateWhileItLives)
{
    openViewer(2);
    // The reference stays usable after the canvas is gone, because the state belongs to the store
    // and not to the view it controls.
    CanvasState &controls = canvasState(store());
    EXPECT_EQ(&canvasState(store()), &controls) << "one zoom state per store";
    EXPECT_TRUE(controls.isAvailable());
    EXPECT_EQ(controls.canvas(), &view());
    controls.zoomIn();
    EXPECT_EQ(view().sizingMode(), CanvasSizingMode::custom);

    // Destroys the canvas while the store lives on. The zoom state has to notice this, since its
    // canvas() pointer would otherwise refer to a deleted view. view() must not be called from
    // here on.
    m_canvas.reset();
    EXPECT_FALSE(controls.isAvailable());
}

TEST_F(ImageCanvasTest, AnEmptyWindowOffersNoZoomUntilItShowsAnImage)
{
    writeImage(QStringLiteral("a.png"), {.width = 80, .height = 40});
    makeStore();
    // Built by hand because openViewer would open images straight away, and this test needs a
    // shown canvas that has none yet.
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
    // The system row reads the canvas's own palette, so the expectation follows whatever theme the
    // test runs under.
    const Row rows[] = {
        {AppPreferences::CanvasBackground::dark, QColor::fromRgbF(0.12, 0.12, 0.12)},
        {AppPreferences::CanvasBackground::light, Qt::white},
        {AppPreferences::CanvasBackground::system, m_canvas->palette().color(QPalette::Base)},
    };
    for (const Row &row : rows) {
        m_preferences.setCanvasBackground(row.preference);
        EXPECT_EQ(view().documentView()->backgroundColor(), row.color) << row.preference.rawValue().toStdString();
        // Pixel (2, 2) lies outside the picture: a 2:1 image in a 400 × 300 view is at most 200
        // high, which leaves at least 50 rows of background above it. The grab has 8-bit channels,
        // hence the comparison through rgb().
        const QImage shown = view().viewport()->grab().toImage();
        EXPECT_EQ(shown.pixel(2, 2), row.color.rgb()) << row.preference.rawValue().toStdString();
    }
}

// What of a window Escape may leave.
struct Open
{
    // The rows of the Escape test fill these fields by position. Reordering them would silently
    // change what each row means, because all five are bool.
    bool enhancement = false;
    bool cutout = false;
    bool erase = false;
    bool translation = false;
    bool removingBackground = false;
    friend bool operator==(const Open &, const Open &) = default;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Open. Without it a failed comparison would print raw bytes.
void PrintTo(const Open &open, std::ostream *out)
{
    *out << "{enhancement " << open.enhancement << ", cutout " << open.cutout << ", erase " << open.erase
         << ", translation " << open.translation << ", removing background " << open.removingBackground << "}";
}

// Escape leaves one thing at a time: the first of the enhance, cutout and
// erase tools that is open, then the in-image translation, then a background
// removal being prepared, and only then the mode.
TEST_F(ImageCanvasTest, EscapeLeavesTheFirstOpenToolBeforeTheMode)
{
    openViewer(2);
    // A request without a result stands for a translation still in progress. The next test covers
    // the other case, a result already on display.
    ImageTranslationState translating;
    translating.request = [&] {
        ImageTextRequest request;
        request.id = QUuid::createUuid();
        request.assetID = id(QStringLiteral("a.png"));
        return request;
    }();
    const struct
    {
        const char *name;
        Open before;
        Open after;
    } rows[] = {
        {"enhance first", {true, true, true, true, true}, {false, true, true, true, true}},
        {"cutout before erase", {false, true, true, true, false}, {false, false, true, true, false}},
        {"erase before translation", {false, false, true, true, true}, {false, false, false, true, true}},
        {"translation before background removal", {false, false, false, true, true}, {false, false, false, false, true}},
        {"background removal before the mode", {false, false, false, false, true}, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a clean state, since Escape closes just one thing: the first row
        // alone leaves four of its five open. Background removal is missing here because it is set
        // for every row further down, to true or false.
        store().closeEnhance();
        store().closeCutout();
        store().closeErase();
        store().clearTranslation();
        store().selectAll();
        store().setMode(Mode::compare);
        ASSERT_EQ(store().mode(), Mode::compare);
        if (row.before.enhancement)
            store().setEnhancement(standIn<EnhanceState>());
        if (row.before.cutout)
            store().setCutout(std::make_shared<CutoutState>(QStringLiteral("a"), *store().currentEditSession(),
                                                            PixelSize{10, 10}));
        if (row.before.erase)
            store().setErase(std::make_shared<EraseState>(PixelSize{8, 8}, std::nullopt));
        if (row.before.translation)
            store().setImageTranslation(translating);
        store().setRemovingBackground(row.before.removingBackground);

        press(Qt::Key_Escape);
        // Reads all five states after a single Escape, so a key press that closed two things, or
        // the wrong one, fails the comparison.
        const Open after{bool(store().enhancement()), bool(store().cutout()), bool(store().erase()),
                         store().imageTranslation().isActive(), store().isRemovingBackground()};
        EXPECT_EQ(after, row.after);
        EXPECT_EQ(store().mode(), Mode::compare) << "a tool was left, not the mode";
    }
}

TEST_F(ImageCanvasTest, EscapeClearsAShownTranslationThenLeavesCompareForTheViewer)
{
    openViewer(2);
    store().selectAll();
    store().setMode(Mode::compare);
    ASSERT_EQ(store().mode(), Mode::compare);
    ImageTranslationState shown;
    TextBlock hello;
    hello.text = QStringLiteral("Hello");
    hello.translation = QStringLiteral("Hola");
    shown.result = ImageTranslationState::Result{id(QStringLiteral("a.png")), 0, {hello}};
    store().setImageTranslation(shown);

    // Two presses, two steps: the first clears the translation and keeps compare, and the second
    // finds nothing open and returns to the viewer.
    press(Qt::Key_Escape);
    EXPECT_FALSE(store().imageTranslation().isActive());
    EXPECT_EQ(store().mode(), Mode::compare);
    press(Qt::Key_Escape);
    EXPECT_EQ(store().mode(), Mode::viewer);
}

// The canvas draws a translation over its own image only, and not under the
// crop tool.
TEST_F(ImageCanvasTest, ATranslationIsDrawnOverItsImageOnly)
{
    openViewer(2);
    const TranslationOverlayView *overlay = m_canvas->scrollView()->translationOverlay();
    EXPECT_FALSE(overlay->isVisible());
    TextBlock hello;
    hello.text = QStringLiteral("Hello");
    hello.translation = QStringLiteral("Hola");
    ImageTranslationState shown;
    shown.result = ImageTranslationState::Result{store().currentAsset()->id, 0, {hello}};
    store().setImageTranslation(shown);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->blocks(), std::vector<TextBlock>{hello});
    EXPECT_GT(overlay->imageRect().width(), 0);

    // The crop tool hides the overlay without discarding the translation, so ending the crop
    // brings it back with no new call to setImageTranslation.
    store().toggleCrop();
    EXPECT_FALSE(overlay->isVisible());
    store().endCrop();
    EXPECT_TRUE(overlay->isVisible());

    // The block stays the same and only the asset's identifier changes, so the mismatch alone must
    // hide the overlay.
    shown.result->assetID = QStringLiteral("another image");
    store().setImageTranslation(shown);
    EXPECT_FALSE(overlay->isVisible());
}

// Ctrl+C copies the image through the installed hook while a loaded image
// can be copied; otherwise the key is left to the window.
TEST_F(ImageCanvasTest, CopyReachesTheHookOnlyWhileTheImageCanBeCopied)
{
    openViewer(3);
    int windowCopies = 0;
    addWindowCommand(QKeySequence::Copy, windowCopies);

    int copies = 0;
    // With no hook installed the canvas must not claim Ctrl+C, or the window's own command would
    // never run.
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(windowCopies, 1) << "no copy operation installed";

    m_canvas->copyImage = [&] { ++copies; };
    // Each row puts the store into one state and undoes it afterwards, so that states do not add
    // up from row to row.
    const struct
    {
        const char *name;
        std::function<void(WorkspaceStore &)> set;
        std::function<void(WorkspaceStore &)> reset;
        bool copies;
    } rows[] = {
        {"a loaded image", [](WorkspaceStore &) {}, [](WorkspaceStore &) {}, true},
        {"markup open", [](WorkspaceStore &s) { s.setMarkup(standIn<MarkupState>()); },
         [](WorkspaceStore &s) { s.setMarkup(nullptr); }, false},
        {"writing", [](WorkspaceStore &s) { s.setWriting(true); }, [](WorkspaceStore &s) { s.setWriting(false); },
         false},
        {"an erase tool open",
         [](WorkspaceStore &s) { s.setErase(std::make_shared<EraseState>(PixelSize{8, 8}, std::nullopt)); },
         [](WorkspaceStore &s) { s.closeErase(); }, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        copies = 0;
        windowCopies = 0;
        row.set(store());
        press(Qt::Key_C, Qt::ControlModifier);
        // Exactly one of the two counters moves for each press: either the hook ran or the window
        // received the key.
        EXPECT_EQ(copies, row.copies ? 1 : 0);
        EXPECT_EQ(windowCopies, row.copies ? 0 : 1);
        row.reset(store());
    }

    // The last image: not a neighbour of the first, so nothing decoded it
    // ahead.
    copies = 0;
    // The gate has to be held before the selection moves. Otherwise c.png could finish loading
    // before the key press, and the test would no longer see the state in between.
    m_gate.hold();
    store().moveSelection(2, false, QStringLiteral("keyboard"));
    ASSERT_FALSE(store().isCurrentImageLoaded());
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(copies, 0) << "the next image is not shown yet";
    m_gate.release();
}

TEST_F(ImageCanvasTest, CtrlASelectsEveryImageUnlessTheStoreIsBusy)
{
    openViewer(3);
    int windowSelects = 0;
    addWindowCommand(QKeySequence::SelectAll, windowSelects);
    // A copy of the selection, taken before the keys, so that later changes in the store do not
    // alter the expectation.
    const QSet<QString> first = store().selection().selectedIDs;
    ASSERT_EQ(first.size(), 1);

    store().setWriting(true);
    press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(store().selection().selectedIDs, first) << "busy";
    store().setWriting(false);

    press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(store().selection().selectedIDs.size(), 3);
    // The counter is not reset between the two presses, so this covers the busy one as well: the
    // canvas takes Ctrl+A even when it selects nothing.
    EXPECT_EQ(windowSelects, 0) << "the canvas takes the key";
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

    // Created after the small picture was set, so that only signals of the two large ones are
    // counted.
    QSignalSpy ready(&view, &ImageDocumentView::pictureReady);
    QImage green(2000, 1000, QImage::Format_RGBA8888);
    green.fill(Qt::green);
    QImage blue(2000, 1000, QImage::Format_RGBA8888);
    blue.fill(Qt::blue);
    view.setPicture(green);
    EXPECT_TRUE(view.isPreparingPicture());
    view.setImageRect(QRectF(50, 25, 100, 50)); // the new picture's place
    // Point (5, 5) lies inside the old place, the full 200 × 100, but outside the new one, which
    // starts at (50, 25). Red there proves that the old picture and its old place are kept
    // together until the new picture is ready.
    EXPECT_EQ(view.grab().toImage().pixelColor(5, 5), QColor(Qt::red)) << "the earlier picture stays where it was";
    view.setPicture(blue);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isPreparingPicture(); }, 20000));
    // Leaves time for a late signal from the green picture, which would raise the count to two.
    QTest::qWait(50);
    EXPECT_EQ(ready.size(), 1) << "the superseded picture never shows";
    const QImage shown = view.grab().toImage();
    // The centre of the new place is blue, and (5, 5), now outside it, has gone from red to the
    // background colour.
    EXPECT_EQ(shown.pixelColor(100, 50), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(5, 5), QColor(Qt::black));
}

} // namespace

TEST_F(ImageCanvasTest, ARightClickShowsTheWindowsImageMenuAndLiveTextGetsItsItems)
{
    openViewer(1);
    // A QPointer turns null if the menu is deleted, so the checks below cannot touch a freed menu.
    QPointer<QMenu> shown;
    m_canvas->contextMenu = [&shown](QWidget *parent) {
        shown = new QMenu(parent);
        shown->addAction(QStringLiteral("Rotate Left"));
        return shown.data();
    };
    m_canvas->appendContextMenu = [](QMenu &menu) { menu.addAction(QStringLiteral("Move to Trash")); };

    QWidget *picture = view().viewport();
    const QPoint centre = picture->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, centre, picture->mapToGlobal(centre));
    QApplication::sendEvent(picture, &event);
    // sendEvent has returned while the menu is still open, which shows that the canvas pops it up
    // without blocking.
    EXPECT_TRUE(event.isAccepted());
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->isVisible());
    shown->hide();

    QMenu liveText;
    // An empty function would throw when called, so the test stops here if the canvas did not
    // connect it.
    ASSERT_TRUE(view().liveText().appendMenu);
    view().liveText().appendMenu(liveText);
    // Live Text gets only what appendContextMenu adds. Rotate Left comes from contextMenu and must
    // not appear here.
    ASSERT_EQ(liveText.actions().size(), 1);
    EXPECT_EQ(liveText.actions().first()->text(), "Move to Trash");
}
