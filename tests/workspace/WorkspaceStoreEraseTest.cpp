// The erase tool in the store: opening a session, erasing the painted
// strokes as one undoable step, Done, Cancel, the tool's Undo, and dropping
// results that come too late.

#include "FakeEraser.h"
#include "OneImageTest.h"
#include "ToolStandIn.h"

#include "model/values/OrthogonalTransform.h"
#include "platform/UndoManager.h"
#include "platform/UserDefaults.h"
#include "workspace/MarkupState.h"

namespace {

// Plays the user of the erase tool: opens it on an image, paints strokes, calls the session's
// callbacks and checks the recipe, the undo history and the reported events. A fake model records
// the image and mask it was given and can be held back, made to fail or made to answer with the
// wrong size. Erasing is asynchronous, so a test waits until the store has no erase task before it
// reads results. With the model held, a test can close the tool or change the image in the middle
// of an erase.
class EraseTest : public OneImageTest
{
protected:
    // A store showing one real PNG (400 x 300 unless told) with the fake
    // model; its decodes are full size.
    void openImage(int width = 400, int height = 300)
    {
        // The size is part of the name, so the default image becomes a400x300.png and images of
        // different sizes do not overwrite each other.
        const QString name = QStringLiteral("a%1x%2.png").arg(width).arg(height);
        writeImage(name, {width, height});
        makeStore();
        ASSERT_TRUE(openAndShow({url(name)}));
        store().generateErasedImage = m_eraser.call();
    }
    // A store showing a made-up image that is never decoded in full.
    void openScriptedImage(const ScriptedImage &image)
    {
        openOne(QStringLiteral("a.jpg"), image);
        store().generateErasedImage = m_eraser.call();
    }
    // Needs an open tool: the pointer is null once the tool has closed, so tests check
    // store().erase() first where it may have.
    EraseState &session() { return *store().erase(); }
    // Adds one stroke. The first point begins it and the others continue it, so a single point
    // makes a stroke of its own; the list must not be empty.
    void paint(std::initializer_list<QPointF> points)
    {
        auto point = points.begin();
        session().beginStroke(*point);
        for (++point; point != points.end(); ++point)
            session().continueStroke(*point);
    }
    // Watches the store's task and not the session, because the session may be gone when the erase
    // ends, as after Done.
    bool waitForEraseEnd()
    {
        return waitUntil([this] { return !store().eraseTask(); });
    }
    QList<EditRecipe::Step::Kind> stepKinds()
    {
        QList<EditRecipe::Step::Kind> kinds;
        for (const EditRecipe::Step &step : edit().recipe().steps)
            kinds.append(step.kind());
        return kinds;
    }
    QStringList eraseEvents() const
    {
        QStringList names;
        // Joins event and action with a colon; an event without an action keeps the bare colon, as
        // in "tool_opened:".
        for (const auto &event : eventsOf(QStringLiteral("erase")))
            names.append(event.event + QLatin1Char(':') + event.properties.value(QStringLiteral("action")).toString());
        return names;
    }

