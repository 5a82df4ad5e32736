// The workspace view over a real store: what the window shows in each state,
// its title and its drops.

#include "workspace/ToolStandIn.h"
#include "workspace/WorkspaceStoreFixture.h"

#include "chrome/views/DropHighlight.h"
#include "chrome/views/StatusHUD.h"
#include "chrome/views/WorkspaceDisplayStack.h"
#include "chrome/views/WorkspaceView.h"
#include "chrome/views/ZoomHUD.h"
#include "tools/views/CropOverlay.h"
#include "viewer/views/ImageScrollView.h"
#include "platform/UndoManager.h"
#include "chrome/views/WorkspaceWindowBridge.h"
#include "model/edit/ImageEditSession.h"
#include "platform/ReduceMotion.h"
#include "viewer/CanvasState.h"
#include "viewer/views/ImageCanvas.h"
#include "viewer/views/InspectorView.h"

#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QTest>

namespace {

using Page = WorkspaceView::Page;
using Slot = WorkspaceView::Slot;
using Mode = WorkspaceStore::Mode;

// Fixture for the view tests. A test sets up the base fixture's store first, by makeStore() or
// openSized(), and then calls makeView(); it changes the store and reads what the window shows.
// Most checks read the view straight after the change, and waitUntil() is kept for results that
// arrive through the event loop.
class WorkspaceViewTest : public WorkspaceStoreTest
{
protected:
    // The view is built over the store and m_motion, so it has to go before either of them. This
    // body runs ahead of the destruction of the members and of the base fixture.
    ~WorkspaceViewTest() override { m_view.reset(); }

    // Every slot gets a plain widget named after it, so that the tests see
    // when each one shows.
    static WorkspaceView::Slots namedSlots()
    {
        // Makes a factory for one slot. The inner lambda keeps only the pointer to the name, which
        // is enough because string literals are passed. The widget it returns has no parent, so
        // whoever calls the factory takes it over.
        const auto named = [](const char *name) {
            return [name](WorkspaceStore &) {
                auto *widget = new QWidget;
                widget->setObjectName(QString::fromLatin1(name));
                return widget;
            };
        };
        // A variable called slots compiles only while Qt's keyword macros are off, since Qt
        // otherwise defines that word away.
        WorkspaceView::Slots slots;
        slots.home = named("home");
        slots.grid = named("grid");
        slots.compare = named("compare");
        slots.toolbarGuide = named("toolbarGuide");
        slots.conversionBar = named("conversionBar");
        slots.editBars = named("editBars");
        slots.filmstrip = named("filmstrip");
        slots.contentBanner = named("contentBanner");
        return slots;
    }

    // Builds the view at a fixed size and shows it, as a child widget counts as visible only
    // inside a shown window. The new view is built before the assignment deletes an old one, so
    // tests that replace the view reset m_view first, and references into the old view end with
    // it.
    WorkspaceView &makeView(WorkspaceView::Slots slots = namedSlots())
    {
        m_view = std::make_unique<WorkspaceView>(store(), std::move(slots), m_motion);
        m_view->resize(900, 600);
        m_view->show();
        return *m_view;
    }

    // A slot that is not showing gives a null widget, so this needs no knowledge of what the slot
    // holds. It needs a view, so makeView() must have run.
    bool shows(Slot slot) const { return m_view->shownSlot(slot) != nullptr; }

    // Opens made-up images of these names and sizes.
    bool openSized(const QList<std::pair<QString, QSize>> &images)
    {
        // The old view goes before the images under it are replaced. m_view is null from here on,
        // so a caller has to call makeView() again before it checks anything.
        m_view.reset();
        ScriptedImages scripted;
        QStringList names;
        for (const auto &[name, size] : images) {
            scripted.add(name, ScriptedImage{.size = size});
            names.append(name);
        }
        // Kept in a member so that the script outlives this call. It is built afresh each time, so
        // names from an earlier openSized() are not carried over.
        m_scripted = scripted;
        return openScripted(names, m_scripted);
    }

