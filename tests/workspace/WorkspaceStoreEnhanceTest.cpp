// The enhance tool in the store: opening it, a run with a scripted enhancer,
// applying and closing, and answers of runs that are no longer wanted.

#include "OneImageTest.h"
#include "ToolStandIn.h"

#include "ai/models/AIModelError.h"
#include "platform/UndoManager.h"
#include "workspace/EnhanceState.h"
#include "workspace/MarkupState.h"

#include <QCoreApplication>
#include <QPromise>
#include <gmock/gmock.h>

namespace {

// An enhancer whose calls wait until the test answers them.
class ScriptedEnhancer
{
public:
    // Keeps what one run handed over, so a test can report progress, look at the token and answer
    // at a moment of its choosing. QPromise can only be moved; sharing it keeps the struct
    // copyable and leaves the test holding the same promise the run waits on.
    struct Call
    {
        QImage image;
        WorkspaceStoreServices::EnhanceProgress progress;
        CancellationToken token;
        std::shared_ptr<QPromise<PixelSnapshot>> promise;
    };

    // The returned callable holds a pointer to this object, so runs started through it are
    // recorded in one list in the order they call, and index 0 is the first run.
    WorkspaceStoreServices::EnhanceImage operation()
    {
        return [this](QImage image, WorkspaceStoreServices::EnhanceProgress progress, CancellationToken token) {
            auto promise = std::make_shared<QPromise<PixelSnapshot>>();
            // Marks the future as started; it then stays unfinished until answer() or fail()
            // finishes it.
            promise->start();
            calls.append({image, progress, token, promise});
            return futureResult(promise->future());
        };
    }

    // Answers call `index` with a snapshot of `size`.
    void answer(qsizetype index, QSize size)
    {
        QImage image(size, QImage::Format_RGBA8888_Premultiplied);
        image.fill(Qt::yellow);
        // A fresh id for each answer lets a test tell the results of two runs apart even when
        // their pixels are equal.
        calls[index].promise->addResult(PixelSnapshot{QUuid::createUuid(), image});
        calls[index].promise->finish();
    }
    // A template, because make_exception_ptr stores the static type of its argument; the waiting
    // run can then catch the concrete error.
    template<typename Error>
    void fail(qsizetype index, const Error &error)
    {
        calls[index].promise->setException(std::make_exception_ptr(error));
        calls[index].promise->finish();
    }

    // Tests that loop over several cases clear this first, so that index 0 is the run of the
    // current case.
    QList<Call> calls;
};

// Combines a store showing one image with the scripted enhancer. A test opens the tool, steers the
// run through m_enhancer.calls and reads the outcome from the state, the edit session and the
// reported events.
class EnhanceTest : public OneImageTest
{
protected:
    // Opens a 1000 × 750 image (unless told) and the tool on it, and waits
    // for the enhancer's call.
    void openAndEnhance(const ScriptedImage &image = {{1000, 750}})
    {
        openOne(QStringLiteral("a.jpg"), image);
        // Must be in place before startEnhance, whose run makes the call that is awaited below.
        store().generateEnhancedImage = m_enhancer.operation();
        store().startEnhance();
        ASSERT_TRUE(store().enhancement());
        ASSERT_TRUE(waitUntil([this] { return !m_enhancer.calls.isEmpty(); }));
    }
    // Valid only while the tool is open: after it closes, the store's pointer is null. Tests that
    // need something from the state afterwards copy it first.
    EnhanceState &state() { return *store().enhancement(); }
    QStringList enhanceEvents() const
    {
        QStringList names;
        for (const auto &event : eventsOf(QStringLiteral("enhance")))
            names.append(event.event);
        return names;
    }

