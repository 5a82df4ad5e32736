// The menu commands over a real workspace store: which items are enabled and
// how they read in each state, and what choosing them does.

#include "WorkspaceStoreFixture.h"

#include "ai/models/ForegroundMaskError.h"
#include "app/AboutPanel.h"
#include "app/AppCommands.h"
#include "app/ImageContextMenu.h"
#include "app/MenuBar.h"
#include "model/edit/ImageEditSession.h"
#include "platform/UndoManager.h"
#include "viewer/CanvasState.h"
#include "viewer/ZoomableCanvas.h"
#include "workspace/EnhanceState.h"
#include "workspace/CutoutState.h"
#include "workspace/MarkupState.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPromise>
#include <QTest>

namespace {

using Command = AppCommands::Command;

// A laid-out canvas of a 4000 x 2000 image at 0.2 in an 800 x 600 view.
class FakeCanvas final : public QObject, public ZoomableCanvas
{
public:
    QObject *canvasObject() override { return this; }
    std::optional<ViewportTransform> viewportTransform() const override { return transform; }
    void zoomToFit(bool) override { calls.append(QStringLiteral("fit")); }
    // QString writes a double in its short form, so a scale of 1 is recorded as "scale 1" and not
    // as "scale 1.000000". The expected strings depend on that.
    void setScale(double scale, QPointF, bool) override { calls.append(QStringLiteral("scale %1").arg(scale)); }
    QPointF zoomAnchor() const override { return {}; }
    void reportUserZoom() override {}
    // Other sizing modes leave no trace, so the recorded calls stay limited to fits, scales and
    // the switch to actual size.
    void setSizingMode(CanvasSizingMode mode) override
    {
        if (mode == CanvasSizingMode::actual)
            calls.append(QStringLiteral("actual"));
    }
    double backingScaleFactor() const override { return 1; }
    QSizeF visibleSize() const override { return transform.viewportSize; }
    // The observer hears the current scale once, straight away, and is not kept, so later scale
    // changes are not reported through it. The check matters because calling an empty
    // std::function throws.
    void setScaleObserver(std::function<void(double)> observer) override
    {
        if (observer)
            observer(transform.scale);
    }
    void setUserZoomObserver(std::function<void(double)>) override {}

    // The scale is the one that fits the image: 800 / 4000 is 0.2 and 600 / 2000 is 0.3, and the
    // smaller one keeps the whole image in view, at 800 x 400.
    ViewportTransform transform{{4000, 2000}, {800, 600}, 0.2};
    QStringList calls;
};

// Tests open images first, then build the commands with makeCommands, and then read or trigger the
// actions. The providers read the flags below when they are called, so a test can change the focus
// or the languages without building the commands again. What the operations and providers record
// ends up in one list, in the order of the calls.
class AppCommandsTest : public WorkspaceStoreTest
{
protected:
    // Store operations that other parts of the store provide, recorded here,
    // with the predicates as the store defines them.
    StoreOperations recordingOperations()
    {
        // Starts from an empty set and not from StoreOperations::current(). Operations not filled
        // in here, such as convert, share and reveal, stay unset, and the lists of enabled items
        // count on their menu items being off.
        StoreOperations operations;
        // A bool is written as 0 or 1, so a step forward without extending the selection reads
        // "move 1 0 keyboard".
        operations.moveSelection = [this](WorkspaceStore &, int offset, bool extending, const QString &source) {
            calls.append(QStringLiteral("move %1 %2 %3").arg(offset).arg(extending).arg(source));
        };
        operations.canCompare = [](const WorkspaceStore &store) {
            return store.selection().selectedIDs.size() >= 2 && store.isIdle() && !store.markup();
        };
        operations.canTrashSelection = [](const WorkspaceStore &store) {
            return !store.selection().selectedIDs.isEmpty() && store.isIdle() && !store.markup();
        };
        // The command is recorded by its enum number: rotate left is 0, rotate right 1, flip
        // horizontal 2 and flip vertical 3.
        operations.transformImage = [this](WorkspaceStore &, GeometryCommand command) {
            calls.append(QStringLiteral("transform %1").arg(int(command)));
        };
        operations.showResize = [this](WorkspaceStore &) { calls.append(QStringLiteral("resize")); };
        operations.toggleMarkup = [this](WorkspaceStore &) { calls.append(QStringLiteral("markup")); };
        // The canvas state is handed out whether or not a canvas is attached to it. Tests turn the
        // zoom items on and off by attaching and detaching fakeCanvas.
        operations.canvas = [this](WorkspaceStore &) { return &canvasState; };
        operations.activeUndoManager = StoreOperations::current().activeUndoManager;
        operations.hasGridView = operations.hasInspector = operations.hasFilmstrip = true;
        return operations;
    }

    // `withOpenPanel`: the application's open panel is given.
    void makeCommands(StoreOperations operations, bool withOpenPanel = true)
    {
        AppCommands::Providers providers;
        // Clearing `focused` hides the store from this provider alone; the next one still returns
        // it. That is the situation of an application whose active window is not a workspace.
        providers.focusedWorkspace = [this] { return focused ? m_store.get() : nullptr; };
        providers.store = [this] { return m_store.get(); };
        // Left unset, openFiles makes the Open items depend on the store's presentOpenPanel
        // operation instead.
        if (withOpenPanel) {
            providers.openFiles = [this](bool foldersOnly) {
                calls.append(QStringLiteral("open %1").arg(foldersOnly));
            };
        }
        providers.newWindow = [this] { calls.append(QStringLiteral("new window")); };
        // Flipping the flag notifies nobody. A test has to call refresh(), or trigger an item,
        // before the actions show the change.
        providers.textInputHasFocus = [this] { return textFocus; };
        providers.openURL = [this](const QUrl &url) { calls.append(url.toString()); };
        providers.preferredLanguages = [this] { return languages; };
        providers.website = QUrl(QStringLiteral("https://example.test/"));
        // A second call in the same test replaces the commands. The new object is built before the
        // old one is deleted, so for a moment both exist over the same store.
        commands = std::make_unique<AppCommands>(providers, std::move(operations));
    }