    ReduceMotion m_motion;
    ScriptedImages m_scripted;
    // Null until makeView() and again after openSized(). It is declared after m_motion, which is
    // passed to it, so that it is also destroyed before it.
    std::unique_ptr<WorkspaceView> m_view;
};

// Takes one view through the pages in turn: home, blank while opening, viewer, grid and compare.
// Each step builds on the state that the one before has left.
TEST_F(WorkspaceViewTest, TheContentFollowsTheSessionAndTheMode)
{
    makeStore();
    makeView();
    // No images and no open: the home view.
    EXPECT_EQ(m_view->page(), Page::home);

    // An open under way: only the background.
    writeImage("a.png");
    writeImage("b.png");
    // The held gate keeps the open from finishing, so that the blank page and the opening display
    // can be observed. It has to be released before the wait for the session below, which would
    // otherwise run out.
    m_gate.hold();
    store().open({url("a.png"), url("b.png")}, false, OpenSource::filePanel);
    EXPECT_EQ(m_view->page(), Page::blank);
    // Over it, once the open has run its delay, "Opening…" with Cancel.
    m_clock.advance(WorkspaceStore::loadingIndicatorDelay);
    using Display = WorkspaceDisplayStack::Display;
    // Moving the clock on only makes the delay elapse; the display itself comes up through the
    // event loop, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return m_view->displays()->display(Display::opening) != nullptr; }));
    EXPECT_TRUE(m_view->displays()->display(Display::opening)->isVisible());
    m_gate.release();
    // Both conditions count: the session may be there while the open task is still finishing.
    ASSERT_TRUE(waitUntil([&] { return store().session() && !store().hasOpenTask(); }));
    EXPECT_EQ(m_view->page(), Page::viewer);

    store().setMode(Mode::grid);
    EXPECT_EQ(m_view->page(), Page::grid);

    // Compare shows its panes only with a pair of images.
    store().selectAll();
    store().setMode(Mode::compare);
    // The pair is put together after the mode change, so the page is read only once both selected
    // images are in the comparison.
    ASSERT_TRUE(waitUntil([&] { return store().comparison().size() == 2; }));
    EXPECT_EQ(m_view->page(), Page::compare);
}

TEST_F(WorkspaceViewTest, CompareWithoutAPairAndMissingSlotsShowTheViewer)
{
    ASSERT_TRUE(openSized({{"a.jpg", {300, 200}}, {"b.jpg", {300, 200}}}));
    // Empty slots mean that there is no factory for the compare or the grid page. The mode in the
    // store still changes, but the page stays at the viewer instead of turning to an empty one.
    makeView(WorkspaceView::Slots{});
    store().selectAll();
    store().setMode(Mode::compare);
    EXPECT_EQ(m_view->page(), Page::viewer);
    store().setMode(Mode::grid);
    EXPECT_EQ(m_view->page(), Page::viewer);
    // Without a home view the empty window shows its background.
    m_view.reset();
    // A new store has no images, which is the state that would call for the home view. The view
    // over the old store is reset first.
    makeStore();
    makeView(WorkspaceView::Slots{});
    EXPECT_EQ(m_view->page(), Page::blank);
}

// Changes one condition at a time: the number of images, then the mode, then an open tool. The
// strip is seen to come back in viewer mode before the tool opens, so that its last disappearance
// can only come from the tool.
TEST_F(WorkspaceViewTest, TheFilmstripNeedsTwoImagesOutsideTheGridWithNoToolOpen)
{
    ASSERT_TRUE(openSized({{"a.jpg", {300, 200}}}));
    makeView();
    EXPECT_FALSE(shows(Slot::filmstrip));

    ASSERT_TRUE(openSized({{"a.jpg", {300, 200}}, {"b.jpg", {300, 200}}}));
    makeView();
    EXPECT_TRUE(shows(Slot::filmstrip));
    store().setMode(Mode::grid);
    EXPECT_FALSE(shows(Slot::filmstrip));
    store().setMode(Mode::viewer);
    EXPECT_TRUE(shows(Slot::filmstrip));
    // An erase state put straight into the store counts as an open tool, while the mode stays at
    // viewer.
    store().setErase(std::make_shared<EraseState>(PixelSize{8, 8}, std::nullopt));
    EXPECT_FALSE(shows(Slot::filmstrip));
}

TEST_F(WorkspaceViewTest, TheZoomDisplayShowsOverTheViewerOnly)
{
    makeStore();
    makeView();
    QWidget *zoom = m_view->zoomDisplay();
    // Feedback without an image must not bring the display up. The check is made relative to the
    // view, so it does not depend on the state of the window itself.
    canvasState(store()).showZoomFeedback(1.5);
    EXPECT_FALSE(zoom->isVisibleTo(m_view.get())) << "no images";

    m_view.reset();
    ASSERT_TRUE(openSized({{"a.jpg", {300, 200}}, {"b.jpg", {300, 200}}}));
    makeView();
    // The display belongs to the view, so the pointer has to be fetched again after makeView().
    zoom = m_view->zoomDisplay();
    EXPECT_FALSE(zoom->parentWidget()->isVisibleTo(m_view.get()))
        << "nothing lies over the canvas while the display is not up, so that scrolls stay cheap";
    // A zoom factor of 1.5 is shown as a percentage, 150%. Turning to the grid then takes the
    // display away, although no new feedback was sent.
    canvasState(store()).showZoomFeedback(1.5);
    EXPECT_TRUE(zoom->isVisibleTo(m_view.get()));
    EXPECT_EQ(m_view->zoomDisplay()->text(), "150%");
    store().setMode(Mode::grid);
    EXPECT_FALSE(zoom->isVisibleTo(m_view.get()));
}

TEST_F(WorkspaceViewTest, TheInspectorColumnFollowsTheStoreWithinItsWidths)
{
    ASSERT_TRUE(openSized({{"a.jpg", {300, 200}}}));
    makeView();
    EXPECT_FALSE(m_view->inspectorPane()->isVisibleTo(m_view.get()));
    store().setInspectorPresented(true);
    EXPECT_TRUE(m_view->inspector()->isVisibleTo(m_view.get()));
    // Lets the pending layout run, since the pane has its real width only after that. Visibility
    // needs no such step and is checked at once.
    QCoreApplication::processEvents();
    EXPECT_GE(m_view->inspectorPane()->width(), WorkspaceView::inspectorMinimumWidth);
    EXPECT_LE(m_view->inspectorPane()->width(), WorkspaceView::inspectorMaximumWidth);
    store().setInspectorPresented(false);
    EXPECT_FALSE(m_view->inspectorPane()->isVisibleTo(m_view.get()));
}

TEST_F(WorkspaceViewTest, ImagesBeyondTheLimitsShowThePreviewCaption)
{
    struct Case
    {
        QSize size;
        bool caption;
    };
    // The cases lie on both sides of two limits. 10000 x 10000 is 100,000,000 pixels and passes,
    // while 10001 x 10000 is 100,010,000 and does not. 32769 x 100 is only 3,276,900 pixels but
    // has a side that is too long; 32768 is the longest side that passes.
    for (const Case &c : {Case{{10000, 10000}, false}, Case{{10001, 10000}, true}, Case{{32769, 100}, true},
                          Case{{32768, 100}, false}}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(c.size.width()).arg(c.size.height()).toStdString());
        ASSERT_TRUE(openSized({{"big.jpg", c.size}}));
        makeView();
        EXPECT_EQ(shows(Slot::previewCaption), c.caption);
        EXPECT_FALSE(shows(Slot::contentBanner));
    }
    // The view left over from the last case does not show its caption, yet the label is already
    // there with its text, so it can be found by its object name.
    EXPECT_EQ(m_view->findChild<QLabel *>("previewCaption")->text(), "Preview only (up to 4096 pixels)");
}