    ScriptedEnhancer m_enhancer;
};

TEST(EnhanceStateTest, ANewStateWorksAndARetryClearsTheResultButKeepsTheDivider)
{
    ImageEditSession edit(QStringLiteral("a"));
    // Gives the session a recipe and a revision of its own before the state is built, so the entry
    // checks compare against more than untouched defaults.
    edit.setRecipe(EditRecipe({EditRecipe::Step::resize({200, 100})}));
    EnhanceState state(QStringLiteral("a"), edit, {200, 100});
    EXPECT_TRUE(state.isWorking());
    EXPECT_FALSE(state.hasResult());
    EXPECT_EQ(state.fraction(), 0.5);
    EXPECT_EQ(state.entryRecipe(), edit.recipe());
    EXPECT_EQ(state.entryRevision(), edit.revision());

    QImage original(20, 10, QImage::Format_RGBA8888_Premultiplied);
    state.setOriginal(original);
    state.setPhase(EnhanceState::Phase::processing);
    state.setProgress(EnhanceState::Progress{3, 4});
    state.setResult(PixelSnapshot{});
    EXPECT_FALSE(state.hasResult()) << "a result counts only once the phase is ready";
    state.setPhase(EnhanceState::Phase::ready);
    EXPECT_TRUE(state.hasResult());
    EXPECT_FALSE(state.isWorking());
    state.setFraction(0.2);

    state.beginRun();
    EXPECT_EQ(state.phase(), EnhanceState::Phase::preparing);
    EXPECT_FALSE(state.result());
    EXPECT_FALSE(state.progress());
    EXPECT_FALSE(state.hasResult());
    EXPECT_EQ(state.fraction(), 0.2);
    // An equal cache key means the state still holds the same image data, so a retry does not drop
    // the original.
    EXPECT_EQ(state.original().cacheKey(), original.cacheKey());
}

// The limit is on the pixel count and is inclusive: 8000 x 5000 is exactly 40,000,000 and opens,
// while 8001 x 5000 is 40,005,000 and does not. The strip exceeds it by a single pixel, which
// shows that the product counts and not the shape.
TEST_F(EnhanceTest, OpeningAcceptsUpToFortyMillionPixels)
{
    const struct
    {
        const char *name;
        QSize size;
        bool opens;
    } cases[] = {
        {"exactly 40 million", {8000, 5000}, true},
        {"one column more", {8001, 5000}, false},
        {"a long thin strip", {40'000'001, 1}, false},
    };
    for (const auto &image : cases) {
        SCOPED_TRACE(image.name);
        openOne(QStringLiteral("a.jpg"), {image.size});
        // Starts from the grid, so finding the viewer afterwards proves that opening the tool
        // switched the mode.
        store().setMode(WorkspaceStore::Mode::grid);
        store().startEnhance();
        EXPECT_EQ(bool(store().enhancement()), image.opens);
        if (image.opens) {
            EXPECT_EQ(store().mode(), WorkspaceStore::Mode::viewer);
            EXPECT_EQ(state().imageSize(), (PixelSize{image.size.width(), image.size.height()}));
            EXPECT_EQ(m_focus->owners.last().role, WindowFocusCoordinator::Owner::Role::enhance);
            EXPECT_FALSE(store().isIdle());
            EXPECT_FALSE(store().errorMessage());
        } else {
            EXPECT_EQ(store().errorMessage(),
                      QStringLiteral("This image is too large to enhance. Resize it first and try again."));
        }
        // Runs for the refused cases too, so closing has to cope with no tool being open.
        store().closeEnhance();
    }
}

// Unlike the size limit, these cases leave no error message. Each row blocks the tool in a
// different way: through the edited size, the kind of file, another open tool or a write in
// progress.
TEST_F(EnhanceTest, OpeningIsRefusedSilently)
{
    const struct
    {
        const char *name;
        ScriptedImage image;
        std::function<void()> before;
    } cases[] = {
        {"an edit with a side of no pixels", {},
         [this] { edit().setRecipe(EditRecipe({EditRecipe::Step::resize({0, 750})})); }},
        {"an animated file", {{1000, 750}, 3, QStringLiteral("com.compuserve.gif")}, {}},
        {"during markup", {}, [this] { store().setMarkup(standIn<MarkupState>()); }},
        {"while a file is written", {}, [this] { store().setWriting(true); }},
    };
    for (const auto &refused : cases) {
        SCOPED_TRACE(refused.name);
        openOne(QStringLiteral("a.gif"), refused.image);
        if (refused.before)
            refused.before();
        store().startEnhance();
        EXPECT_FALSE(store().enhancement());
        EXPECT_FALSE(store().errorMessage());
        // Resets both conditions whichever row set them, so neither can be the reason why a later
        // row is refused.
        store().setMarkup(nullptr);
        store().setWriting(false);
    }
}

TEST_F(EnhanceTest, ARunShowsTheOriginalAndProgressAndDoneAppliesOneEnhanceStep)
{
    openAndEnhance();
    const EditRecipe entry = edit().recipe();
    EXPECT_EQ(state().phase(), EnhanceState::Phase::processing);
    EXPECT_FALSE(state().original().isNull()) << "the rendered image is shown while the model runs";
    // The same cache key shows that the enhancer receives the very image that is on screen, not a
    // second rendering.
    EXPECT_EQ(m_enhancer.calls[0].image.cacheKey(), state().original().cacheKey());

    // Until a first tile is done the run shows as busy, not as stuck at 0 %.
    m_enhancer.calls[0].progress(0, 12);
    // Lets a report that was queued on the event loop arrive; without this, the check for no
    // progress could pass merely because nothing had been delivered yet.
    QCoreApplication::processEvents();
    EXPECT_FALSE(state().progress());
    m_enhancer.calls[0].progress(6, 12);
    ASSERT_TRUE(waitUntil([this] { return state().progress().has_value(); }));
    EXPECT_EQ(state().progress(), (EnhanceState::Progress{6, 12}));

    // The accepted result is four times as large on each side: 1000 x 750 becomes 4000 x 3000.
    m_enhancer.answer(0, {4000, 3000});
    ASSERT_TRUE(waitUntil([this] { return state().hasResult(); }));
    EXPECT_TRUE(store().editToolCanUndo());
    EXPECT_EQ(enhanceEvents(), (QStringList{QStringLiteral("feature_started"), QStringLiteral("feature_completed")}));

    // Copied before finishEnhance, since the state can no longer be reached through the store once
    // the tool closes.
    const PixelSnapshot result = *state().result();
    store().finishEnhance();
    EXPECT_FALSE(store().enhancement());
    EXPECT_EQ(edit().recipe().steps.size(), entry.steps.size() + 1);
    EXPECT_EQ(edit().recipe().steps.last(), EditRecipe::Step::pixelSnapshot(result));
    EXPECT_EQ(edit().undoManager().undoActionName(), QStringLiteral("Enhance"));
    edit().undoManager().undo();
    EXPECT_EQ(edit().recipe(), entry);
    // A single undo restored the entry recipe and emptied the history, so Done registered exactly
    // one action.
    EXPECT_FALSE(edit().undoManager().canUndo()) << "one step";
}

TEST_F(EnhanceTest, DoneOnEditsChangedSinceOnlyCloses)
{
    openAndEnhance();
    m_enhancer.answer(0, {4000, 3000});
    ASSERT_TRUE(waitUntil([this] { return state().hasResult(); }));
    // Replaces the recipe while a finished result is waiting. That result belongs to the former
    // edits, so Done must leave the new recipe alone and register nothing to undo.
    edit().setRecipe(EditRecipe({EditRecipe::Step::resize({500, 375})}));
    const EditRecipe changed = edit().recipe();
    store().finishEnhance();
    EXPECT_FALSE(store().enhancement());
    EXPECT_EQ(edit().recipe(), changed);
    EXPECT_FALSE(edit().undoManager().canUndo());
}

// Both rows must end in the failed phase with the original still there to show. The first answers
// with 4000 x 2999, one pixel row short of four times 750, so a near miss is refused as well.
TEST_F(EnhanceTest, FailuresShowTheirMessageAndReportTheFailure)
{
    const struct
    {
        const char *name;
        std::function<void(ScriptedEnhancer &)> answer;
        QString message;
    } cases[] = {
        {"a result of the wrong size", [](ScriptedEnhancer &enhancer) { enhancer.answer(0, {4000, 2999}); },
         QStringLiteral("The image could not be rendered. Undo the edit or try again.")},
        {"a failing model", [](ScriptedEnhancer &enhancer) { enhancer.fail(0, AIModelError::invalidModel()); },
         AIModelError::invalidModel().localizedDescription()},
    };
    for (const auto &failure : cases) {
        SCOPED_TRACE(failure.name);
        // Without this, the wait in openAndEnhance would be satisfied at once by the previous
        // row's call. The captured events are cleared as well, because the exact list is compared
        // below.
        m_enhancer.calls.clear();
        m_transport->captured.clear();
        openAndEnhance();
        failure.answer(m_enhancer);
        ASSERT_TRUE(waitUntil([this] { return state().phase() == EnhanceState::Phase::failed; }));
        EXPECT_EQ(state().error(), failure.message);
        EXPECT_FALSE(state().isWorking());
        EXPECT_FALSE(state().original().isNull());
        EXPECT_FALSE(store().editToolCanUndo());
        EXPECT_EQ(enhanceEvents(), (QStringList{QStringLiteral("feature_started"), QStringLiteral("feature_failed")}));
        store().closeEnhance();
    }
}

TEST_F(EnhanceTest, ARetryIgnoresWhatTheFailedRunStillSends)
{
    openAndEnhance();
    m_enhancer.calls[0].progress(1, 12);
    m_enhancer.fail(0, AIModelError::unavailable());
    ASSERT_TRUE(waitUntil([this] { return state().phase() == EnhanceState::Phase::failed; }));
    // Kept to compare addresses: a retry restarts the run in the same state object and does not
    // open a second one.
    const auto *session = &state();
    state().onRetry();
    EXPECT_EQ(&state(), session);
    // The rendered original may already be at hand (the pipeline keeps it), in
    // which case the run goes straight on to processing before onRetry returns.
    EXPECT_THAT(state().phase(), ::testing::AnyOf(EnhanceState::Phase::preparing, EnhanceState::Phase::processing));
    EXPECT_FALSE(state().error());
    EXPECT_FALSE(state().progress());
    ASSERT_TRUE(waitUntil([this] { return m_enhancer.calls.size() == 2; }));

    // The first run's progress and result arrive late: dropped.
    m_enhancer.calls[1].progress(2, 12);
    // Sent after the new run's report on purpose: if the old run were still heard, 11 of 12 would
    // replace 2 of 12.
    m_enhancer.calls[0].progress(11, 12);
    ASSERT_TRUE(waitUntil([this] { return state().progress().has_value(); }));
    // Gives the stale report time to arrive, so the value checked next is the lasting one.
    settle();
    EXPECT_EQ(state().progress(), (EnhanceState::Progress{2, 12}));
    m_enhancer.answer(1, {4000, 3000});
    ASSERT_TRUE(waitUntil([this] { return state().hasResult(); }));
    // Compares ids, which differ for each answer, so the result shown must be the one the second
    // call delivered.
    EXPECT_EQ(state().result()->id, m_enhancer.calls[1].promise->future().result().id);
}

// Two ways of giving up a run: cancelling closes the tool, while calling runEnhancement on the
// open state replaces the run. In both, the first call's token is cancelled and its answer is
// ignored.
TEST_F(EnhanceTest, CancellingDuringTheRunChangesNothingAndDropsItsResult)
{
    const struct
    {
        const char *name;
        std::function<void(WorkspaceStore &)> leave;
    } cases[] = {
        {"Cancel", [](WorkspaceStore &store) { store.enhancement()->onCancel(); }},
        {"a retry of the open run",
         [](WorkspaceStore &store) { store.runEnhancement(store.enhancement()); }},
    };
    for (const auto &leaving : cases) {
        SCOPED_TRACE(leaving.name);
        m_enhancer.calls.clear();
        m_transport->captured.clear();
        openAndEnhance();
        const EditRecipe entry = edit().recipe();
        // Holds the state beyond the closing of the tool, so the test can still check that the
        // late answer did not reach it.
        const std::shared_ptr<EnhanceState> session = store().enhancement();
        leaving.leave(store());
        EXPECT_TRUE(m_enhancer.calls[0].token.isCancelled());
        m_enhancer.answer(0, {4000, 3000});
        settle();
        EXPECT_FALSE(session->hasResult());
        EXPECT_EQ(edit().recipe(), entry);
        // Looks for the event among the others and not for an exact list, because the retry row
        // starts another run that can report events too.
        ASSERT_TRUE(waitUntil([this] { return enhanceEvents().contains(QStringLiteral("feature_cancelled")); }));
        EXPECT_EQ(enhanceEvents().first(), QStringLiteral("feature_started"));
        store().closeEnhance();
    }
}

TEST_F(EnhanceTest, UndoLeavesTheToolOnlyOnceAResultShows)
{
    openAndEnhance();
    EXPECT_FALSE(store().editToolCanUndo());
    store().undoInEditTool();
    ASSERT_TRUE(store().enhancement()) << "nothing to undo while the run works";
    m_enhancer.answer(0, {4000, 3000});
    ASSERT_TRUE(waitUntil([this] { return state().hasResult(); }));
    // Taken while the result shows but is not yet applied: undoing here throws the result away and
    // must not touch the recipe.
    const EditRecipe entry = edit().recipe();
    store().undoInEditTool();
    EXPECT_FALSE(store().enhancement());
    EXPECT_EQ(edit().recipe(), entry);
}

TEST_F(EnhanceTest, EditsChangedUnderTheRunCloseTheToolWithoutAResult)
{
    openAndEnhance();
    // Here the edits change before the answer arrives, so the run itself has to notice and close
    // the tool, without Done being called.
    edit().setRecipe(EditRecipe({EditRecipe::Step::resize({500, 375})}));
    m_enhancer.answer(0, {4000, 3000});
    ASSERT_TRUE(waitUntil([this] { return !store().enhancement(); }));
}

} // namespace