    // Two shown images, the first active: `first` and a still JPEG.
    void openTwo(const QString &first, const ScriptedImage &image)
    {
        // The scripted images and the files have to exist before the store opens their URLs, so
        // the store is made last.
        m_scripted.add(first, image);
        m_scripted.add(QStringLiteral("b.jpg"), {});
        writeFile(first);
        writeFile(QStringLiteral("b.jpg"));
        makeStore(&m_scripted);
        // A failed ASSERT leaves this helper but not the test that called it. A caller that must
        // not go on has to ask HasFatalFailure() itself.
        ASSERT_TRUE(openAndShow({url(first), url(QStringLiteral("b.jpg"))}));
    }

    // The titles of the enabled items, in menu order.
    QStringList enabledTitles() const
    {
        QStringList titles;
        // The order comes from AppCommands::all(), so the expected lists in the tests have to name
        // the items in that same order.
        for (Command command : AppCommands::all()) {
            if (commands->action(command)->isEnabled())
                titles.append(commands->action(command)->text());
        }
        return titles;
    }

    QAction &action(Command command) const { return *commands->action(command); }
    // Triggers the item and tells whether that added to `calls`. QAction ignores a trigger while
    // it is disabled, so false can mean a disabled item. It is also the answer for commands that
    // change the store or the canvas directly, such as Grid or Zoom In, which are checked by their
    // effect instead.
    bool choose(Command command)
    {
        const int before = calls.size();
        action(command).trigger();
        return calls.size() > before;
    }