TEST_F(WorkspaceViewTest, TheColumnSlotsFollowTheirStates)
{
    makeStore();
    makeView();
    EXPECT_TRUE(shows(Slot::editBars));
    // The bars show even in an empty window, and leave the column as soon as the store says that
    // the title bar holds them.
    store().setEditBarsInTitlebar(true);
    EXPECT_FALSE(shows(Slot::editBars));

    EXPECT_FALSE(shows(Slot::conversionBar));
    // Having a progress value is what counts: the bar shows although both of its numbers are zero.
    store().setConversionProgress(WorkspaceStore::ConversionProgress{0, 0});
    EXPECT_TRUE(shows(Slot::conversionBar));

    m_preferences.setWelcomeProgress(AppPreferences::WelcomeProgress::presented);
    EXPECT_TRUE(shows(Slot::toolbarGuide));
    // The height is read without running the event loop, so the guide must have it from the moment
    // it is shown.
    EXPECT_EQ(m_view->shownSlot(Slot::toolbarGuide)->height(), WorkspaceView::toolbarGuideHeight);
}

TEST_F(WorkspaceViewTest, TheTitleNamesTheImageAndTheWindowFollowsItsEdits)
{
    makeStore();
    makeView();
    WorkspaceWindowBridge &bridge = m_view->bridge();
    // Store changes reach the title only in a later turn of the event loop, so the bridge is
    // refreshed by hand to read the first title at once.
    bridge.refresh();
    // Qt replaces [*] with its mark for a modified window when it draws the title. windowTitle()
    // gives the text back with the placeholder still in it, so every expected title here carries
    // it.
    EXPECT_EQ(m_view->windowTitle(), "Brevlo[*]");
    EXPECT_TRUE(m_view->accessibleDescription().isEmpty());
    EXPECT_FALSE(m_view->isWindowModified());

    QList<QUrl> urls;
    for (int index = 0; index < 12; ++index) {
        // Two digits with a leading zero, 00.png to 11.png, keep the order by name the same as the
        // order by number. The widths run from 20 to 31, so no two images are alike.
        const QString name = QStringLiteral("%1.png").arg(index, 2, 10, QChar(u'0'));
        writeImage(name, TestImageSpec{.width = 20 + index});
        urls.append(url(name));
    }
    ASSERT_TRUE(openAndShow(urls));
    // The names start at zero and the position at one, so 02.png is the third of the twelve.
    page("02.png");
    ASSERT_TRUE(waitUntil([&] { return m_view->windowTitle() == "02.png[*]"; }));
    EXPECT_EQ(m_view->accessibleDescription(), "3 of 12");
    EXPECT_EQ(m_view->windowFilePath(), path("02.png"));

    // Editing becomes possible only some time after the image shows, so the rotation waits for it.
    ASSERT_TRUE(waitUntil([&] { return store().canBeginEditing(); }));
    store().transformImage(GeometryCommand::rotateLeft);
    ASSERT_TRUE(waitUntil([&] { return m_view->isWindowModified(); }));
    store().currentEditSession()->undoManager().undo();
    // Undoing the only edit brings the image back to its saved state, and the window must lose its
    // mark again.
    ASSERT_TRUE(waitUntil([&] { return !m_view->isWindowModified(); }));

    store().selectAll();
    store().setMode(Mode::compare);
    ASSERT_TRUE(waitUntil([&] { return m_view->accessibleDescription() == "Comparing 2 Images"; }));
    // The file name is taken from the store, so the test does not depend on which image is current
    // during the comparison.
    EXPECT_EQ(m_view->windowTitle(), QStringLiteral("%1 — Comparing 2 Images[*]").arg(store().currentAsset()->url.fileName()));
}