    FakeEraser m_eraser;
};

using Kind = EditRecipe::Step::Kind;

TEST_F(EraseTest, OpensInTheViewerWithTheSavedBrushAndTakesTheFocus)
{
    openScriptedImage({QSize(4000, 3000)});
    // Far above what the tool accepts: the session must start with 1000, not with the saved 5000.
    m_preferences.defaults().set(QStringLiteral("eraseBrushDiameter"), 5000);
    store().setMode(WorkspaceStore::Mode::grid);
    m_transport->captured.clear();

    store().startErase();

    ASSERT_TRUE(store().erase());
    EXPECT_EQ(store().mode(), WorkspaceStore::Mode::viewer);
    EXPECT_EQ(session().imageSize(), (PixelSize{4000, 3000}));
    EXPECT_DOUBLE_EQ(session().diameter(), 1000);
    EXPECT_EQ(m_focus->owners.last().role, WindowFocusCoordinator::Owner::Role::erase);
    EXPECT_FALSE(store().isIdle());
    EXPECT_EQ(eraseEvents(), QStringList{QStringLiteral("tool_opened:")});

    // The brush is chosen when a session opens, so the tool has to be reopened for the removed
    // preference to show. The default is then 4000 x 0.03 = 120.
    store().closeErase();
    m_preferences.defaults().remove(QStringLiteral("eraseBrushDiameter"));
    store().startErase();
    EXPECT_DOUBLE_EQ(session().diameter(), 120) << "3 % of the long side without a saved brush";
}

// The size rows test two separate limits. 32769 x 10 is only 327,690 pixels, so it is refused for
// its width alone; 10000 x 10001 is 100,010,000 pixels with both sides well below that width. A
// refusal shows no message and reports no event.
TEST_F(EraseTest, DoesNotOpenWhereItCannotWork)
{
    const struct
    {
        const char *name;
        ScriptedImage image;
        std::function<void(WorkspaceStore &)> arrange;
    } rows[] = {
        {"an animated image", {QSize(400, 300), 3, QStringLiteral("com.compuserve.gif")}, [](WorkspaceStore &) {}},
        {"32769 pixels wide", {QSize(32769, 10)}, [](WorkspaceStore &) {}},
        {"more than 100 million pixels", {QSize(10000, 10001)}, [](WorkspaceStore &) {}},
        {"markup open", {QSize(400, 300)}, [](WorkspaceStore &s) { s.setMarkup(standIn<MarkupState>()); }},
        {"the window busy writing", {QSize(400, 300)}, [](WorkspaceStore &s) { s.setWriting(true); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        openScriptedImage(row.image);
        row.arrange(store());
        m_transport->captured.clear();
        store().startErase();
        EXPECT_FALSE(store().erase());
        EXPECT_FALSE(store().errorMessage());
        EXPECT_TRUE(eraseEvents().isEmpty());
        store().setMarkup(nullptr);
        store().setWriting(false);
    }
}

TEST_F(EraseTest, AnEraseFillsThePaintedAreaOfTheFullImageAsOneUndoableStep)
{
    openImage();
    store().startErase();
    // A diameter of 20 reaches 10 pixels to either side of the stroke at y = 150. Row 150 is
    // therefore inside the mask, while row 120, 30 pixels away, is well outside.
    session().setDiameter(20);
    paint({{100, 150}, {200, 150}});
    m_transport->captured.clear();

    session().onApply();
    // Checked without waiting: the session must already count as busy when onApply returns.
    EXPECT_TRUE(session().isProcessing());
    ASSERT_TRUE(waitForEraseEnd());

    // The model saw the whole image at full size and a mask of the stroke.
    ASSERT_EQ(m_eraser.calls, 1);
    EXPECT_EQ(m_eraser.lastImage.size(), QSize(400, 300));
    // Must hold before the rows are read, as constScanLine needs a row that exists in the mask.
    ASSERT_EQ(m_eraser.lastMask.size(), QSize(400, 300));
    EXPECT_EQ(m_eraser.lastMask.constScanLine(150)[150], 255);
    EXPECT_EQ(m_eraser.lastMask.constScanLine(120)[150], 0);

    EXPECT_FALSE(session().isProcessing());
    EXPECT_TRUE(session().strokes().isEmpty());
    EXPECT_EQ(session().appliedCount(), 1);
    EXPECT_EQ(session().original().size(), QSize(400, 300)) << "the before-image";
    EXPECT_EQ(stepKinds(), QList<Kind>{Kind::pixelSnapshot});
    // The fake model paints in red, so red at a point shows that the model's pixels were taken
    // there. The point outside the stroke must not have turned red.
    const QImage result = edit().recipe().steps.last().get<PixelSnapshot>()->image;
    EXPECT_EQ(result.pixelColor(150, 150), QColor(Qt::red));
    EXPECT_NE(result.pixelColor(150, 120), QColor(Qt::red));
    EXPECT_EQ(edit().undoManager().undoActionName(), QStringLiteral("Erase"));
    EXPECT_EQ(eraseEvents(), (QStringList{QStringLiteral("feature_started:apply"),
                                          QStringLiteral("feature_completed:apply")}));

    // A second erase keeps the first before-image.
    const qint64 before = session().original().cacheKey();
    paint({{10, 10}});
    session().onApply();
    ASSERT_TRUE(waitForEraseEnd());
    EXPECT_EQ(session().original().cacheKey(), before);
    EXPECT_EQ(stepKinds(), (QList<Kind>{Kind::pixelSnapshot, Kind::pixelSnapshot}));
    EXPECT_TRUE(store().erase()) << "the tool stays open";
}

TEST_F(EraseTest, CancelUndoesTheSessionsErasesAndCloses)
{
    openImage();
    // An edit made before the tool opens. Cancel may only go back as far as this, although the
    // undo history reaches further.
    edit().applyGeometry(GeometryCommand::rotateRight);
    const EditRecipe entry = edit().recipe();
    store().startErase();
    // Two separate erases, so Cancel has to undo more than the latest step.
    for (const QPointF point : {QPointF(10, 10), QPointF(50, 50)}) {
        paint({point});
        session().onApply();
        ASSERT_TRUE(waitForEraseEnd());
    }
    ASSERT_EQ(session().appliedCount(), 2);
    // Drops the events of the two erases, so what remains was reported by Cancel.
    m_transport->captured.clear();

    session().onCancel();

    EXPECT_FALSE(store().erase());
    EXPECT_EQ(edit().recipe(), entry);
    EXPECT_TRUE(edit().undoManager().canUndo()) << "the rotation before the session stays";
    EXPECT_FALSE(store().isRevertingToolEdits());
    EXPECT_EQ(eraseEvents(), QStringList{QStringLiteral("feature_cancelled:session")});
    EXPECT_TRUE(std::none_of(m_transport->captured.cbegin(), m_transport->captured.cend(),
                             [](const auto &event) { return event.event == QStringLiteral("undo"); }))
        << "the tool's own undos are not reported as the user's";
}

TEST_F(EraseTest, CancelStopsWhereTheUndoHistoryEnds)
{
    openImage();
    store().startErase();
    paint({{10, 10}});
    session().onApply();
    ASSERT_TRUE(waitForEraseEnd());
    edit().undoManager().removeAllActions();
    // Claims three erases although the history has just been emptied. Cancel must stop when
    // nothing can be undone, not rely on the count, and still close the tool.
    session().setAppliedCount(3);

    session().onCancel();

    EXPECT_FALSE(store().erase());
    EXPECT_EQ(stepKinds(), QList<Kind>{Kind::pixelSnapshot}) << "nothing could be undone";
}

TEST_F(EraseTest, DoneClosesAtOnceOrAfterItsErase)
{
    openImage();
    store().startErase();
    session().onDone();
    EXPECT_FALSE(store().erase()) << "no strokes: closes at once";

    store().startErase();
    paint({{10, 10}});
    // Done with a stroke waiting starts the erase by itself, without onApply, and the tool closes
    // once that has finished.
    session().onDone();
    EXPECT_TRUE(store().erase()) << "erases first";
    ASSERT_TRUE(waitForEraseEnd());
    EXPECT_FALSE(store().erase());
    EXPECT_EQ(stepKinds(), QList<Kind>{Kind::pixelSnapshot});

    m_eraser.held = true;
    store().startErase();
    paint({{20, 20}});
    session().onApply();
    // The count carries on from the erase above, so 2 means that the held call has reached the
    // model and Done now meets a running erase.
    ASSERT_TRUE(waitUntil([this] { return m_eraser.calls == 2; }));
    session().onDone();
    EXPECT_TRUE(store().erase()) << "waits for the running erase";
    m_eraser.release();
    ASSERT_TRUE(waitForEraseEnd());
    EXPECT_FALSE(store().erase());
    EXPECT_EQ(stepKinds(), (QList<Kind>{Kind::pixelSnapshot, Kind::pixelSnapshot}));
}

TEST_F(EraseTest, AFailedEraseKeepsTheToolItsStrokesAndTheImage)
{
    const struct
    {
        const char *name;
        std::function<void()> arrange;
    } rows[] = {
        {"the model fails", [this] { m_eraser.fails = true; }},
        {"the result has another size", [this] { m_eraser.wrongSize = true; }},
        {"no model", [this] { store().generateErasedImage = nullptr; }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        openImage();
        row.arrange();
        store().startErase();
        paint({{10, 10}});
        m_transport->captured.clear();
        // Uses Done and not Apply, so the wish to close is pending when the erase fails. It must
        // be cleared, or a later successful erase would close the tool unexpectedly.
        session().onDone();
        ASSERT_TRUE(waitForEraseEnd());

        ASSERT_TRUE(store().erase()) << "Done does not close after a failure";
        EXPECT_FALSE(session().isProcessing());
        EXPECT_FALSE(session().exitsAfterApply);
        EXPECT_EQ(session().strokes().size(), 1);
        EXPECT_EQ(session().appliedCount(), 0);
        EXPECT_TRUE(edit().recipe().isEmpty());
        EXPECT_EQ(store().errorMessage(),
                  QStringLiteral("The selected area could not be erased. Your image has not been changed."));
        EXPECT_EQ(eraseEvents(), (QStringList{QStringLiteral("feature_started:apply"),
                                              QStringLiteral("feature_failed:apply")}));
        // The fake is shared by all rows, so its faults are switched off here; openImage puts the
        // missing model back.
        m_eraser.fails = m_eraser.wrongSize = false;
        store().closeErase();
    }
}

// Each row overtakes a running erase in a different way. Closing and cancelling end the session,
// while rotating keeps it open with its stroke but makes the result outdated, since it was
// computed from the image before the rotation.
TEST_F(EraseTest, ALateResultChangesNothingAndShowsNothing)
{
    const struct
    {
        const char *name;
        std::function<void()> meanwhile;
        bool toolStaysOpen;
    } rows[] = {
        {"the tool closed", [this] { store().closeErase(); }, false},
        {"Escape cancelled it", [this] { session().onCancel(); }, false},
        {"the image was rotated", [this] { edit().applyGeometry(GeometryCommand::rotateLeft); }, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        openImage();
        m_eraser.held = true;
        store().startErase();
        paint({{10, 10}});
        session().onApply();
        ASSERT_TRUE(waitUntil([this] { return m_eraser.calls == 1; }));
        const qint64 revision = edit().revision();
        row.meanwhile();
        // Taken after the interruption, so the rotation is already included and only the late
        // result could still make a difference.
        const EditRecipe recipe = edit().recipe();
        m_eraser.release();
        ASSERT_TRUE(waitUntil([this] { return store().eraseTask() == std::nullopt; }));
        settle();

        EXPECT_EQ(edit().recipe(), recipe);
        // Not an exact match, because the rotation itself raises the revision.
        EXPECT_GE(edit().revision(), revision);
        EXPECT_FALSE(store().errorMessage());
        EXPECT_EQ(bool(store().erase()), row.toolStaysOpen);
        if (row.toolStaysOpen) {
            EXPECT_FALSE(session().isProcessing());
            EXPECT_EQ(session().strokes().size(), 1) << "the strokes stay for another try";
            store().closeErase();
        }
        // The next row waits for exactly one call, which would never be seen if the count went on
        // from here.
        m_eraser.calls = 0;
    }
}

TEST_F(EraseTest, TheWindowsUndoGoesToTheTool)
{
    openImage();
    EXPECT_FALSE(store().editToolHandlesUndo());
    store().startErase();
    EXPECT_TRUE(store().editToolHandlesUndo());
    EXPECT_FALSE(store().editToolCanUndo());

    paint({{10, 10}});
    session().onApply();
    ASSERT_TRUE(waitForEraseEnd());
    // Leaves two unapplied strokes on top of one applied erase. Undo then has three steps to take:
    // the second stroke, the first stroke and finally the erase in the recipe.
    paint({{30, 30}});
    paint({{40, 40}});
    ASSERT_TRUE(store().editToolCanUndo());

    store().undoInEditTool();
    EXPECT_EQ(session().strokes().size(), 1) << "the last stroke first";
    store().undoInEditTool();
    EXPECT_TRUE(session().strokes().isEmpty());
    EXPECT_EQ(stepKinds(), QList<Kind>{Kind::pixelSnapshot});
    ASSERT_TRUE(store().editToolCanUndo());
    store().undoInEditTool();
    EXPECT_TRUE(edit().recipe().isEmpty()) << "then the applied erase";
    EXPECT_EQ(session().appliedCount(), 0);
    EXPECT_FALSE(store().editToolCanUndo());
    // With no erase left there is nothing to compare with, so the original is no longer offered.
    EXPECT_FALSE(session().canShowOriginal());

    paint({{10, 10}});
    // Held before applying, so the erase is certain to be still running when undo is tried. The
    // stroke it works on must survive that attempt.
    m_eraser.held = true;
    session().onApply();
    EXPECT_FALSE(store().editToolCanUndo()) << "nothing while an erase runs";
    store().undoInEditTool();
    EXPECT_EQ(session().strokes().size(), 1);
    m_eraser.release();
    ASSERT_TRUE(waitForEraseEnd());
}

TEST_F(EraseTest, TheCommittedBrushIsSavedForNextTime)
{
    openImage();
    store().startErase();
    // Committing writes the value to the preferences at once, fraction included; the next session
    // reads it back from there.
    session().onDiameterCommit(42.5);
    EXPECT_EQ(m_preferences.eraseBrushDiameter(), 42.5);
    store().closeErase();
    store().startErase();
    EXPECT_DOUBLE_EQ(session().diameter(), 42.5);
}

} // namespace
