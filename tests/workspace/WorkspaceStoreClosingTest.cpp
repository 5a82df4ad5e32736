// Whether a window may close: busy work, a running compression, unsaved
// edits and the editing tools that closing leaves.

#include "ToolStandIn.h"
#include "WorkspaceStoreFixture.h"

#include "model/edit/ImageEditSession.h"
#include "workspace/CutoutState.h"

namespace {

// Asks the store whether its window may close and checks what the answer does to edits and open
// tools. openTwo() and openTools() set the scene, and close() calls shouldClose() with a scripted
// reply to the unsaved question. The tests show the order of the gate: busy work refuses first,
// then a running compression, then unsaved edits lead to a question, and tools close only once the
// window is really going. Saving is the one path where the answer is false and the close follows
// later through a callback.
class ClosingTest : public WorkspaceStoreTest
{
protected:
    // Two scripted images, shown, with no unsaved edits.
    void openTwo()
    {
        writeFile(QStringLiteral("a.jpg"));
        writeFile(QStringLiteral("b.jpg"));
        makeStore(&m_scripted);
        ASSERT_TRUE(openAndShow({url("a.jpg"), url("b.jpg")}));
        store().setFocusCoordinator(m_focus);
    }
    ImageEditSession &edit(int index) { return *store().editSession(store().session()->assets[index].id); }
    void openTools()
    {
        store().setErase(std::make_shared<EraseState>(PixelSize{8, 8}, std::nullopt));
        store().setEnhancement(standIn<EnhanceState>());
        store().setCutout(std::make_shared<CutoutState>(edit(0).assetID(), edit(0), PixelSize{10, 10}));
    }
    bool toolsOpen() { return store().erase() && store().enhancement() && store().cutout(); }
    bool toolsClosed() { return !store().erase() && !store().enhancement() && !store().cutout(); }
    // The gate's answer, with the question answered `decision` (counted).
    bool close(UnsavedDecision decision)
    {
        // Installed anew at each call, so the decision of an earlier close() does not linger.
        store().confirmUnsaved = [this, decision] {
            ++m_questions;
            return decision;
        };
        return store().shouldClose([this] { m_order.append(QStringLiteral("beforeSaving")); },
                                   [this](bool saved) {
                                       m_order.append(QStringLiteral("thenClose"));
                                       // Stays empty until the callback runs, so a test can tell
                                       // "not answered yet" from "answered false".
                                       m_closed = saved;
                                   });
    }
    // The coordinator also records other sheets, such as resize, so the list is filtered by name.
    // Each pair holds the name and whether it was shown or dismissed, in order.
    QList<QPair<QString, bool>> unsavedPresentations() const
    {
        QList<QPair<QString, bool>> found;
        for (const auto &presentation : std::as_const(m_focus->presentations)) {
            if (presentation.first == QStringLiteral("unsaved"))
                found.append(presentation);
        }
        return found;
    }