TEST_F(WorkspaceViewTest, ManyStoreChangesInOneTurnRefreshTheWindowOnce)
{
    makeStore();
    makeView();
    // Refreshes still waiting from building the view would be counted below, so they run before
    // the count is noted.
    settle();
    const int before = m_view->bridge().refreshCount();
    // Ten different values, 100 to 109, so that each call is a real change. They must leave the
    // count alone until the event loop runs, and then add one refresh between them.
    for (int index = 0; index < 10; ++index)
        store().setThumbnailSize(100 + index);
    EXPECT_EQ(m_view->bridge().refreshCount(), before);
    QCoreApplication::processEvents();
    EXPECT_EQ(m_view->bridge().refreshCount(), before + 1);
}

TEST_F(WorkspaceViewTest, AnotherImageOrAnEditDropsTheTranslation)
{
    ASSERT_TRUE(openSized({{"a.jpg", {300, 200}}, {"b.jpg", {300, 200}}}));
    makeView();
    // Puts up a translation for whichever image is current at the time of the call, with both the
    // request and its text. It is called again after the move, because the current image is
    // another one by then.
    const auto translate = [&] {
        ImageTranslationState translation;
        translation.request = ImageTextRequest{QUuid::createUuid(), store().currentAsset()->id};
        store().setImageTranslation(translation);
        store().setTranslationText(QStringLiteral("Hallo"));
    };
    translate();
    store().moveSelection(1, false, QStringLiteral("keyboard"));
    // Checked without a wait: the translation must be gone by the time the move returns, so that
    // it never lies over the wrong image. The same holds for the edit below.
    EXPECT_FALSE(store().imageTranslation().isActive());
    EXPECT_FALSE(store().translationText());

    ASSERT_TRUE(waitUntil([&] { return store().canBeginEditing(); }));
    translate();
    store().transformImage(GeometryCommand::rotateRight);
    EXPECT_FALSE(store().imageTranslation().isActive());
    EXPECT_FALSE(store().translationText());
}

// A drag over the main area as the desktop sends it.
bool dragAndDrop(QWidget &target, QMimeData &data)
{
    const QPointF centre = QRectF(target.rect()).center();
    QDragEnterEvent enter(centre.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &enter);
    // A refused enter ends the drag, as a desktop sends no drop to a target that did not accept
    // it. False therefore means refused at either step, and true means that both were accepted.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &drop);
    return drop.isAccepted();
}

