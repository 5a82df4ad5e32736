// Display mode, compare and selection changes of the store.

#include "WorkspaceStoreFixture.h"

#include <QSignalSpy>

#include <climits>

namespace {

using Mode = WorkspaceStore::Mode;

// Opens scripted pictures and changes the selection the way clicks and keys do. The tests then
// compare the store's mode and selection with what it passes on: the reports captured by
// m_transport, the focus owners in m_focus and the decodes counted by m_gate.
class SelectionTest : public WorkspaceStoreTest
{
protected:
    // Opens a, b and c (made-up pictures) and shows a in the viewer.
    void openThree()
    {
        ASSERT_TRUE(openScripted({QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")}));
        // Opening sends reports of its own. They are waited for and dropped, so a test counts just
        // those it causes.
        settle();
        m_transport->captured.clear();
    }

    // Works for names that were not opened too, which gives the tests identifiers the window
    // lacks, such as that of x.jpg.
    QString id(const char *name) const { return ImageAsset::identifier(url(QString::fromLatin1(name))); }
    QSet<QString> ids(std::initializer_list<const char *> names) const
    {
        QSet<QString> set;
        for (const char *name : names)
            set.insert(id(name));
        return set;
    }

    // Selects `names` with `active` active, as clicks would.
    void selectWithActive(std::initializer_list<const char *> names, const char *active)
    {
        // Starts from a copy of the present selection, so the fields not set here keep their
        // values.
        SelectionState selection = store().selection();
        selection.selectedIDs = ids(names);
        selection.activeID = id(active);
        store().setSelection(selection);
    }

    // Waits until the display shows `name`'s final picture.
    bool showsFinal(const char *name)
    {
        return waitForPicture(QString::fromLatin1(name), ScriptedImages::pictureSize({3000, 2000}, std::nullopt));
    }

    QStringList navigateSources() const
    {
        // One entry for each report in the order sent, so the size of the list also counts the
        // reports.
        QStringList sources;
        for (const RecordingTransport::Captured &event : eventsOf(QStringLiteral("navigate")))
            sources.append(event.properties.value(QStringLiteral("source")).toString());
        return sources;
    }
};

TEST_F(SelectionTest, CompareKeepsTheFirstTwoSelectedInDisplayOrder)
{
    openThree();
    struct Row
    {
        const char *name;
        const char *active;
        const char *expectedActive;
    };
    // With a, b and c selected, the first two in display order are a and b. An active b is among
    // them and stays, while an active c drops out and a takes over.
    const Row rows[] = {
        {"second active stays active", "b.jpg", "b.jpg"},
        {"third active hands over to the first", "c.jpg", "a.jpg"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Leaves the comparison of the previous row. Its report is cleared below, before the one
        // under test.
        store().setMode(Mode::viewer);
        selectWithActive({"c.jpg", "a.jpg", "b.jpg"}, row.active);
        m_transport->captured.clear();

        store().setMode(Mode::compare);
        EXPECT_EQ(store().mode(), Mode::compare);
        EXPECT_EQ(store().selection().selectedIDs, ids({"a.jpg", "b.jpg"}));
        EXPECT_EQ(store().selection().activeID, id(row.expectedActive));
        EXPECT_EQ(m_focus->owners.last(),
                  (WindowFocusCoordinator::Owner{WindowFocusCoordinator::Owner::Role::compare, id(row.expectedActive)}));
        EXPECT_EQ(eventsOf(QStringLiteral("compare")).size(), 1);
        // The panes are filled after the mode has changed, so their number is awaited and not
        // checked at once.
        EXPECT_TRUE(waitUntil([&] { return store().comparison().size() == 2; }));
    }
}

TEST_F(SelectionTest, CompareWithOneSelectedChangesNothing)
{
    openThree();
    const SelectionState before = store().selection();
    // Kept as a count because opening the images already made entries. The refused change must add
    // none.
    const qsizetype focusHandovers = m_focus->owners.size();
    QSignalSpy modeChanges(&store(), &WorkspaceStore::modeChanged);
    EXPECT_FALSE(store().canCompare());

    store().setMode(Mode::compare);
    EXPECT_EQ(store().mode(), Mode::viewer);
    EXPECT_EQ(store().selection(), before);
    EXPECT_EQ(modeChanges.size(), 0);
    EXPECT_EQ(m_focus->owners.size(), focusHandovers);
    EXPECT_TRUE(events().isEmpty());
}

TEST_F(SelectionTest, AClickSelectAllOrTooFewSelectedReturnToTheViewer)
{
    openThree();
    // The order matters: the check after the loop looks at the selection left by the last entry.
    const std::vector<std::pair<const char *, std::function<void()>>> exits = {
        {"click", [this] { store().select(id("c.jpg"), false, false); }},
        {"click on a compared image", [this] { store().select(id("a.jpg"), true, false); }},
        {"select all", [this] { store().selectAll(); }},
        {"one left selected", [this] { store().setSelectedIDs(ids({"b.jpg", "x.jpg"})); }},
    };
    for (const auto &[name, leave] : exits) {
        SCOPED_TRACE(name);
        // Each round starts again from two selected images, as the previous exit changed the
        // selection.
        selectWithActive({"a.jpg", "b.jpg"}, "a.jpg");
        store().setMode(Mode::compare);
        ASSERT_EQ(store().mode(), Mode::compare);
        leave();
        EXPECT_EQ(store().mode(), Mode::viewer);
        EXPECT_TRUE(store().comparison().isEmpty());
        EXPECT_NE(m_focus->owners.last().role, WindowFocusCoordinator::Owner::Role::compare);
    }
    EXPECT_EQ(store().selection().selectedIDs, ids({"b.jpg"})) << "an identifier the window lacks is dropped";

    // Three of three selected keep compare.
    selectWithActive({"a.jpg", "b.jpg"}, "a.jpg");
    store().setMode(Mode::compare);
    // Compare is entered with two images and then grows to three. The limit to the first two
    // applies on entering the mode, not to a later change of the selection.
    store().setSelectedIDs(ids({"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(store().mode(), Mode::compare);
}

TEST_F(SelectionTest, ReselectingTheModeReportsNothingButStillResets)
{
    openThree();
    store().setMode(Mode::grid);
    // Linked viewports are switched on so that choosing the same mode again has something to
    // reset.
    store().setSyncViewports(true);
    m_transport->captured.clear();

    // The mode does not change, so no grid report is due, yet the linked viewports go off and that
    // is reported once.
    store().setMode(Mode::grid);
    EXPECT_FALSE(store().syncViewports());
    EXPECT_EQ(eventsOf(QStringLiteral("grid")).size(), 0);
    EXPECT_EQ(eventsOf(QStringLiteral("compare_sync")).size(), 1) << "turning the linked viewports off";

    store().setMode(Mode::viewer);
    EXPECT_EQ(eventsOf(QStringLiteral("viewer")).size(), 1);
    EXPECT_TRUE(showsFinal("a.jpg"));
}

TEST_F(SelectionTest, KeyboardMovesClampAtTheEndsAndExtendFromTheAnchor)
{
    openThree();
    // The second argument extends the selection. The plain step from a to b also moves the anchor
    // to b, so the extending step to c selects b and c but not a.
    store().moveSelection(1, false, QStringLiteral("keyboard"));
    EXPECT_EQ(store().selection().activeID, id("b.jpg"));
    EXPECT_TRUE(showsFinal("b.jpg"));

    store().moveSelection(1, true, QStringLiteral("keyboard"));
    EXPECT_EQ(store().selection().activeID, id("c.jpg"));
    EXPECT_EQ(store().selection().selectedIDs, ids({"b.jpg", "c.jpg"}))
        << "from the anchor, b: the lone selected image moved with the first step";

    // Home and End send the largest offsets either way.
    store().moveSelection(-INT_MAX, false, QStringLiteral("keyboard"));
    EXPECT_EQ(store().selection().activeID, id("a.jpg"));
    store().moveSelection(INT_MAX, false, QStringLiteral("keyboard"));
    EXPECT_EQ(store().selection().activeID, id("c.jpg"));
    // INT_MIN has no positive counterpart in an int, so an offset must be clamped without being
    // negated first.
    store().moveSelection(INT_MIN, false, QStringLiteral("keyboard"));
    EXPECT_EQ(store().selection().activeID, id("a.jpg"));
    EXPECT_TRUE(showsFinal("a.jpg"));

    // One navigate report per 2 seconds, also for moves that change nothing.
    EXPECT_EQ(navigateSources(), QStringList{QStringLiteral("keyboard")});
    // The clock has stood still through the five moves above, so they made one report. Two seconds
    // later the next move is reported, although a is already the first image and stays active.
    m_clock.advance(std::chrono::seconds(2));
    store().moveSelection(-1, false, QStringLiteral("edge_button"));
    EXPECT_EQ(store().selection().activeID, id("a.jpg"));
    EXPECT_EQ(navigateSources(), (QStringList{QStringLiteral("keyboard"), QStringLiteral("edge_button")}));

    // A click on the active image reports nothing but still reloads.
    m_clock.advance(std::chrono::seconds(2));
    // Decodes still running are let finish first, otherwise one of them could be counted as the
    // reload.
    settle();
    const qsizetype decodes = m_gate.requestsFor(QStringLiteral("a.jpg")).size();
    store().select(id("a.jpg"), false, false);
    EXPECT_EQ(navigateSources().size(), 2);
    EXPECT_TRUE(waitUntil([&] { return m_gate.requestsFor(QStringLiteral("a.jpg")).size() > decodes; }));
    // The click on a sent no report and so did not use up the two seconds. This click is therefore
    // reported without advancing the clock.
    store().select(id("b.jpg"), false, false);
    EXPECT_EQ(navigateSources().last(), QStringLiteral("selection"));
    EXPECT_TRUE(showsFinal("b.jpg"));
}

TEST_F(SelectionTest, KeysInCompareActivateAPaneFromTheComparison)
{
    openThree();
    selectWithActive({"b.jpg", "c.jpg"}, "c.jpg");
    store().setMode(Mode::compare);
    ASSERT_TRUE(waitUntil([&] { return store().comparison().size() == 2; }));
    settle();
    const qsizetype decodes = m_gate.requests().size();
    // Counted from here: the two moves and the activation of an unknown pane raise the generation
    // by one each, three in all.
    const qint64 generation = store().editGeneration();

    store().moveSelection(-1, false, QStringLiteral("keyboard"));
    EXPECT_EQ(store().selection().activeID, id("b.jpg"));
    EXPECT_EQ(store().session()->activeAssetID, id("b.jpg"));
    // Equal cache keys mean that both images share the same pixel data, so the session took over
    // the pane's picture and did not decode it again.
    EXPECT_EQ(store().session()->preview.image.cacheKey(), store().comparison().value(id("b.jpg")).image.cacheKey());
    EXPECT_EQ(store().editGeneration(), generation + 1);
    store().moveSelection(1, false, QStringLiteral("keyboard"));
    EXPECT_EQ(store().selection().activeID, id("c.jpg"));
    store().activate(id("x.jpg"));
    EXPECT_EQ(store().selection().activeID, id("c.jpg")) << "an unknown pane changes nothing but the generation";
    EXPECT_EQ(store().editGeneration(), generation + 3);
    settle();
    EXPECT_EQ(m_gate.requests().size(), decodes) << "panes are not decoded again";
    EXPECT_EQ(store().mode(), Mode::compare);

    // With three compared images the keys only report.
    store().setSelectedIDs(ids({"a.jpg", "b.jpg", "c.jpg"}));
    // Needed for the report to be due. One was sent before this advance and the move below adds
    // the second, though the selection stays as it is.
    m_clock.advance(std::chrono::seconds(2));
    const SelectionState before = store().selection();
    store().moveSelection(1, false, QStringLiteral("keyboard"));
    EXPECT_EQ(store().selection(), before);
    EXPECT_EQ(navigateSources().size(), 2);
}

TEST_F(SelectionTest, ABusyStoreIgnoresEveryChange)
{
    openThree();
    selectWithActive({"a.jpg", "b.jpg"}, "a.jpg");
    // Writing makes the store busy. The two selected images would otherwise be enough to compare,
    // so the refusals below come from this flag.
    store().setWriting(true);
    const SelectionState before = store().selection();
    EXPECT_FALSE(store().canCompare());

    store().setMode(Mode::compare);
    store().setMode(Mode::grid);
    store().select(id("c.jpg"), false, false);
    store().moveSelection(1, true, QStringLiteral("keyboard"));
    store().setSelectedIDs(ids({"c.jpg"}));
    store().selectAll();
    store().activate(id("b.jpg"));
    EXPECT_EQ(store().mode(), Mode::viewer);
    EXPECT_EQ(store().selection(), before);
    // Ignored calls are not reported either, so the reports do not show changes that did not
    // happen.
    EXPECT_TRUE(events().isEmpty());
}

TEST_F(SelectionTest, PagingByPointerNeedsAnIdleViewerOfTwoOrMoreImages)
{
    makeStore();
    EXPECT_FALSE(store().canPageImages()) << "no session";
    ASSERT_TRUE(openScripted({QStringLiteral("a.jpg")}));
    EXPECT_FALSE(store().canPageImages()) << "one image";
    // A second image is needed on disk before both are opened, which turns the refusal for one
    // image into a permission for two.
    writeFile(QStringLiteral("b.jpg"));
    ASSERT_TRUE(openAndShow({url("a.jpg"), url("b.jpg")}));
    EXPECT_TRUE(store().canPageImages());

    // An open resize panel makes the store busy without any file being written.
    store().setResizePresented(true);
    EXPECT_FALSE(store().canPageImages()) << "busy";
    store().setResizePresented(false);
    store().setMode(Mode::grid);
    EXPECT_FALSE(store().canPageImages()) << "grid";
    // Compare needs at least two selected images. Without this the mode change below would do
    // nothing and the check would still be looking at the grid.
    store().selectAll();
    store().setMode(Mode::compare);
    EXPECT_FALSE(store().canPageImages()) << "compare";
    store().setMode(Mode::viewer);
    EXPECT_TRUE(store().canPageImages());
}

} // namespace