    ScriptedImages m_scripted;
    int m_questions = 0;
    QStringList m_order;
    std::optional<bool> m_closed;
};

TEST_F(WorkspaceStoreTest, AWindowWithoutImagesClosesAtOnce)
{
    makeStore();
    store().confirmUnsaved = [] {
        ADD_FAILURE() << "nothing to ask about";
        // Would keep the window open, so a wrongly asked question also fails the expected answer
        // below.
        return UnsavedDecision::cancel;
    };
    EXPECT_TRUE(store().shouldClose({}, {}));
    EXPECT_FALSE(store().toast());
}

TEST_F(ClosingTest, BusyWorkKeepsTheWindowWithoutAWordAndChangesNothing)
{
    const struct
    {
        const char *name;
        std::function<void(WorkspaceStore &)> start;
        std::function<void(WorkspaceStore &)> stop;
    } cases[] = {
        {"writing", [](WorkspaceStore &s) { s.setWriting(true); }, [](WorkspaceStore &s) { s.setWriting(false); }},
        {"preparing a compression", [](WorkspaceStore &s) { s.setPreparingCompression(true); },
         [](WorkspaceStore &s) { s.setPreparingCompression(false); }},
        {"transferring", [](WorkspaceStore &s) { s.setTransferring(true); },
         [](WorkspaceStore &s) { s.setTransferring(false); }},
        {"moving files", [](WorkspaceStore &s) { s.setMovingFiles(true); },
         [](WorkspaceStore &s) { s.setMovingFiles(false); }},
        {"converting", [](WorkspaceStore &s) { s.setConversionProgress(WorkspaceStore::ConversionProgress{1, 3}); },
         [](WorkspaceStore &s) { s.setConversionProgress(std::nullopt); }},
        {"resize sheet shown", [](WorkspaceStore &s) { s.setResizePresented(true); },
         [](WorkspaceStore &s) { s.setResizePresented(false); }},
    };
    openTwo();
    // One unsaved edit serves every case. It makes sure there would be something to ask about if
    // the busy check did not come first.
    edit(0).applyGeometry(GeometryCommand::rotateLeft);
    for (const auto &busy : cases) {
        SCOPED_TRACE(busy.name);
        openTools();
        busy.start(store());
        m_focus->presentations.clear();
        // Discard would drop the edit and close the tools if the question were reached, so their
        // survival shows that it was not.
        EXPECT_FALSE(close(UnsavedDecision::discard));
        EXPECT_EQ(m_questions, 0);
        EXPECT_FALSE(store().toast());
        EXPECT_TRUE(toolsOpen());
        EXPECT_TRUE(unsavedPresentations().isEmpty());
        EXPECT_TRUE(store().hasUnsavedEdits());
        // Ends this kind of work before the next case, so that each refusal is due to one cause.
        busy.stop(store());
    }
}

TEST_F(ClosingTest, ARunningCompressionKeepsTheWindowWithAToast)
{
    openTwo();
    openTools();
    store().isCompressionBusy = [] { return true; };
    EXPECT_FALSE(close(UnsavedDecision::discard));
    ASSERT_TRUE(store().toast());
    EXPECT_EQ(store().toast()->message, QStringLiteral("Stop compression or wait for it to finish before closing."));
    EXPECT_EQ(store().toast()->symbol, QStringLiteral("exclamationmark.triangle"));
    EXPECT_TRUE(toolsOpen());
    EXPECT_EQ(m_questions, 0);

    // The toast lasts 2500 ms on the manual clock: it is still there after 2499 and goes with the
    // one millisecond more.
    m_clock.advance(std::chrono::milliseconds(2499));
    settle();
    EXPECT_TRUE(store().toast());
    m_clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(waitUntil([&] { return !store().toast(); }));
}

TEST_F(ClosingTest, WithoutUnsavedEditsTheToolsCloseAndSoDoesTheWindow)
{
    openTwo();
    openTools();
    // The scripted reply is cancel, so an answer of true is possible only if nobody was asked.
    EXPECT_TRUE(close(UnsavedDecision::cancel));
    EXPECT_EQ(m_questions, 0);
    EXPECT_TRUE(toolsClosed());
    EXPECT_EQ(eventsOf(QStringLiteral("cutout")).size(), 1) << "the open cutout session is reported as cancelled";
    EXPECT_EQ(eventsOf(QStringLiteral("cutout")).value(0).event, QStringLiteral("feature_cancelled"));
    EXPECT_EQ(eventsOf(QStringLiteral("cutout")).value(0).properties.value(QStringLiteral("action")).toString(),
              QStringLiteral("session"));
}

TEST_F(ClosingTest, CancelKeepsTheWindowTheEditsAndTheOpenTools)
{
    openTwo();
    // One edit anywhere in the session is enough to raise the question; this one is on the second
    // image.
    edit(1).applyGeometry(GeometryCommand::flipVertical);
    openTools();
    EXPECT_FALSE(close(UnsavedDecision::cancel));
    EXPECT_EQ(m_questions, 1);
    EXPECT_TRUE(toolsOpen()) << "Cancel must not throw away the work of open tools";
    EXPECT_TRUE(store().hasUnsavedEdits());
    EXPECT_TRUE(eventsOf(QStringLiteral("cutout")).isEmpty());
    EXPECT_EQ(unsavedPresentations(), (QList<QPair<QString, bool>>{{"unsaved", true}, {"unsaved", false}}));
    // Lets pending work run first, so a close callback that came late would be noticed.
    settle();
    EXPECT_FALSE(m_closed);
}

TEST_F(ClosingTest, DiscardClosesTheToolsDropsTheEditsAndTheWindow)
{
    openTwo();
    edit(0).applyGeometry(GeometryCommand::rotateLeft);
    openTools();
    EXPECT_TRUE(close(UnsavedDecision::discard));
    EXPECT_TRUE(toolsClosed());
    EXPECT_FALSE(store().hasUnsavedEdits());
    // Discarding empties the recipe itself; the edit is not merely marked as saved.
    EXPECT_TRUE(edit(0).recipe().isEmpty());
}

TEST_F(ClosingTest, TheDiscardQuestionDecidesInsteadOfTheAlert)
{
    openTwo();
    edit(0).applyGeometry(GeometryCommand::rotateLeft);
    openTools();
    // The reply given to close() contradicts confirmDiscard both times: discard against false
    // here, cancel against true below. The result can therefore only come from confirmDiscard.
    store().confirmDiscard = [] { return false; };
    EXPECT_FALSE(close(UnsavedDecision::discard));
    EXPECT_EQ(m_questions, 0);
    EXPECT_TRUE(toolsOpen());
    EXPECT_TRUE(store().hasUnsavedEdits());

    store().confirmDiscard = [] { return true; };
    EXPECT_TRUE(close(UnsavedDecision::cancel));
    EXPECT_EQ(m_questions, 0);
    EXPECT_TRUE(toolsClosed());
    EXPECT_FALSE(store().hasUnsavedEdits());
    // Two calls to close(), each with one pair for shown and one for dismissed, make 4.
    EXPECT_EQ(unsavedPresentations().size(), 4) << "each question shown and dismissed";
}

TEST_F(ClosingTest, SaveAnswersFalseAndClosesOnceEverySaveSucceeded)
{
    for (const bool secondFails : {false, true}) {
        SCOPED_TRACE(secondFails ? "second save fails" : "both saves succeed");
        openTwo();
        // These members outlive a round of the loop, so the first round's order and answer must be
        // cleared before the second.
        m_order.clear();
        m_closed.reset();
        edit(0).applyGeometry(GeometryCommand::rotateLeft);
        edit(1).applyGeometry(GeometryCommand::rotateRight);
        openTools();
        QStringList saved;
        store().saveHandler = [this, &saved, secondFails](ImageAsset asset, bool, bool) -> QCoro::Task<bool> {
            // The first save finds the list empty and succeeds in both rounds; in the second round
            // the next one finds one name and fails.
            if (secondFails && !saved.isEmpty())
                co_return false;
            saved.append(asset.url.fileName());
            ImageEditSession *edited = store().editSession(asset.id);
            // Saving counts as done for the store once the current recipe is marked as saved,
            // which clears the unsaved state checked below.
            edited->markSaved(edited->recipe());
            co_return true;
        };
        // The answer is false even though the user agreed to close, because the window has to stay
        // until the saves are over.
        EXPECT_FALSE(close(UnsavedDecision::save));
        EXPECT_EQ(m_order, QStringList{"beforeSaving"}) << "the saves start after the answer";
        EXPECT_TRUE(toolsClosed());
        ASSERT_TRUE(waitUntil([&] { return m_closed.has_value(); }));
        EXPECT_EQ(m_order, (QStringList{"beforeSaving", "thenClose"}));
        // A failed save still ends in the callback, but with false, so the caller learns that the
        // window must stay.
        EXPECT_EQ(*m_closed, !secondFails);
        EXPECT_FALSE(edit(0).hasUnsavedEdits()) << "the first image stays saved";
        EXPECT_EQ(edit(1).hasUnsavedEdits(), secondFails);
    }
}

TEST_F(ClosingTest, AWindowReleasedBeforeItsSavesStartStillAnswersTheWaitingCaller)
{
    openTwo();
    edit(0).applyGeometry(GeometryCommand::rotateLeft);
    EXPECT_FALSE(close(UnsavedDecision::save));
    // Destroys the store after the answer but before the event loop has run the saves. The
    // callback writes to the fixture, which outlives the store, so it can still be called.
    m_store.reset();
    ASSERT_TRUE(waitUntil([&] { return m_closed.has_value(); }));
    EXPECT_TRUE(*m_closed);
}

} // namespace