TEST_F(WorkspaceViewTest, DropsOfFilesOpenThemAndOthersAreRefused)
{
    makeStore();
    makeView();
    QList<bool> highlighted;
    QObject::connect(m_view.get(), &WorkspaceView::dropTargetChanged, [&](bool on) { highlighted.append(on); });

    QMimeData text;
    text.setText(QStringLiteral("not a file"));
    EXPECT_FALSE(dragAndDrop(*m_view->mainArea(), text));
    // The highlight signal must not be sent at all for a drag that is refused, not even on and off
    // again.
    EXPECT_TRUE(highlighted.isEmpty());

    QMimeData remote;
    // A URL that is not a local file is still taken as a drop. The refusal comes later, as an
    // error message in the store and with no session opened.
    remote.setUrls({QUrl(QStringLiteral("http://example.com/a.png"))});
    EXPECT_TRUE(dragAndDrop(*m_view->mainArea(), remote));
    // On when the drag enters and off with the drop, each sent once.
    EXPECT_EQ(highlighted, QList<bool>({true, false}));
    EXPECT_FALSE(m_view->dropHighlight()->isTargeted());
    ASSERT_TRUE(waitUntil([&] { return store().errorMessage().has_value(); }));
    EXPECT_FALSE(store().session());

    // Clears the message of the remote drop, so that the next drop starts from a clean state.
    store().setErrorMessage(std::nullopt);
    writeImage("dropped.png");
    QMimeData local;
    local.setUrls({url("dropped.png")});
    EXPECT_TRUE(dragAndDrop(*m_view->mainArea(), local));
    ASSERT_TRUE(waitUntil([&] { return store().session() && !store().hasOpenTask(); }));
    EXPECT_EQ(store().currentAsset()->url, url("dropped.png"));
}

TEST_F(WorkspaceViewTest, TheCropToolAndDraggedRegionsWorkOnTheCanvas)
{
    ASSERT_TRUE(openSized({{QStringLiteral("a.jpg"), {4000, 3000}}}));
    makeView();
    CropOverlay &overlay = *m_view->cropOverlay();
    ImageScrollView &canvas = *m_view->canvas()->scrollView();
    // Looks the session up at each call, so it reads the undo stack of the current image.
    const auto undoName = [this] { return store().currentEditSession()->undoManager().undoActionName(); };

    // The Crop command shows the whole image to edit; Return applies it,
    // which changes nothing.
    store().toggleCrop();
    ASSERT_TRUE(overlay.state());
    EXPECT_TRUE(overlay.isEditing());
    // The crop starts as the full 4000 x 3000 image, which is why Return without an edit leaves
    // nothing to undo.
    EXPECT_EQ(overlay.state()->rect, (PixelRect{0, 0, 4000, 3000}));
    QTest::keyClick(&overlay, Qt::Key_Return);
    EXPECT_FALSE(store().crop());
    EXPECT_FALSE(overlay.state());
    EXPECT_FALSE(store().currentEditSession()->undoManager().canUndo());

    // The overlay's edits reach the store, and Return crops.
    store().toggleCrop();
    // Alt with the left arrow takes one image pixel off the width, 4000 to 3999, and leaves the
    // origin and the height as they are.
    QTest::keyClick(&overlay, Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(store().crop());
    EXPECT_EQ(store().crop()->rect, (PixelRect{0, 0, 3999, 3000}));
    QTest::keyClick(&overlay, Qt::Key_Return);
    EXPECT_EQ(undoName(), QStringLiteral("Crop"));
    EXPECT_EQ(store().currentOutputSize(), (PixelSize{3999, 3000}));

    // A region dragged out on the picture waits in the store; Escape drops
    // it.
    const QRectF frame = canvas.viewportTransform()->imageFrame().translated(-canvas.visibleOrigin());
    QWidget *viewport = canvas.viewport();
    // The drag starts 10 points inside the picture's corner, so that it begins on the picture and
    // not on the background around it.
    QTest::mousePress(viewport, Qt::LeftButton, {}, (frame.topLeft() + QPointF(10, 10)).toPoint());
    QTest::mouseMove(viewport, (frame.topLeft() + QPointF(100, 80)).toPoint());
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, (frame.topLeft() + QPointF(100, 80)).toPoint());
    ASSERT_TRUE(store().imageSelection());
    // The region carries the size of the cropped image, not of the file as it was opened.
    EXPECT_EQ(store().imageSelection()->imageSize, (PixelSize{3999, 3000}));
    // A dragged region appears through the same overlay but is not a crop being edited, so Escape
    // clears both the store's region and the overlay's state.
    EXPECT_FALSE(overlay.isEditing());
    QTest::keyClick(&overlay, Qt::Key_Escape);
    EXPECT_FALSE(store().imageSelection());
    EXPECT_FALSE(overlay.state());
}

} // namespace