    ScriptedImages m_scripted;
    FakeCanvas fakeCanvas;
    CanvasState canvasState{m_analytics, m_clock};
    // Declared after the canvas state, so the commands are destroyed before the object that the
    // canvas operation points to.
    std::unique_ptr<AppCommands> commands;
    bool focused = true;
    bool textFocus = false;
    QStringList languages{QStringLiteral("en-US")};
    QStringList calls;
};

// These stay enabled in each state tested, even with no image or no focused workspace window. They
// close the menu order, which is why withAlways() puts them at the end.
const QStringList alwaysEnabled = {"Brevlo Help", "What's New", "Contact Support", "Privacy", "About Ostrani"};

QStringList withAlways(QStringList titles)
{
    return titles + alwaysEnabled;
}

// Each row arranges a store and flags from scratch, builds fresh commands and compares the
// complete list of enabled items, so an item that is wrongly on fails the test just like one that
// is wrongly off. Previous Image is missing from the lists because the first of the two images is
// active.
TEST_F(AppCommandsTest, EnabledItemsAndTitlesFollowTheWindowsState)
{
    const QStringList editing = {"Markup", "Erase Objects…", "Remove Background", "Enhance", "Crop", "Resize Image…",
                                 "Rotate Left", "Rotate Right", "Flip Horizontal",
                                 "Flip Vertical"};
    // These need an attached canvas and the viewer mode: the grid row has the canvas attached and
    // still expects none of them.
    const QStringList zoom = {"Zoom In", "Zoom Out", "Fit to Window", "Actual Size"};
    // The store's own text commands; Live Text also needs the window's canvas state.
    const QStringList text = {"Copy All Text", "Translate"};
    const struct
    {
        const char *name;
        // Run inside the loop, after the previous row's store is gone and the flags are back at
        // their defaults. It must leave a store behind, since the commands are built over it next.
        std::function<void()> arrange;
        QStringList enabled;
        const char *shareTitle;
    } states[] = {
        {"no image",
         [this] { makeStore(); },
         withAlways({"New Window", "Open…", "Open Folder…", "Info"}),
         "Share…"},
        {"idle JPEG",
         [this] { openTwo(QStringLiteral("a.jpg"), {}); },
         withAlways(QStringList{"New Window", "Open…", "Open Folder…", "Save", "Save As…", "Export…", "Move to Trash"}
                    + text + editing
                    + QStringList{"Info", "Viewer", "Grid", "Hide Filmstrip", "Next Image"} + zoom),
         "Share…"},
        {"a text field focused",
         [this] {
             // The same images as in the row before, yet saving, editing, trashing, paging and
             // zooming all go off while a text field has the focus. Info stays on.
             openTwo(QStringLiteral("a.jpg"), {});
             textFocus = true;
         },
         withAlways({"New Window", "Open…", "Open Folder…", "Info"}),
         "Share…"},
        {"grid mode",
         [this] {
             // Grid mode exchanges the four zoom items for the three thumbnail size items; the
             // editing items stay, as they act on the active image in either mode.
             openTwo(QStringLiteral("a.jpg"), {});
             store().setMode(WorkspaceStore::Mode::grid);
         },
         withAlways(QStringList{"New Window", "Open…", "Open Folder…", "Save", "Save As…", "Export…", "Move to Trash"}
                    + text + editing
                    + QStringList{"Info", "Viewer", "Grid", "Thumbnail Size", "Smaller Thumbnails",
                                  "Larger Thumbnails", "Hide Filmstrip", "Next Image"}),
         "Share…"},
        {"GIF",
         [this] {
             // An image of several frames can be paged, zoomed, exported and trashed, but not
             // edited, so Save goes off with the editing items while Save As… stays. The share
             // title changes to name the file.
             ScriptedImage gif;
             gif.imageCount = 4;
             gif.type = QStringLiteral("com.compuserve.gif");
             openTwo(QStringLiteral("anim.gif"), gif);
         },
         withAlways(QStringList{"New Window", "Open…", "Open Folder…", "Save As…", "Export…", "Move to Trash", "Info",
                                "Viewer", "Grid", "Hide Filmstrip", "Next Image"}
                    + zoom),
         "Share File…"},
        {"no focused workspace window",
         [this] {
             // The store still has its two images, but without a focused workspace even Info goes
             // off. Opening files and windows does not depend on one.
             openTwo(QStringLiteral("a.jpg"), {});
             focused = false;
         },
         withAlways({"New Window", "Open…", "Open Folder…"}),
         "Share…"},
    };

    for (const auto &state : states) {
        SCOPED_TRACE(state.name);
        // The old store goes before the next one is arranged. The commands of the previous row
        // were already reset at the end of its pass, so none of them outlives the store it reads.
        m_store.reset();
        focused = true;
        textFocus = false;
        state.arrange();
        // The arrange function may have failed inside openTwo, which returns here as if nothing
        // had happened. Going on would use a store without its images.
        if (HasFatalFailure())
            return;
        makeCommands(recordingOperations());
        // With no image there is no session and so no canvas. Attaching after the commands exist
        // also means that the zoom items have to pick up the canvas on their own.
        if (store().session())
            canvasState.attach(fakeCanvas);
        // Joined into one string so that a failure prints both lists in full, in their order.
        EXPECT_EQ(enabledTitles().join(", "), state.enabled.join(", "));
        EXPECT_EQ(action(Command::share).text(), QString::fromUtf8(state.shareTitle));
        EXPECT_FALSE(action(Command::share).isEnabled()) << "sharing is not built yet";
        // Ends the commands while the store and canvas state they use still exist, then frees the
        // canvas so that the next row starts without one.
        commands.reset();
        canvasState.detach(fakeCanvas);
    }
}

// Runs on the store's real operations, because a recorded call could not show that one item both
// opens and ends the session and that its check mark follows.
TEST_F(AppCommandsTest, TheMarkupCommandOpensAndEndsAMarkupSession)
{
    openTwo(QStringLiteral("a.jpg"), {});
    // The store creates its markup state through this factory, so it has to be set before the
    // command is triggered.
    m_store->makeMarkupState = [](ImageEditSession &edit, const PixelSize &size, const PixelSize &source) {
        return std::make_shared<MarkupState>(edit, size, source);
    };
    makeCommands(StoreOperations::current());
    ASSERT_TRUE(action(Command::markup).isEnabled());
    EXPECT_EQ(action(Command::markup).shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+A")));
    action(Command::markup).trigger();
    ASSERT_TRUE(m_store->markup());
    EXPECT_TRUE(action(Command::markup).isChecked());
    action(Command::markup).trigger();
    EXPECT_FALSE(m_store->markup());
    EXPECT_FALSE(action(Command::markup).isChecked());
}

// While the erase tool is open, the window's Undo works on its strokes and not on the edits of the
// image.
TEST_F(AppCommandsTest, TheEraseCommandOpensTheToolWhoseUndoTakesTheWindowsUndo)
{
    openTwo(QStringLiteral("a.jpg"), {});
    makeCommands(StoreOperations::current());
    ASSERT_TRUE(action(Command::erase).isEnabled());
    action(Command::erase).trigger();
    ASSERT_TRUE(m_store->erase());
    EXPECT_FALSE(action(Command::erase).isEnabled()) << "the tool is open";
    EXPECT_FALSE(action(Command::undo).isEnabled()) << "nothing painted";

    // Two strokes, so that one undo shows its reach: one stroke has to remain, where clearing the
    // whole drawing would leave none.
    m_store->erase()->beginStroke({10, 10});
    m_store->erase()->beginStroke({20, 20});
    EXPECT_TRUE(action(Command::undo).isEnabled());
    // The title is plain "Undo", with no step name after it, unlike the cutout tool's "Undo
    // Cutout".
    EXPECT_EQ(action(Command::undo).text(), QStringLiteral("Undo"));
    EXPECT_FALSE(action(Command::redo).isEnabled());
    action(Command::undo).trigger();
    EXPECT_EQ(m_store->erase()->strokes().size(), 1) << "the last stroke goes";
    // One stroke is still there to undo, so the item can only be off because of the running erase.
    m_store->erase()->setProcessing(true);
    EXPECT_FALSE(action(Command::undo).isEnabled()) << "not while an erase runs";
}

TEST_F(AppCommandsTest, UndoLeavesTheEnhanceToolOnceItShowsAResult)
{
    openTwo(QStringLiteral("a.jpg"), {{100, 75}});
    // The test holds the promise, so the enhancement runs until the test hands over a result. This
    // keeps the state between start and result open for as long as the checks need it.
    std::shared_ptr<QPromise<PixelSnapshot>> run;
    m_store->generateEnhancedImage = [&run](QImage, WorkspaceStoreServices::EnhanceProgress, CancellationToken) {
        run = std::make_shared<QPromise<PixelSnapshot>>();
        run->start();
        return futureResult(run->future());
    };
    makeCommands(StoreOperations::current());
    action(Command::enhance).trigger();
    ASSERT_TRUE(m_store->enhancement());
    // The generator need not be called within the trigger itself, so the test lets events run
    // until the promise exists.
    ASSERT_TRUE(waitUntil([&] { return run != nullptr; }));
    EXPECT_FALSE(action(Command::undo).isEnabled()) << "nothing to undo while the run works";

    // The result is four times the source in each direction: 100 x 75 becomes 400 x 300.
    QImage enhanced(400, 300, QImage::Format_RGBA8888_Premultiplied);
    enhanced.fill(Qt::green);
    run->addResult(PixelSnapshot{QUuid::createUuid(), enhanced});
    run->finish();
    // The result reaches the store through the event loop, so Undo turning on is waited for and
    // not checked at once.
    ASSERT_TRUE(waitUntil([&] { return action(Command::undo).isEnabled(); }));
    action(Command::undo).trigger();
    EXPECT_FALSE(m_store->enhancement());
    EXPECT_TRUE(m_store->currentEditSession()->recipe().steps.isEmpty()) << "left without applying";
}

// Undo here works on the tool's own draft. The image's edit recipe has to stay empty from the
// first stroke to the last undo.
TEST_F(AppCommandsTest, RemoveBackgroundOpensTheToolAndUndoStepsThroughItsStrokes)
{
    openTwo(QStringLiteral("a.jpg"), {});
    makeCommands(StoreOperations::current());
    // A detector that finds no subject: the tool stays open on the uncut image.
    m_store->generateForegroundMask = [](QImage, CancellationToken) -> QCoro::Task<ForegroundMask> {
        // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
        // error then travels inside the task and appears when the task is awaited; without it the
        // call itself would throw.
        throw ForegroundMaskError::noSubject();
        co_return ForegroundMask{};
    };
    ASSERT_TRUE(action(Command::removeBackground).isEnabled());
    action(Command::removeBackground).trigger();
    const std::shared_ptr<CutoutState> cutout = m_store->cutout();
    ASSERT_TRUE(cutout);
    EXPECT_FALSE(action(Command::undo).isEnabled()) << "no undo while detecting";
    // Both conditions count: the tool must be ready for strokes and the store must have finished
    // its detection. Stroking earlier would test the state in which Undo is still off.
    ASSERT_TRUE(waitUntil([&] { return cutout->isReady() && !m_store->isRemovingBackground(); }));
    // The same object has to be there after the failed detection, which shows that the tool was
    // neither closed nor opened anew.
    ASSERT_EQ(m_store->cutout(), cutout);
    EXPECT_FALSE(action(Command::removeBackground).isEnabled());
    cutout->beginStroke({10, 10});
    ASSERT_TRUE(action(Command::undo).isEnabled());
    EXPECT_EQ(action(Command::undo).text(), QStringLiteral("Undo Cutout"));
    action(Command::undo).trigger();
    EXPECT_TRUE(cutout->draft()->strokes.isEmpty());
    EXPECT_TRUE(action(Command::redo).isEnabled());
    EXPECT_TRUE(m_store->currentEditSession()->recipe().isEmpty()) << "the image's own history is untouched";
}

// The expected list is put together from the operations the store really offers, so the test holds
// both before and after one of them is added. The appends follow the menu order, since the lists
// are compared as ordered text.
TEST_F(AppCommandsTest, CommandsWaitingForTheirStoreOperationsStayDisabled)
{
    openTwo(QStringLiteral("a.jpg"), {});
    // An idle JPEG enables each of these once the store offers its operation.
    const StoreOperations current = StoreOperations::current();
    makeCommands(current);
    QStringList enabled = {"New Window", "Open…", "Open Folder…", "Save", "Save As…", "Export…"};
    if (current.canConvert)
        enabled.append({"Convert To", "Convert to JPEG", "Convert to PNG", "Preserve Metadata"});
    if (current.filesToReveal)
        enabled.append("Show in File Manager");
    if (current.canTrashSelection)
        enabled.append("Move to Trash");
    enabled.append({"Copy All Text", "Translate"});
    if (current.toggleMarkup)
        enabled.append("Markup");
    // These four are expected without a condition, as they depend on no optional operation here.
    // The items around them are added only when theirs is set.
    enabled.append({"Erase Objects…", "Remove Background", "Enhance", "Crop"});
    if (current.showResize)
        enabled.append("Resize Image…");
    if (current.transformImage)
        enabled.append({"Rotate Left", "Rotate Right", "Flip Horizontal", "Flip Vertical"});
    if (current.hasInspector)
        enabled.append("Info");
    enabled.append("Viewer");
    if (current.hasGridView)
        enabled.append("Grid");
    if (current.hasFilmstrip)
        enabled.append("Hide Filmstrip");
    if (current.moveSelection)
        enabled.append("Next Image");
    EXPECT_EQ(enabledTitles().join(", "), withAlways(enabled).join(", ")) << "no canvas is attached";

    // Without the application's open panel the store's own opens.
    makeCommands(current, false);
    // With no openFiles provider, the two Open items are enabled exactly when the store has a
    // panel of its own.
    EXPECT_EQ(action(Command::open).isEnabled(), bool(current.presentOpenPanel));
    EXPECT_EQ(action(Command::openFolder).isEnabled(), bool(current.presentOpenPanel));
    StoreOperations withPanel = current;
    withPanel.presentOpenPanel = [this](WorkspaceStore &, bool foldersOnly) {
        calls.append(QStringLiteral("store panel %1").arg(foldersOnly));
    };
    // The exact list checked below also shows that the choice goes to the store's panel alone,
    // with the 1 standing for folders only.
    makeCommands(withPanel, false);
    action(Command::openFolder).trigger();
    EXPECT_EQ(calls, QStringList({"store panel 1"}));
}

// No refresh() is called anywhere in this test. Each change of the store, the canvas state or the
// preferences has to reach the actions through its own notification.
TEST_F(AppCommandsTest, ItemsFollowTheStoreWithoutBeingAsked)
{
    openTwo(QStringLiteral("a.jpg"), {});
    makeCommands(recordingOperations());
    canvasState.attach(fakeCanvas);
    EXPECT_TRUE(action(Command::zoomIn).isEnabled());

    store().setMode(WorkspaceStore::Mode::grid);
    EXPECT_FALSE(action(Command::zoomIn).isEnabled());
    EXPECT_TRUE(action(Command::thumbnailSize).isEnabled());

    // Writing makes the store busy. That turns off the thumbnail and rotation items, although the
    // grid mode and the image have not changed.
    store().setWriting(true);
    EXPECT_FALSE(action(Command::thumbnailSize).isEnabled()) << "a busy store";
    EXPECT_FALSE(action(Command::rotateLeft).isEnabled());
    EXPECT_TRUE(action(Command::info).isEnabled()) << "Info needs no idle store";
    store().setWriting(false);

    // The canvas goes while the grid is shown, so the return to the viewer mode meets the mode
    // condition of the zoom items but not their need for a canvas.
    canvasState.detach(fakeCanvas);
    store().setMode(WorkspaceStore::Mode::viewer);
    EXPECT_FALSE(action(Command::fitToWindow).isEnabled()) << "no canvas attached";

    m_preferences.setShowsFilmstrip(false);
    EXPECT_EQ(action(Command::filmstrip).text(), QStringLiteral("Show Filmstrip"));
}

// An open crop blocks other edits such as Rotate Left. Crop itself has to be exempt from that
// block, because choosing the same item again is what closes the crop.
TEST_F(AppCommandsTest, TheCropCommandOpensTheCropAndStaysEnabledToApplyIt)
{
    openTwo(QStringLiteral("a.jpg"), {});
    makeCommands(recordingOperations());
    EXPECT_EQ(action(Command::crop).shortcut(), QKeySequence(Qt::CTRL | Qt::Key_K));
    action(Command::crop).trigger();
    ASSERT_TRUE(store().crop());
    EXPECT_TRUE(action(Command::crop).isEnabled()) << "an open crop keeps the window busy";
    EXPECT_FALSE(action(Command::rotateLeft).isEnabled());
    action(Command::crop).trigger();
    EXPECT_FALSE(store().crop());
    EXPECT_TRUE(action(Command::rotateLeft).isEnabled());
}

TEST_F(AppCommandsTest, ChoosingAnItemCallsItsOperation)
{
    openTwo(QStringLiteral("a.jpg"), {});
    makeCommands(recordingOperations());
    canvasState.attach(fakeCanvas);

    // The loop is limited to commands that leave a record in `calls`, as choose() has nothing else
    // to go by. The others are triggered below and checked by their effect.
    for (Command command : {Command::open, Command::openFolder, Command::newWindow, Command::rotateLeft,
                            Command::rotateRight, Command::flipHorizontal, Command::flipVertical, Command::resize,
                            Command::markup, Command::nextImage}) {
        EXPECT_TRUE(choose(command)) << action(command).text().toStdString();
    }
    EXPECT_EQ(calls, QStringList({"open 0", "open 1", "new window", "transform 0", "transform 1", "transform 2",
                                  "transform 3", "resize", "markup", "move 1 0 keyboard"}));

    choose(Command::fitToWindow);
    choose(Command::zoomIn);
    choose(Command::actualSize);
    // Three choices make four calls: one for the fit, one for the zoom step, and two for Actual
    // Size, which sets the scale to 1 and then switches the sizing mode.
    ASSERT_EQ(fakeCanvas.calls.size(), 4);
    EXPECT_EQ(fakeCanvas.calls[0], QStringLiteral("fit"));
    // Only the start of the number is compared, so the test accepts any step from 0.2 that stays
    // below 0.3 and does not fix the zoom factor.
    EXPECT_TRUE(fakeCanvas.calls[1].startsWith(QStringLiteral("scale 0.2"))) << fakeCanvas.calls[1].toStdString();
    EXPECT_EQ(fakeCanvas.calls.mid(2), QStringList({"scale 1", "actual"}));

    action(Command::info).trigger();
    EXPECT_TRUE(store().isInspectorPresented());
    EXPECT_TRUE(action(Command::info).isChecked());
    action(Command::info).trigger();
    EXPECT_FALSE(store().isInspectorPresented());
    EXPECT_FALSE(action(Command::info).isChecked());

    action(Command::grid).trigger();
    EXPECT_EQ(store().mode(), WorkspaceStore::Mode::grid);

    // The item changes the preference and not the store. The preference's change then turns the
    // title from Hide to Show.
    action(Command::filmstrip).trigger();
    EXPECT_FALSE(m_preferences.showsFilmstrip());
    EXPECT_EQ(action(Command::filmstrip).text(), QStringLiteral("Show Filmstrip"));
}

// An action can still look enabled after its condition has gone. Choosing it has to check the
// condition again before acting, and has to leave the action disabled afterwards.
TEST_F(AppCommandsTest, AnItemDisabledSinceTheMenuWasDrawnDoesNothing)
{
    openTwo(QStringLiteral("a.jpg"), {});
    makeCommands(recordingOperations());
    ASSERT_TRUE(action(Command::rotateRight).isEnabled());
    textFocus = true; // no change is published for the focus here
    EXPECT_FALSE(choose(Command::rotateRight));
    EXPECT_FALSE(action(Command::rotateRight).isEnabled());
}

// Two images are enough to reach both ends: each of them is at once the neighbour of the other and
// the last one in its direction.
TEST_F(AppCommandsTest, PagingItemsStopAtTheEnds)
{
    openTwo(QStringLiteral("a.jpg"), {});
    makeCommands(recordingOperations());
    EXPECT_FALSE(action(Command::previousImage).isEnabled()) << "on the first image";
    EXPECT_TRUE(action(Command::nextImage).isEnabled());

    page(QStringLiteral("b.jpg"));
    EXPECT_TRUE(action(Command::previousImage).isEnabled());
    EXPECT_FALSE(action(Command::nextImage).isEnabled()) << "on the last image";
    EXPECT_TRUE(choose(Command::previousImage));
    EXPECT_EQ(calls.last(), QStringLiteral("move -1 0 keyboard"));

    // The selection is copied, changed and set back as a whole, so the store sees one change in
    // which just the active image is missing. Next then still has somewhere to go, while Previous
    // has not.
    SelectionState none = store().selection();
    none.activeID.reset();
    store().setSelection(none);
    EXPECT_FALSE(action(Command::previousImage).isEnabled()) << "no active image";
    EXPECT_TRUE(action(Command::nextImage).isEnabled()) << "two images and no active one";
}

TEST_F(AppCommandsTest, ThumbnailSizeStepsBy16BetweenTheLimits)
{
    openTwo(QStringLiteral("a.jpg"), {});
    store().setMode(WorkspaceStore::Mode::grid);
    makeCommands(recordingOperations());
    textFocus = true;
    // The focus flag announces nothing, so without this call the check below would still see the
    // state from before the text field.
    commands->refresh();
    EXPECT_TRUE(action(Command::thumbnailSize).isEnabled()) << "a text field does not matter";

    // Three steps of 16 make 48, so the lower limit of 96 is reached from any starting size up to
    // 144.
    for (int step = 0; step < 3; ++step)
        action(Command::smallerThumbnails).trigger();
    EXPECT_EQ(store().thumbnailSize(), 96);
    EXPECT_FALSE(action(Command::smallerThumbnails).isEnabled());
    // Six steps of 16 make 96, and 144 + 96 is 240, so the last step lands exactly on the upper
    // limit.
    store().setThumbnailSize(144);
    for (int step = 0; step < 6; ++step)
        action(Command::largerThumbnails).trigger();
    EXPECT_EQ(store().thumbnailSize(), 240);
    EXPECT_FALSE(action(Command::largerThumbnails).isEnabled());

    // A step that would pass a limit stops at it: 104 - 16 is 88, which becomes 96, and likewise
    // 232 + 16 is 248, which becomes 240.
    store().setThumbnailSize(104);
    action(Command::smallerThumbnails).trigger();
    EXPECT_EQ(store().thumbnailSize(), 96);
    store().setThumbnailSize(232);
    action(Command::largerThumbnails).trigger();
    EXPECT_EQ(store().thumbnailSize(), 240);
}

TEST_F(AppCommandsTest, UndoAndRedoFollowTheCurrentImagesEdits)
{
    openTwo(QStringLiteral("a.jpg"), {});
    makeCommands(StoreOperations::current());
    EXPECT_FALSE(action(Command::undo).isEnabled());
    EXPECT_EQ(action(Command::undo).text(), QStringLiteral("Undo"));

    ImageEditSession &edits = *store().currentEditSession();
    // The edit goes straight to the session and not through a menu command, so the Undo item has
    // to follow the session's history by itself.
    edits.applyGeometry(GeometryCommand::rotateLeft);
    EXPECT_TRUE(action(Command::undo).isEnabled());
    const QString undoTitle = action(Command::undo).text();
    // "Undo " alone is five characters, so a longer title proves that the name of the step follows
    // it.
    EXPECT_TRUE(undoTitle.startsWith(QStringLiteral("Undo ")) && undoTitle.size() > 5) << undoTitle.toStdString();

    action(Command::undo).trigger();
    EXPECT_TRUE(edits.recipe().steps.isEmpty());
    EXPECT_FALSE(action(Command::undo).isEnabled());
    EXPECT_TRUE(action(Command::redo).isEnabled());
    action(Command::redo).trigger();
    EXPECT_FALSE(edits.recipe().steps.isEmpty());

    textFocus = true;
    commands->refresh();
    EXPECT_FALSE(action(Command::undo).isEnabled()) << "the text field has its own undo";
}

TEST_F(AppCommandsTest, RotatingThroughTheMenuIsOneStepThatUndoTakesBack)
{
    // Without a rotation operation the item is disabled and there would be no step to undo, so the
    // test is skipped instead of failing.
    if (!StoreOperations::current().transformImage)
        GTEST_SKIP() << "the store does not rotate images yet";
    openTwo(QStringLiteral("a.jpg"), {});
    makeCommands(StoreOperations::current());

    action(Command::rotateRight).trigger();
    const ImageEditSession &edits = *store().currentEditSession();
    // One choice has to make exactly one step. With two, the single undo below would leave the
    // recipe partly filled.
    EXPECT_EQ(edits.recipe().steps.size(), 1);
    ASSERT_TRUE(action(Command::undo).isEnabled());
    EXPECT_NE(action(Command::undo).text(), QStringLiteral("Undo")) << "the step has its name";

    action(Command::undo).trigger();
    EXPECT_TRUE(edits.recipe().steps.isEmpty());
    EXPECT_TRUE(action(Command::redo).isEnabled());
}

// The pages need no image, so an empty store is enough.
TEST_F(AppCommandsTest, HelpItemsOpenTheSitesPagesInTheUsersLanguage)
{
    makeStore();
    makeCommands(StoreOperations::current());
    for (Command command : {Command::help, Command::whatsNew, Command::contactSupport, Command::privacy})
        action(command).trigger();
    // The commands are not built again: the languages are asked for at each choice, so the second
    // Help goes to the Japanese folder.
    languages = {QStringLiteral("ja-JP")};
    action(Command::help).trigger();
    EXPECT_EQ(calls, QStringList({"https://example.test/help/", "https://example.test/changelog/",
                                  "https://example.test/contact/", "https://example.test/privacy/",
                                  "https://example.test/ja/help/"}));
}

TEST_F(AppCommandsTest, AboutShowsOnePanelWithTheSiteInTheUsersLanguage)
{
    makeStore();
    languages = {QStringLiteral("zh-TW")};
    makeCommands(StoreOperations::current());
    action(Command::about).trigger();
    // The second choice has to bring back the panel that is already there and not add another one.
    action(Command::about).trigger();

    QList<AboutPanel *> panels;
    // The list covers the top-level widgets of the whole test process, so it is narrowed to
    // visible About panels before counting.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *panel = qobject_cast<AboutPanel *>(window); panel && panel->isVisible())
            panels.append(panel);
    }
    ASSERT_EQ(panels.size(), 1);
    EXPECT_EQ(panels[0]->nameLabel().text(), QStringLiteral("Brevlo"));
    EXPECT_TRUE(panels[0]->linkLabel().text().contains(QStringLiteral("https://example.test/zh-hant/")));
    // A QPointer turns null when its object is destroyed, so it can be asked after the commands
    // are gone, where a plain pointer would dangle. No events run in between, so the panel has to
    // be deleted at once and not later.
    const QPointer<AboutPanel> panel = panels[0];
    commands.reset();
    EXPECT_TRUE(panel.isNull()) << "the panel ends with the commands";
}

} // namespace

