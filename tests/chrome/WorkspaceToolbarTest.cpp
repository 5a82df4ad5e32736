// The workspace toolbar over a real store: its items and layouts, which items
// are enabled and on in each state, what clicking them does, and how often it
// refreshes.

#include "workspace/ToolStandIn.h"
#include "workspace/WorkspaceStoreFixture.h"

#include "chrome/views/SymbolIcons.h"
#include "chrome/views/WorkspaceToolbar.h"
#include "chrome/views/WorkspaceView.h"
#include "chrome/views/WorkspaceWindowBridge.h"
#include "ai/models/AIModelError.h"
#include "model/edit/ImageEditSession.h"
#include "platform/UndoManager.h"
#include "viewer/CanvasState.h"
#include "viewer/ZoomableCanvas.h"
#include "viewer/views/ImageCanvas.h"
#include "workspace/EnhanceState.h"

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPromise>
#include <QPainter>
#include <QTest>
#include <QToolButton>
#include <QWidgetAction>

namespace {

using Item = WorkspaceToolbar::Item;
} // namespace

// Items print as their raw values.
void PrintTo(WorkspaceToolbar::Item item, std::ostream *out)
{
    *out << WorkspaceToolbar::info(item).rawValue;
}

namespace {

using Mode = WorkspaceStore::Mode;
using ZoomAction = WorkspaceToolbar::ZoomAction;

// A laid-out canvas whose scale the test sets.
class FakeCanvas final : public QObject, public ZoomableCanvas
{
public:
    QObject *canvasObject() override { return this; }
    // Returns a filled optional even before any window exists, so the canvas state sees this fake
    // as laid out as soon as it is attached.
    std::optional<ViewportTransform> viewportTransform() const override { return transform; }
    // The zoom calls only leave a word in the log and don't touch the transform. A test therefore
    // sees which call the toolbar made, while the scale stays where the test put it.
    void zoomToFit(bool) override { calls.append(QStringLiteral("fit")); }
    void setScale(double, QPointF, bool) override { calls.append(QStringLiteral("scale")); }
    QPointF zoomAnchor() const override { return {}; }
    void reportUserZoom() override {}
    void setSizingMode(CanvasSizingMode mode) override
    {
        // Other sizing modes leave no word, so a test that expects exactly one "scale" in the log
        // isn't upset by a mode change that comes with the zoom.
        if (mode == CanvasSizingMode::actual)
            calls.append(QStringLiteral("actual"));
    }
    double backingScaleFactor() const override { return 1; }
    QSizeF visibleSize() const override { return transform.viewportSize; }
    void setScaleObserver(std::function<void(double)> observer) override
    {
        // The observer hears the scale once, on registration, and isn't kept. A later change of
        // transform.scale is therefore not reported by itself: the canvas has to be detached and
        // attached again, as the largest-scale case does. An empty function is skipped because
        // calling one throws.
        if (observer)
            observer(transform.scale);
    }
    void setUserZoomObserver(std::function<void(double)>) override {}

    // The start scale lies between the limits, so both zoom directions are possible. With these
    // sizes 800 / 4000 = 0.2 fits the width, and 2000 * 0.2 = 400 leaves room in a height of 600.
    ViewportTransform transform{{4000, 2000}, {800, 600}, 0.2};
    QStringList calls;
};

// Holds the window, toolbar and fake canvas that the tests share. A test first gets a store from
// makeStore() or openTwo() and then calls makeToolbar(), which hands that store to the toolbar.
// The lookup helpers read m_toolbar, so they may be used only after makeToolbar().
class WorkspaceToolbarTest : public WorkspaceStoreTest
{
protected:
    ~WorkspaceToolbarTest() override
    {
        // The window owns the toolbar and the text field, so this deletes them too, and m_toolbar
        // is cleared because it would dangle. Doing it here takes the toolbar down while the
        // members, among them the call log its operations write to, and the base class with the
        // store are still alive.
        m_window.reset();
        m_toolbar = nullptr;
    }

    // The operations append a word to the log instead of opening anything. With hasGridView set,
    // the Grid entry can be used; tests that pass empty operations get a toolbar whose Grid and
    // "Resize Image…" entries are off. The lambdas hold this fixture, which must outlive the
    // toolbar.
    WorkspaceToolbar::Operations recordingOperations()
    {
        WorkspaceToolbar::Operations operations;
        operations.showResize = [this](WorkspaceStore &) { calls.append(QStringLiteral("resize")); };
        operations.toggleMarkup = [this](WorkspaceStore &) { calls.append(QStringLiteral("markup")); };
        operations.hasGridView = true;
        return operations;
    }

    // The toolbar in a shown main window with a text field.
    WorkspaceToolbar &makeToolbar(WorkspaceToolbar::Operations operations)
    {
        m_window = std::make_unique<QMainWindow>();
        m_field = new QLineEdit;
        // The main window takes ownership of the field here and of the toolbar below, so both raw
        // pointers are good for as long as m_window lives.
        m_window->setCentralWidget(m_field);
        m_toolbar = new WorkspaceToolbar(store(), std::move(operations));
        m_window->addToolBar(m_toolbar);
        // A tool bar moves items that don't fit behind an extension button. The window is wide so
        // that the buttons the tests click are laid out and visible.
        m_window->resize(1400, 400);
        m_window->show();
        m_window->activateWindow();
        // A widget reports focus only in an active window, which the Undo test depends on. This is
        // an EXPECT because an ASSERT can't be used in a function that returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        return *m_toolbar;
    }