namespace {

// A view that answers Move to Trash, as the canvas and the thumbnails do.
class TrashingView : public QWidget
{
    Q_OBJECT

public:
    int trashed = 0;

public Q_SLOTS:
    // Being a slot in a class with Q_OBJECT makes this method known to Qt's meta-object system,
    // where it can be found by name.
    void moveToTrash() { ++trashed; }
};

// Two windows carry the same actions in their menu bars. Which store an action reads and changes
// depends on the active window at that moment.
TEST_F(AppCommandsTest, ShortcutsActOnTheActiveWindowsStore)
{
    openTwo(QStringLiteral("a.jpg"), {});
    WorkspaceStore emptyStore(&m_preferences, m_analytics, &m_recent);

    QMainWindow first;
    QMainWindow second;
    auto *firstView = new TrashingView;
    auto *secondView = new TrashingView;
    first.setCentralWidget(firstView);
    second.setCentralWidget(secondView);
    // A plain QWidget accepts no focus by default. Without this policy setFocus() would have no
    // effect and the keys would not reach the view.
    for (TrashingView *view : {firstView, secondView})
        view->setFocusPolicy(Qt::StrongFocus);

    // Gives null for a window that is neither of the two, and also when no window is active, since
    // activeWindow() is null then.
    const auto storeOf = [&](QWidget *window) -> WorkspaceStore * {
        if (window == &first)
            return &store();
        return window == &second ? &emptyStore : nullptr;
    };
    AppCommands::Providers providers;
    // This provider may answer null, but the one below falls back to the first store, so that it
    // always returns a store.
    providers.focusedWorkspace = [&] { return storeOf(QApplication::activeWindow()); };
    providers.store = [&] {
        WorkspaceStore *focusedStore = storeOf(QApplication::activeWindow());
        return focusedStore ? focusedStore : &store();
    };
    commands = std::make_unique<AppCommands>(providers, recordingOperations());
    populateMenuBar(*first.menuBar(), *commands);
    populateMenuBar(*second.menuBar(), *commands);

    // The focus is tested after the wait, because a widget has the keyboard focus only once its
    // window is active. Both are needed before a key press can stand for a user's shortcut.
    const auto activate = [](QMainWindow &window, QWidget &view) {
        window.show();
        window.activateWindow();
        view.setFocus();
        return QTest::qWaitForWindowActive(&window) && view.hasFocus();
    };
    ASSERT_TRUE(activate(first, *firstView));
    EXPECT_TRUE(action(Command::grid).isEnabled());
    QTest::keyClick(firstView, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(store().mode(), WorkspaceStore::Mode::grid);
    // The recording operations supply no way to move files to the trash, so the count can rise
    // only when the command reaches the focused view.
    QTest::keyClick(firstView, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(firstView->trashed, 1) << "the focused view answers Move to Trash";

    ASSERT_TRUE(activate(second, *secondView));
    EXPECT_FALSE(action(Command::grid).isEnabled()) << "the second window shows no images";
    EXPECT_FALSE(action(Command::moveToTrash).isEnabled());
    // In the first window this key switches to the viewer. Pressed in the second one, whose store
    // has no images, it must not change the first store, which is still in the grid.
    QTest::keyClick(secondView, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(store().mode(), WorkspaceStore::Mode::grid) << "the other window's store is left alone";

    // Going back shows that the item was not left disabled by the visit to the empty window.
    ASSERT_TRUE(activate(first, *firstView));
    QTest::keyClick(firstView, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(store().mode(), WorkspaceStore::Mode::viewer);
    EXPECT_EQ(secondView->trashed, 0);
}

} // namespace

#include "AppCommandsTest.moc"

namespace {

TEST_F(AppCommandsTest, ConvertShareAndShowInFileManagerCallTheirStoreOperations)
{
    openTwo(QStringLiteral("a.jpg"), {});
    StoreOperations operations = recordingOperations();
    bool convertible = true;
    // Reads the local flag at each call, so the test can withdraw the permission later without
    // building the commands again.
    operations.canConvert = [&](const WorkspaceStore &) { return convertible; };
    operations.convert = [this](WorkspaceStore &, ExportFormat format) {
        calls.append(QStringLiteral("convert ") + format.rawValue());
    };
    operations.canShare = [](const WorkspaceStore &) { return true; };
    operations.share = [this](WorkspaceStore &) { calls.append(QStringLiteral("share")); };
    // The file list comes from the store's real operation, while the reveal itself is recorded, so
    // no file manager opens.
    operations.filesToReveal = StoreOperations::current().filesToReveal;
    operations.reveal = [this](WorkspaceStore &, const QList<QUrl> &urls) {
        calls.append(QStringLiteral("reveal ") + urls.first().fileName() + u' ' + QString::number(urls.size()));
    };
    makeCommands(operations);

    EXPECT_TRUE(choose(Command::convertToJPEG));
    EXPECT_TRUE(choose(Command::convertToPNG));
    EXPECT_TRUE(choose(Command::share));
    EXPECT_TRUE(choose(Command::showInFinder));
    // Two images are open but the reveal names one file, the active first image.
    EXPECT_EQ(calls, (QStringList{"convert JPEG", "convert PNG", "share", "reveal a.jpg 1"}));

    ASSERT_TRUE(action(Command::preserveMetadata).isChecked());
    action(Command::preserveMetadata).trigger();
    EXPECT_FALSE(store().preservesConversionMetadata());
    EXPECT_FALSE(action(Command::preserveMetadata).isChecked());

    convertible = false;
    // The flag is a plain local variable that announces no change, so the actions have to be told
    // to look again.
    commands->refresh();
    for (Command command : {Command::convertTo, Command::convertToJPEG, Command::convertToPNG,
                            Command::preserveMetadata})
        EXPECT_FALSE(action(command).isEnabled());
}

} // namespace

// The items of a menu as "title" or "title (off)", separators as "-", the
// shortcut column left out.
QStringList itemsOf(const QMenu &menu)
{
    QStringList items;
    for (const QAction *item : menu.actions()) {
        if (item->isSeparator()) {
            items.append(QStringLiteral("-"));
            continue;
        }
        // The text before the first tab is the title: an item text of "Copy", a tab and the keys
        // gives "Copy".
        const QString title = item->text().section(u'\t', 0, 0);
        items.append(item->isEnabled() ? title : title + QStringLiteral(" (off)"));
    }
    return items;
}

TEST_F(AppCommandsTest, ImageContextMenuReadsAsTheImageOnDisplayAllows)
{
    const struct
    {
        const char *name;
        std::function<void()> arrange;
        QStringList firstItems; // empty: no menu
    } cases[] = {
        {"no image", [this] { makeStore(); }, {}},
        {"still JPEG",
         [this] { openTwo(QStringLiteral("a.jpg"), {}); },
         {"Copy", "Share…", "-", "Rotate Left", "Rotate Right", "Crop", "-", "Markup"}},
        {"animated GIF",
         [this] {
             ScriptedImage gif;
             gif.imageCount = 4;
             gif.type = QStringLiteral("com.compuserve.gif");
             openTwo(QStringLiteral("anim.gif"), gif);
         },
         {"Copy Original File", "Share File…", "-", "Rotate Left (off)", "Rotate Right (off)", "Crop (off)", "-",
          "Markup (off)"}},
        {"crop open",
         [this] {
             openTwo(QStringLiteral("a.jpg"), {});
             // While a crop is open there is no context menu, the same answer as with no image at
             // all, though here an image is on display.
             store().toggleCrop();
             ASSERT_TRUE(store().crop());
         },
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // The real share operations are used here, and with a presenter set the share item is
        // listed without "(off)".
        store().presentShare = [] {};
        makeCommands(StoreOperations::current());
        QWidget parent;
        // The menu is a child of `parent` and also held by the unique_ptr. Declared after the
        // parent, it is destroyed first and leaves the parent's children, so it is not deleted
        // twice.
        std::unique_ptr<QMenu> menu(ImageContextMenu::make(*commands, store(), &parent));
        if (c.firstItems.isEmpty()) {
            EXPECT_FALSE(menu);
            QMenu liveText;
            ImageContextMenu::append(*commands, store(), liveText);
            EXPECT_TRUE(liveText.actions().isEmpty()) << "nor any items for Live Text";
            continue;
        }
        ASSERT_TRUE(menu);
        const QStringList items = itemsOf(*menu);
        EXPECT_EQ(items.mid(0, c.firstItems.size()), c.firstItems);
        // The last five entries are the same for the still JPEG and the GIF, so they are compared
        // from the end, whatever stands between them and the first items.
        EXPECT_EQ(items.mid(items.size() - 5),
                  (QStringList{"-", "Show in File Manager", "Show Info", "-", "Move to Trash"}));
        // The copy item shows the Copy keys in the shortcut column.
        EXPECT_EQ(menu->actions().first()->text().section(u'\t', 1),
                  QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText));
    }
}

// The separator is added only where it divides something: not after a menu that already ends with
// one, and not at the top of an empty menu. The copy item reads "Copy Image" here, so that it
// differs from the text items beside it.
TEST_F(AppCommandsTest, LiveTextMenuGetsTheImageItemsAfterOneSeparator)
{
    openTwo(QStringLiteral("a.jpg"), {});
    store().presentShare = [] {};
    makeCommands(StoreOperations::current());
    const struct
    {
        QStringList before;
        QStringList start;
    } cases[] = {
        {{"Copy Text", "Select All"}, {"Copy Text", "Select All", "-", "Copy Image", "Share…"}},
        {{"Copy Text", "-"}, {"Copy Text", "-", "Copy Image", "Share…"}},
        {{}, {"Copy Image", "Share…"}},
    };
    for (const auto &c : cases) {
        QMenu menu;
        for (const QString &title : c.before)
        {
            if (title == "-")
                menu.addSeparator();
            else
                menu.addAction(title);
        }
        ImageContextMenu::append(*commands, store(), menu);
        const QStringList items = itemsOf(menu);
        EXPECT_EQ(items.mid(0, c.start.size()), c.start) << c.before.join(u',').toStdString();
        // Every item says what it does: no title twice.
        QStringList titles = items;
        titles.removeAll(QStringLiteral("-"));
        // Removing duplicates leaves the count unchanged only if there were none. The separators
        // are taken out first, as they may repeat.
        const qsizetype count = titles.size();
        titles.removeDuplicates();
        EXPECT_EQ(titles.size(), count) << items.join(u',').toStdString();
    }
}

// Qt's message handler is a plain function pointer that cannot capture a variable, so the messages
// are collected in a global list.
QStringList capturedWarnings;
void captureWarnings(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedWarnings.append(message);
}

// Qt triggers neither action when two active ones share the same keys, and prints a warning about
// it. The test therefore watches both the recorded operation and Qt's messages.
TEST_F(AppCommandsTest, TheContextMenuSharesTheMenuBarsShortcutsWithoutAmbiguity)
{
    openTwo(QStringLiteral("a.jpg"), {});
    makeCommands(recordingOperations());
    QMainWindow window;
    auto *view = new QWidget;
    view->setFocusPolicy(Qt::StrongFocus);
    window.setCentralWidget(view);
    populateMenuBar(*window.menuBar(), *commands);
    window.show();
    window.activateWindow();
    view->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    std::unique_ptr<QMenu> menu(ImageContextMenu::make(*commands, store(), view));
    ASSERT_TRUE(menu);
    ASSERT_TRUE(itemsOf(*menu).contains("Rotate Right"));

    // Neither while the menu is open nor after it closed do the keys clash.
    capturedWarnings.clear();
    // While this handler is installed, messages are collected instead of printed. The previous
    // handler is put back before the results are checked.
    const QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
    menu->popup(window.geometry().center());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.get()));
    QTest::keyClick(menu.get(), Qt::Key_R, Qt::ControlModifier);
    menu->hide();
    QTest::keyClick(view, Qt::Key_R, Qt::ControlModifier);
    qInstallMessageHandler(previous);
    // The keys are pressed twice, once into the open menu and once into the view after it closed,
    // and exactly one rotation may come of it.
    EXPECT_EQ(calls.filter(QStringLiteral("transform")).size(), 1);
    EXPECT_TRUE(capturedWarnings.filter(QStringLiteral("Ambiguous")).isEmpty()) << capturedWarnings.join(u'\n').toStdString();
}