    // Two shown made-up images, the first active, and a laid-out canvas.
    void openTwo()
    {
        ASSERT_TRUE(openScripted({QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
        // Comes after the images are open, since the canvas state is looked up from the store.
        // From here on zooming has a canvas to act on.
        canvasState(store()).attach(m_canvas);
    }

    // Returns null when the item isn't in the current layout, because a tool bar makes widgets
    // only for the actions added to it. Tests that click an item outside the defaults, such as
    // Compare, first set a layout that has it.
    QToolButton *button(Item item) const
    {
        return qobject_cast<QToolButton *>(m_toolbar->widgetForAction(m_toolbar->action(item)));
    }
    bool enabled(Item item) const { return m_toolbar->action(item)->isEnabled(); }
    // The checks come in menu order, Viewer then Grid. Compare has no entry of its own, so in that
    // mode the list is {false, false}.
    QList<bool> viewModeChecks() const
    {
        QList<bool> checks;
        for (QAction *entry : m_toolbar->viewModeMenu()->actions())
            checks.append(entry->isChecked());
        return checks;
    }
    // Looks at the last recipe step and gives null for an empty recipe. Opposite turns cancel out,
    // so null after a rotate right and a rotate left means the image is back where it began. Call
    // it again after each edit instead of keeping the pointer.
    const OrthogonalTransform *geometry()
    {
        const QList<EditRecipe::Step> &steps = store().currentEditSession()->recipe().steps;
        return steps.isEmpty() ? nullptr : steps.constLast().get<OrthogonalTransform>();
    }

    FakeCanvas m_canvas;
    std::unique_ptr<QMainWindow> m_window;
    QLineEdit *m_field = nullptr;
    WorkspaceToolbar *m_toolbar = nullptr;
    QStringList calls;
};

QString id(const char *raw)
{
    return WorkspaceToolbar::itemIdentifierPrefix + QLatin1String(raw);
}

TEST_F(WorkspaceToolbarTest, AFreshToolbarShowsTheDefaultsAndOffersEveryItem)
{
    makeStore();
    WorkspaceToolbar &toolbar = makeToolbar({});
    const QString space = WorkspaceToolbar::spaceIdentifier;
    const QString flexible = WorkspaceToolbar::flexibleSpaceIdentifier;
    // The space stands here five times, which a layout allows for spaces but not for items. The 16
    // items and 6 spacers make 22 entries; the other 8 items are on offer but not in the default
    // layout.
    const QStringList defaults{id("viewMode"), id("undo"),      id("redo"),     space,        id("erase"),
                               id("removeBackground"),          id("enhance"),  flexible,     id("markup"),
                               space,        id("rotateLeft"),  id("crop"),     id("resize"), space,
                               id("compress"), id("share"),     space,          id("copyText"), id("translate"),
                               space,        id("zoom"),        id("info")};
    EXPECT_EQ(toolbar.itemIdentifiers(), defaults);
    EXPECT_EQ(WorkspaceToolbar::defaultIdentifiers(), defaults);
    EXPECT_EQ(toolbar.toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(toolbar.objectName(), QStringLiteral("app.ostrani.workspace.toolbar.s12"));

    const QStringList allowed = WorkspaceToolbar::allowedIdentifiers();
    // That is 24 items followed by the flexible and the fixed space. The size is asserted because
    // the lookups below index into the list.
    ASSERT_EQ(allowed.size(), 26);
    EXPECT_EQ(allowed.first(), id("open"));
    EXPECT_EQ(allowed.at(23), id("actualSize"));
    EXPECT_EQ(allowed.mid(24), (QStringList{flexible, space}));

    // Every item has its own action, icon and identifier; none registers a
    // key sequence, which would fight the menu's.
    for (const QString &identifier : allowed.mid(0, 24)) {
        // Dereferencing is fine for these 24 since each names an item. The lookup comes back empty
        // for an unknown identifier and for a space, as checked at the end of the test.
        const QAction *action = toolbar.action(*WorkspaceToolbar::item(identifier));
        EXPECT_EQ(action->property("identifier").toString(), identifier);
        EXPECT_EQ(action->objectName(), identifier);
        EXPECT_FALSE(action->icon().isNull()) << qPrintable(identifier);
        EXPECT_TRUE(action->shortcuts().isEmpty()) << qPrintable(identifier);
    }
    for (QMenu *menu : {toolbar.viewModeMenu(), toolbar.adjustMenu()}) {
        for (const QAction *entry : menu->actions())
            EXPECT_TRUE(entry->shortcuts().isEmpty()) << qPrintable(entry->text());
    }
    EXPECT_FALSE(WorkspaceToolbar::item(QStringLiteral("app.ostrani.toolbar.nothing")));
    EXPECT_FALSE(WorkspaceToolbar::item(space));
}

TEST_F(WorkspaceToolbarTest, ItemsCarryTheirTextsPrioritiesAndKinds)
{
    makeStore();
    WorkspaceToolbar &toolbar = makeToolbar({});
    // Puts every item on the toolbar, because Adjust and Convert To are not among the defaults and
    // would have no button to look at.
    toolbar.setItemIdentifiers(WorkspaceToolbar::allowedIdentifiers());
    struct Row
    {
        Item item;
        QString label;
        QString toolTip;
        int priority;
    };
    // A sample that covers the three priorities, -1000, 0 and 1000, and items whose tooltip
    // differs from their label, such as "Cutout" with "Remove Background".
    const Row rows[] = {
        {Item::open, QStringLiteral("Open\u2026"), QStringLiteral("Open\u2026"), -1000},
        {Item::viewMode, QStringLiteral("View Mode"), QStringLiteral("View Mode"), 1000},
        {Item::compare, QStringLiteral("Compare Two Images"),
         QStringLiteral("Compare selected images side by side (select 2 or more; uses the first 2)"), -1000},
        {Item::redo, QStringLiteral("Redo"), QStringLiteral("Redo"), 0},
        {Item::removeBackground, QStringLiteral("Cutout"), QStringLiteral("Remove Background"), 1000},
        {Item::compress, QStringLiteral("Compress"), QStringLiteral("Compress Images (Keeps Dimensions)"), 1000},
        {Item::rotateLeft, QStringLiteral("Rotate Left"), QStringLiteral("Rotate Left (Shift: Rotate Right)"), 0},
        {Item::resize, QStringLiteral("Resize"), QStringLiteral("Resize Image\u2026"), 0},
        {Item::copyText, QStringLiteral("Text"), QStringLiteral("Text"), -1000},
        {Item::actualSize, QStringLiteral("Actual Size"), QStringLiteral("Actual Size"), -1000},
    };
    for (const Row &row : rows) {
        const QAction *action = toolbar.action(row.item);
        EXPECT_EQ(action->text(), row.label);
        EXPECT_EQ(action->toolTip(), row.toolTip);
        EXPECT_EQ(action->property("priority").toInt(), row.priority) << qPrintable(row.label);
    }

    // Toggles are checkable; View Mode, Adjust and Convert To open their
    // menus at once.
    for (Item toggle : {Item::erase, Item::removeBackground, Item::enhance, Item::markup, Item::copyText,
                        Item::translate})
        EXPECT_TRUE(toolbar.action(toggle)->isCheckable());
    EXPECT_FALSE(toolbar.action(Item::undo)->isCheckable());
    for (Item menu : {Item::viewMode, Item::adjust, Item::convert}) {
        ASSERT_NE(button(menu), nullptr);
        EXPECT_EQ(button(menu)->popupMode(), QToolButton::InstantPopup);
        EXPECT_NE(toolbar.action(menu)->menu(), nullptr);
    }

    // Zoom: two 30 px segments whose tooltips say how else to zoom.
    QCoreApplication::processEvents();
    // Zoom is a widget action holding two buttons, not a plain tool button, so its halves are
    // reached through zoomSegment() and not through button().
    EXPECT_NE(qobject_cast<QWidgetAction *>(toolbar.action(Item::zoom)), nullptr);
    for (auto [zoom, name] : {std::pair{ZoomAction::zoomOut, "Zoom Out"}, std::pair{ZoomAction::zoomIn, "Zoom In"}}) {
        QToolButton *segment = toolbar.zoomSegment(zoom);
        ASSERT_NE(segment, nullptr);
        EXPECT_EQ(segment->width(), 30);
        EXPECT_EQ(segment->toolTip(), QLatin1String(name) + QStringLiteral("\nHold Ctrl and scroll to zoom."));
        EXPECT_TRUE(segment->isVisible());
    }
}

TEST_F(WorkspaceToolbarTest, ALayoutSkipsUnknownAndRepeatedItemsAndCanBeReplaced)
{
    makeStore();
    WorkspaceToolbar &toolbar = makeToolbar({});
    const QString space = WorkspaceToolbar::spaceIdentifier;
    // The unknown identifier and the second "info" are dropped and the first "info" keeps its
    // place, while both spaces stay. Seven entries become five.
    toolbar.setItemIdentifiers({id("info"), QStringLiteral("app.ostrani.toolbar.gone"), space, id("zoom"),
                                id("info"), space, id("open")});
    EXPECT_EQ(toolbar.itemIdentifiers(), (QStringList{id("info"), space, id("zoom"), space, id("open")}));
    QCoreApplication::processEvents();
    EXPECT_TRUE(button(Item::info)->isVisible());
    // The Undo action exists whether or not the layout shows it; what it lacks here is a widget.
    EXPECT_EQ(toolbar.widgetForAction(toolbar.action(Item::undo)), nullptr);

    // The zoom control moves with its item and comes back.
    toolbar.setItemIdentifiers({id("undo")});
    // One action means the old layout was cleared completely, spaces included, and not just added
    // to.
    EXPECT_EQ(toolbar.actions().size(), 1);
    // The segments outlive their removal from the toolbar. They are hidden, not deleted, which is
    // why the same control can come back with the default layout.
    EXPECT_FALSE(toolbar.zoomSegment(ZoomAction::zoomIn)->isVisible());
    toolbar.setItemIdentifiers(WorkspaceToolbar::defaultIdentifiers());
    EXPECT_EQ(toolbar.itemIdentifiers(), WorkspaceToolbar::defaultIdentifiers());
    QCoreApplication::processEvents();
    EXPECT_TRUE(toolbar.zoomSegment(ZoomAction::zoomIn)->isVisible());
}

// Injected states and what the items show in them.
struct EnablingCase
{
    // The text before a colon becomes the test's name, so it has to be unique among the cases;
    // what follows the colon is for the reader.
    const char *name;
    std::function<void(WorkspaceStore &, FakeCanvas &)> setUp;
    // The full set, in any order: an item that is not listed must be off, just as one missing from
    // the list below must be unchecked.
    QList<Item> enabled;
    QList<Item> on;
    bool zoomOut;
    bool zoomIn;
    QString viewModeSymbol;
    QList<bool> viewModeChecks;
    // The state keeps the store busy.
    bool busy = false;
};

class WorkspaceToolbarEnablingTest : public WorkspaceToolbarTest, public ::testing::WithParamInterface<EnablingCase>
{
};

// The items that edit the image. They come and go together in these cases: all are on in the
// viewer, the grid and compare, and all are off with markup open or while the store is busy.
const QList<Item> editing{Item::rotateLeft, Item::rotateRight, Item::crop, Item::resize, Item::convert, Item::flipHorizontal,
                          Item::flipVertical, Item::adjust, Item::erase, Item::removeBackground, Item::enhance};

QList<Item> plus(QList<Item> items, const QList<Item> &more)
{
    return items + more;
}

TEST_P(WorkspaceToolbarEnablingTest, ItemsFollowTheState)
{
    const EnablingCase &state = GetParam();
    openTwo();
    // Runs before the toolbar is built, so each case checks that the toolbar reads a state it
    // finds and not only changes it is told of.
    state.setUp(store(), m_canvas);
    // A busy case is one whose state keeps the store from going idle, so waiting for it would run
    // into the time limit.
    if (!state.busy) {
        ASSERT_TRUE(waitUntil([&] { return store().isIdle(); }));
    }
    WorkspaceToolbar &toolbar = makeToolbar(recordingOperations());
    // Applies the state at once. Otherwise the refresh would wait for the event loop and the
    // checks below would see the actions as first built.
    toolbar.refreshItems();

    QList<Item> enabledItems;
    QList<Item> onItems;
    // The found lists are not sorted, only the expected ones are. The comparison therefore also
    // needs items() to go through the items in ascending enum order.
    for (const WorkspaceToolbar::ItemInfo &row : WorkspaceToolbar::items()) {
        if (toolbar.action(row.item)->isEnabled())
            enabledItems.append(row.item);
        if (toolbar.action(row.item)->isChecked())
            onItems.append(row.item);
        // The rules answer the same as the actions show.
        EXPECT_EQ(toolbar.isItemEnabled(row.item), toolbar.action(row.item)->isEnabled());
    }
    const auto sorted = [](QList<Item> items) {
        std::sort(items.begin(), items.end());
        return items;
    };
    EXPECT_EQ(enabledItems, sorted(state.enabled));
    EXPECT_EQ(onItems, sorted(state.on));
    EXPECT_EQ(toolbar.zoomSegment(ZoomAction::zoomOut)->isEnabled(), state.zoomOut);
    EXPECT_EQ(toolbar.zoomSegment(ZoomAction::zoomIn)->isEnabled(), state.zoomIn);
    EXPECT_EQ(toolbar.action(Item::viewMode)->property("symbol").toString(), state.viewModeSymbol);
    EXPECT_EQ(viewModeChecks(), state.viewModeChecks);
    // The menu form says the same as the item.
    QAction *form = toolbar.menuForm(Item::actualSize);
    // Actual Size is on in some cases and off in others, so comparing the two covers both answers
    // of the form.
    EXPECT_EQ(form->isEnabled(), toolbar.action(Item::actualSize)->isEnabled());
    EXPECT_EQ(form->property("identifier").toString(), id("actualSize"));
}

INSTANTIATE_TEST_SUITE_P(
    States, WorkspaceToolbarEnablingTest,
    ::testing::Values(
        EnablingCase{"viewer",
                     [](WorkspaceStore &, FakeCanvas &) {},
                     plus(editing, {Item::open, Item::viewMode, Item::markup, Item::zoom, Item::info,
                                    Item::actualSize, Item::copyText, Item::translate}),
                     {},
                     true,
                     true,
                     QStringLiteral("photo"),
                     {true, false}},
        EnablingCase{"grid: no zoom even with a canvas",
                     [](WorkspaceStore &store, FakeCanvas &) { store.setMode(Mode::grid); },
                     // Live Text needs the viewer; translation does not.
                     plus(editing, {Item::open, Item::viewMode, Item::markup, Item::info, Item::translate}),
                     {},
                     false,
                     false,
                     QStringLiteral("square.grid.2x2"),
                     {false, true}},
        EnablingCase{"largest scale: only Zoom In off",
                     [](WorkspaceStore &store, FakeCanvas &canvas) {
                         // The scale has to change before the canvas is attached again, because
                         // the fake reports it only at that moment.
                         canvas.transform.scale = ViewportTransform::maximumScale;
                         canvasState(store).detach(canvas);
                         canvasState(store).attach(canvas);
                     },
                     plus(editing, {Item::open, Item::viewMode, Item::markup, Item::zoom, Item::info,
                                    Item::actualSize, Item::copyText, Item::translate}),
                     {},
                     true,
                     false,
                     QStringLiteral("photo"),
                     {true, false}},
        EnablingCase{"markup open: no view mode, markup on",
                     [](WorkspaceStore &store, FakeCanvas &) { store.setMarkup(standIn<MarkupState>()); },
                     {Item::markup, Item::zoom, Item::info, Item::actualSize},
                     {Item::markup},
                     true,
                     true,
                     QStringLiteral("photo"),
                     {true, false}},
        EnablingCase{"compare: photo without a check",
                     [](WorkspaceStore &store, FakeCanvas &) {
                         // Everything is selected first because Compare works on the selection and
                         // needs two images, which is just what openTwo() opens.
                         store.selectAll();
                         store.setMode(Mode::compare);
                     },
                     plus(editing, {Item::open, Item::viewMode, Item::compare, Item::markup, Item::zoom, Item::info,
                                    Item::actualSize, Item::copyText, Item::translate}),
                     {},
                     true,
                     true,
                     QStringLiteral("photo"),
                     {false, false}},
        EnablingCase{"no canvas and busy",
                     [](WorkspaceStore &store, FakeCanvas &canvas) {
                         // Without a canvas both zoom segments are off, and the writing flag turns
                         // off the editing items and the rest, which leaves Info.
                         canvasState(store).detach(canvas);
                         store.setWriting(true);
                     },
                     {Item::info},
                     {},
                     false,
                     false,
                     QStringLiteral("photo"),
                     {true, false},
                     true}),
    [](const ::testing::TestParamInfo<EnablingCase> &info) {
        std::string name;
        // Test names may hold only letters, digits and underscores. "grid: no zoom even with a
        // canvas" becomes "grid", and "no canvas and busy" becomes "no_canvas_and_busy". The cast
        // is there because isalnum() is undefined for negative char values.
        for (const char *c = info.param.name; *c && *c != ':'; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST_F(WorkspaceToolbarTest, ClicksActOnTheStoreAndShiftClickRotatesTheOtherWay)
{
    openTwo();
    WorkspaceToolbar &toolbar = makeToolbar(recordingOperations());
    toolbar.setItemIdentifiers(WorkspaceToolbar::allowedIdentifiers());

    // The modifier is sent with the click itself, so one item turns the image either way: with
    // Shift held, Rotate Left has to give the transform of rotate right.
    QTest::mouseClick(button(Item::rotateLeft), Qt::LeftButton, Qt::ShiftModifier);
    ASSERT_NE(geometry(), nullptr);
    EXPECT_EQ(*geometry(), transformOf(GeometryCommand::rotateRight));
    QTest::mouseClick(button(Item::rotateLeft), Qt::LeftButton);
    EXPECT_EQ(geometry(), nullptr) << "a plain click rotates back left";
    QTest::mouseClick(button(Item::flipVertical), Qt::LeftButton);
    ASSERT_NE(geometry(), nullptr);
    EXPECT_EQ(*geometry(), transformOf(GeometryCommand::flipVertical));

    QTest::mouseClick(button(Item::info), Qt::LeftButton);
    EXPECT_TRUE(store().isInspectorPresented());
    QTest::mouseClick(button(Item::resize), Qt::LeftButton);
    QTest::mouseClick(button(Item::markup), Qt::LeftButton);
    // The Adjust menu's "Resize Image…" is the Resize item's action.
    toolbar.adjustMenu()->actions().at(0)->trigger();
    // The log holds the clicks on Resize and Markup and then the menu entry, so the second
    // "resize" shows that entry and item end in the same operation.
    EXPECT_EQ(calls, (QStringList{"resize", "markup", "resize"}));

    QTest::mouseClick(button(Item::actualSize), Qt::LeftButton);
    EXPECT_TRUE(m_canvas.calls.contains(QStringLiteral("actual")));
    // Emptied so that the next check can demand "scale" as the sole call.
    m_canvas.calls.clear();
    QTest::mouseClick(toolbar.zoomSegment(ZoomAction::zoomIn), Qt::LeftButton);
    EXPECT_EQ(m_canvas.calls, QStringList{"scale"});

    // Share needs the window's share action.
    EXPECT_FALSE(toolbar.isItemEnabled(Item::share));
    int shares = 0;
    store().presentShare = [&shares] { ++shares; };
    // The share handler was set just now, so the item is refreshed before the click; a disabled
    // button would swallow it.
    toolbar.refreshItems();
    QTest::mouseClick(button(Item::share), Qt::LeftButton);
    EXPECT_EQ(shares, 1);

    // The View Mode menu switches the mode; Compare compares.
    toolbar.viewModeMenu()->actions().at(1)->trigger();
    EXPECT_EQ(store().mode(), Mode::grid);
    toolbar.viewModeMenu()->actions().at(0)->trigger();
    EXPECT_EQ(store().mode(), Mode::viewer);
    store().selectAll();
    // Lets the queued refresh enable Compare for the new selection. Without it the click would
    // land on a button that is still off.
    QCoreApplication::processEvents();
    QTest::mouseClick(button(Item::compare), Qt::LeftButton);
    EXPECT_EQ(store().mode(), Mode::compare);
}

TEST_F(WorkspaceToolbarTest, TheEnhanceItemWaitsForTheRunThenLeavesAFailureOrAppliesAResult)
{
    ScriptedImages small;
    // The source is 100 by 75 and the result delivered below is 400 by 300, four times each side.
    small.add(QStringLiteral("a.jpg"), {{100, 75}});
    ASSERT_TRUE(openScripted({QStringLiteral("a.jpg")}, small));
    QList<std::shared_ptr<QPromise<PixelSnapshot>>> runs;
    // Each run gets a started promise that the test keeps and finishes by hand. That holds the
    // store in the working phase for as long as needed and lets the test choose between failure
    // and success.
    store().generateEnhancedImage = [&runs](QImage, WorkspaceStoreServices::EnhanceProgress, CancellationToken) {
        auto promise = std::make_shared<QPromise<PixelSnapshot>>();
        promise->start();
        runs.append(promise);
        return futureResult(promise->future());
    };
    WorkspaceToolbar &toolbar = makeToolbar(recordingOperations());
    toolbar.setItemIdentifiers(WorkspaceToolbar::allowedIdentifiers());
    // Refreshes first because a disabled button ignores clicks. The same click opens the tool,
    // leaves a failed run or applies a finished result, depending on the phase the enhancement is
    // in.
    const auto click = [&] {
        toolbar.refreshItems();
        QTest::mouseClick(button(Item::enhance), Qt::LeftButton);
    };

    click();
    ASSERT_TRUE(store().enhancement());
    // The tool is open right after the click, but the run itself may begin later, so the test
    // waits before it takes runs[0].
    ASSERT_TRUE(waitUntil([&] { return runs.size() == 1; }));
    toolbar.refreshItems();
    EXPECT_FALSE(enabled(Item::enhance)) << "not while the run works";
    EXPECT_TRUE(toolbar.action(Item::enhance)->isChecked());
    EXPECT_FALSE(enabled(Item::undo));
    // The exception has to be stored before finish(), since a finished future takes no more
    // outcomes. The same order holds for the result of the second run.
    runs[0]->setException(std::make_exception_ptr(AIModelError::unavailable()));
    runs[0]->finish();
    // After a failure the enhancement object is still there in its failed phase, and it takes
    // another click to leave it.
    ASSERT_TRUE(waitUntil([&] { return store().enhancement()->phase() == EnhanceState::Phase::failed; }));
    click();
    EXPECT_FALSE(store().enhancement()) << "a failed run is left";

    click();
    ASSERT_TRUE(waitUntil([&] { return runs.size() == 2; }));
    QImage enhanced(400, 300, QImage::Format_RGBA8888_Premultiplied);
    enhanced.fill(Qt::green);
    runs[1]->addResult(PixelSnapshot{QUuid::createUuid(), enhanced});
    runs[1]->finish();
    ASSERT_TRUE(waitUntil([&] { return store().enhancement()->hasResult(); }));
    toolbar.refreshItems();
    EXPECT_TRUE(enabled(Item::undo)) << "Undo leaves the tool";
    click();
    EXPECT_FALSE(store().enhancement());
    // The failed run has left nothing in the recipe, so the one step comes from the second run.
    EXPECT_EQ(store().currentEditSession()->recipe().steps.size(), 1) << "the result is applied";
}

TEST_F(WorkspaceToolbarTest, MenuFormsActAsTheirItems)
{
    openTwo();
    WorkspaceToolbar &toolbar = makeToolbar(recordingOperations());
    QAction *info = toolbar.menuForm(Item::info);
    // The form is made once and then handed out again, so its state can be kept up to date and a
    // holder's pointer stays the current one.
    EXPECT_EQ(info, toolbar.menuForm(Item::info)) << "one form per item";
    EXPECT_EQ(info->text(), QStringLiteral("Info"));
    EXPECT_EQ(info->property("priority").toInt(), -1000);
    info->trigger();
    EXPECT_TRUE(store().isInspectorPresented());

    // View Mode, Zoom and Adjust carry their own menus, separate from the
    // toolbar's.
    QMenu *modes = toolbar.menuForm(Item::viewMode)->menu();
    ASSERT_NE(modes, nullptr);
    EXPECT_NE(modes, toolbar.viewModeMenu());
    modes->actions().at(1)->trigger();
    EXPECT_EQ(store().mode(), Mode::grid);
    QCoreApplication::processEvents();
    EXPECT_EQ(modes->actions().at(1)->isChecked(), true);
    // Entry 0 is Zoom Out and entry 1 Zoom In. Both this and the check mark above change with the
    // queued refresh, hence the event processing after each switch of mode.
    EXPECT_FALSE(toolbar.menuForm(Item::zoom)->menu()->actions().at(1)->isEnabled()) << "no zoom in the grid";
    modes->actions().at(0)->trigger();
    QCoreApplication::processEvents();
    QMenu *zoom = toolbar.menuForm(Item::zoom)->menu();
    ASSERT_EQ(zoom->actions().size(), 2);
    EXPECT_EQ(zoom->actions().at(0)->text(), QStringLiteral("Zoom Out"));
    zoom->actions().at(1)->trigger();
    EXPECT_EQ(m_canvas.calls, QStringList{"scale"});
    QMenu *adjust = toolbar.menuForm(Item::adjust)->menu();
    ASSERT_EQ(adjust->actions().size(), 4);
    adjust->actions().at(3)->trigger();
    ASSERT_NE(geometry(), nullptr);
    EXPECT_EQ(*geometry(), transformOf(GeometryCommand::rotateRight));
    // Convert To: the two formats and the metadata switch, on the store.
    QAction *convert = toolbar.menuForm(Item::convert);
    ASSERT_TRUE(convert->isEnabled());
    const QList<QAction *> entries = convert->menu()->actions();
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries.at(0)->text(), QStringLiteral("Convert to JPEG"));
    EXPECT_EQ(entries.at(1)->text(), QStringLiteral("Convert to PNG"));
    EXPECT_TRUE(entries.at(2)->isSeparator());
    EXPECT_TRUE(entries.at(3)->isChecked()) << "every window starts preserving metadata";
    entries.at(3)->trigger();
    EXPECT_FALSE(store().preservesConversionMetadata());
    // No events are processed in between, so the check mark has to follow the store within the
    // trigger itself.
    EXPECT_FALSE(entries.at(3)->isChecked());
    entries.at(1)->trigger();
    // Either answer will do, because a quick conversion may already have its result by the time
    // this is read.
    EXPECT_TRUE(store().conversionProgress().has_value() || store().conversionResult()) << "the conversion started";
    toolbar.refreshItems();
    EXPECT_FALSE(toolbar.action(Item::convert)->isEnabled()) << "one conversion at a time";
    // Waits for the conversion to end so that it doesn't run on into the fixture's teardown.
    ASSERT_TRUE(waitUntil([&] { return store().conversionResult() != nullptr; }));
}

TEST_F(WorkspaceToolbarTest, DisabledEntriesDoNothing)
{
    openTwo();
    // Without the grid view or the resize sheet their entries stay off.
    WorkspaceToolbar &toolbar = makeToolbar({});
    QAction *grid = toolbar.viewModeMenu()->actions().at(1);
    // Menus show the text after a tab in the shortcut column. That displays a key without
    // registering one, and the comparison takes only the part before the tab.
    EXPECT_EQ(grid->text().section(u'\t', 0, 0), QStringLiteral("Grid"));
    EXPECT_FALSE(grid->isEnabled());
    // Takes the entry's index and goes past the disabled QAction, so the toolbar must check for
    // itself that the mode can be chosen.
    toolbar.selectMode(1);
    EXPECT_EQ(store().mode(), Mode::viewer);
    EXPECT_FALSE(toolbar.adjustMenu()->actions().at(0)->isEnabled());
    EXPECT_TRUE(toolbar.adjustMenu()->actions().at(3)->isEnabled());

    // With markup open the view mode stays and nothing rotates.
    store().setMarkup(standIn<MarkupState>());
    // These two calls also bypass the actions, and no refresh has run since markup opened. The
    // recipe stays empty only if the rules are asked at the time of the call.
    toolbar.perform(Item::rotateRight);
    toolbar.selectAdjustment(1);
    EXPECT_TRUE(store().currentEditSession()->recipe().isEmpty());
}

TEST_F(WorkspaceToolbarTest, UndoTakesBackTheFocusedFieldsTypingElseTheImagesEdits)
{
    openTwo();
    WorkspaceToolbar &toolbar = makeToolbar({});
    toolbar.perform(Item::rotateRight);
    ASSERT_NE(geometry(), nullptr);

    m_field->setFocus();
    // Undo goes by the focus, so without it the click below would test the image's history instead
    // of the field's.
    ASSERT_TRUE(m_field->hasFocus());
    QTest::keyClicks(m_field, QStringLiteral("new name"));
    QCoreApplication::processEvents();
    ASSERT_TRUE(toolbar.action(Item::undo)->isEnabled());
    QTest::mouseClick(button(Item::undo), Qt::LeftButton);
    EXPECT_TRUE(m_field->hasFocus()) << "the click leaves the focus in the field";
    // The whole text goes in one step because a line edit joins typing without a break into one
    // undo entry.
    EXPECT_EQ(m_field->text(), QString());
    EXPECT_NE(geometry(), nullptr) << "the image keeps its rotation";

    // Away from the field Undo takes back the rotation; Redo brings it back.
    m_field->clearFocus();
    // The toolbar learns of the lost focus through a refresh; until then Undo could still answer
    // for the field.
    QCoreApplication::processEvents();
    toolbar.action(Item::undo)->trigger();
    EXPECT_EQ(geometry(), nullptr);
    QCoreApplication::processEvents();
    ASSERT_TRUE(toolbar.action(Item::redo)->isEnabled());
    toolbar.action(Item::redo)->trigger();
    EXPECT_NE(geometry(), nullptr);

    // An open erase tool answers Undo itself: the window's history is left
    // alone and Redo waits.
    store().setErase(std::make_shared<EraseState>(PixelSize{8, 8}, std::nullopt));
    toolbar.refreshItems();
    EXPECT_FALSE(toolbar.action(Item::undo)->isEnabled());
    EXPECT_FALSE(toolbar.action(Item::redo)->isEnabled());
    // Starting a stroke is enough to give the tool something to undo. Before it Undo was off,
    // although the window's history still held the rotation.
    store().erase()->beginStroke({1, 1});
    QCoreApplication::processEvents();
    ASSERT_TRUE(toolbar.action(Item::undo)->isEnabled()) << "the tool's last stroke";
    toolbar.action(Item::undo)->trigger();
    EXPECT_TRUE(store().erase()->strokes().isEmpty());
    EXPECT_NE(geometry(), nullptr) << "the rotation stays";
    EXPECT_FALSE(toolbar.action(Item::redo)->isEnabled());
}

TEST_F(WorkspaceToolbarTest, TheEraseItemOpensTheToolAndThenIsItsDone)
{
    openTwo();
    WorkspaceToolbar &toolbar = makeToolbar({});
    QCoreApplication::processEvents();
    ASSERT_TRUE(toolbar.action(Item::erase)->isEnabled());
    // Triggering a disabled action does nothing, so the state is asserted before each trigger to
    // tell a dead item from a failing tool.
    toolbar.action(Item::erase)->trigger();
    ASSERT_TRUE(store().erase());
    QCoreApplication::processEvents();
    EXPECT_TRUE(toolbar.action(Item::erase)->isChecked());
    ASSERT_TRUE(toolbar.action(Item::erase)->isEnabled()) << "Done stays at hand";
    toolbar.action(Item::erase)->trigger();
    EXPECT_FALSE(store().erase()) << "without strokes Done closes at once";
}

TEST_F(WorkspaceToolbarTest, ManyChangesInOneTurnGiveOneRefresh)
{
    openTwo();
    WorkspaceToolbar &toolbar = makeToolbar({});
    QCoreApplication::processEvents();
    // Read after the events left over from opening and building have run, so that refreshes still
    // due from them aren't counted below.
    const int before = toolbar.refreshCount();

    CanvasState &canvas = canvasState(store());
    UndoManager &edits = store().currentEditSession()->undoManager();
    // That makes 25 * 4 = 100 signals from four sources: the store, the canvas state, the file
    // history and the image's edit history. They must share one pending refresh.
    for (int i = 0; i < 25; ++i) {
        Q_EMIT store().thumbnailSizeChanged(100 + i);
        Q_EMIT canvas.canZoomInChanged(i % 2);
        Q_EMIT store().fileUndo().canUndoChanged(i % 2);
        Q_EMIT edits.canRedoChanged(i % 2);
    }
    EXPECT_EQ(toolbar.refreshCount(), before);
    QCoreApplication::processEvents();
    EXPECT_EQ(toolbar.refreshCount(), before + 1);

    // A change nobody told the toolbar about shows after the turn.
    store().setMode(Mode::grid);
    // Still the old answer, as the mode change only queues a refresh. A caller that needs the
    // current state within the same turn has to ask isItemEnabled() or call refreshItems().
    EXPECT_TRUE(toolbar.action(Item::zoom)->isEnabled());
    QCoreApplication::processEvents();
    EXPECT_FALSE(toolbar.action(Item::zoom)->isEnabled());
    EXPECT_EQ(toolbar.refreshCount(), before + 2);
}

TEST_F(WorkspaceToolbarTest, ANewToggleStartsPlainAndShowsItsToolFromTheNextRefresh)
{
    openTwo();
    store().setMarkup(standIn<MarkupState>());
    // Stands alone without a window and isn't stored in m_toolbar, so the fixture's lookup helpers
    // can't be used here. Being a local, it goes before the store does.
    WorkspaceToolbar toolbar(store(), recordingOperations());
    EXPECT_FALSE(toolbar.action(Item::markup)->isChecked());
    QCoreApplication::processEvents();
    EXPECT_TRUE(toolbar.action(Item::markup)->isChecked());
    store().setMarkup(nullptr);
    QCoreApplication::processEvents();
    EXPECT_FALSE(toolbar.action(Item::markup)->isChecked());
}

TEST_F(WorkspaceToolbarTest, TheBridgeAddsTheToolbarToTheMainWindowOnce)
{
    makeStore();
    QMainWindow window;
    // On the heap because the test deletes it before the window. The window, its parent by then,
    // drops it from its children and won't delete it again.
    auto *view = new WorkspaceView(store());
    window.setCentralWidget(view);
    // A QPointer turns null when its object is deleted, which lets the test see that the toolbar
    // has gone without touching freed memory.
    QPointer<WorkspaceToolbar> toolbar = new WorkspaceToolbar(store(), {});
    view->bridge().attachToolbar(toolbar);
    view->bridge().refresh();
    view->bridge().refresh();
    // Two refreshes and still one tool bar: adding it must be repeatable, since refresh() can run
    // many times.
    EXPECT_EQ(window.findChildren<QToolBar *>(), QList<QToolBar *>{toolbar.data()});
    EXPECT_EQ(window.toolBarArea(toolbar), Qt::TopToolBarArea);

    // A view that goes takes its toolbar along.
    delete view;
    EXPECT_TRUE(toolbar.isNull());
    EXPECT_TRUE(window.findChildren<QToolBar *>().isEmpty());
}

TEST(SymbolIconsTest, EverySymbolHasBundledLightAndDarkIconsThatDraw)
{
    for (const QString &symbol : knownSymbols()) {
        for (bool dark : {false, true}) {
            const QIcon icon = bundledSymbolIcon(symbol, dark);
            ASSERT_FALSE(icon.isNull()) << qPrintable(symbol) << (dark ? " dark" : " light");
            // Starts fully transparent, so a single pixel with alpha above zero proves that the
            // icon drew something. An icon can be non-null and still paint nothing.
            QImage image(22, 22, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            icon.paint(&painter, image.rect());
            // The painter has to finish with the image before its pixels are read.
            painter.end();
            bool drawn = false;
            for (int y = 0; y < image.height() && !drawn; ++y) {
                for (int x = 0; x < image.width() && !drawn; ++x)
                    drawn = qAlpha(image.pixel(x, y)) > 0;
            }
            EXPECT_TRUE(drawn) << qPrintable(symbol) << (dark ? " dark" : " light");
        }
    }
    // An unknown name gives a null icon instead of a placeholder, so a caller can test for it.
    EXPECT_TRUE(symbolIcon(QStringLiteral("no.such.symbol")).isNull());
    EXPECT_FALSE(symbolIcon(QStringLiteral("rotate.left")).isNull());
}

} // namespace
