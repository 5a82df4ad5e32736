// Starting and ending markup sessions: the state the store makes, the base
// image, the annotated preview left behind and what is reported.

#include "OneImageTest.h"

#include "model/preferences/MarkupStyle.h"
#include "platform/UndoManager.h"
#include "workspace/MarkupState.h"

#include <QJsonObject>

#include <cmath>
#include <limits>

namespace {

// Drives markup sessions through the store and checks the state it makes, the events it reports
// and the decodes it asks for. openOne shows an image and installs the factory that toggleMarkup
// needs; draw then changes the recipe of the shared edit session, and markupEvents reads back what
// was reported. Base images arrive some time after a session has started, so tests wait on
// baseRendered before they rely on one. Tests that must catch a render halfway hold the decode
// gate, act, release it and let the work settle before they look at the result.
class MarkupTest : public OneImageTest
{
protected:
    // One image shown, with a markup tool that makes plain states.
    void openOne(const QString &name = QStringLiteral("a.jpg"), const ScriptedImage &image = {})
    {
        // A fatal failure inside the base fixture returns from that function alone. The wrapper
        // makes this one return too, so the factory is not installed on a window whose image
        // failed to open.
        ASSERT_NO_FATAL_FAILURE(OneImageTest::openOne(name, image));
        store().makeMarkupState = [this](ImageEditSession &edit, const PixelSize &imageSize,
                                         const PixelSize &sourceSize) {
            // Counts the factory's calls, so that a test can tell a session refused beforehand
            // from one made and then dropped.
            ++m_made;
            return std::make_shared<MarkupState>(edit, imageSize, sourceSize);
        };
    }
    // Draws one rectangle as the markup tool does: one undoable step.
    void draw()
    {
        // Needs an open session, as the state is dereferenced without a check.
        const MarkupState &state = *store().markup();
        const Annotation box(MarkupTool::rectangle, {{10, 10}, {200, 120}}, QString());
        // The group makes the whole stroke one undo step, so that a single undo() takes it back.
        edit().undoManager().beginUndoGrouping();
        edit().apply(edit().recipe().settingAnnotations({box}, state.imageSize()), QStringLiteral("Markup"));
        edit().undoManager().endUndoGrouping();
    }
    QList<RecordingTransport::Captured> markupEvents() const { return eventsOf(QStringLiteral("markup")); }
    // The pointer is tested first, so polling without a session gives false instead of
    // dereferencing null.
    bool baseRendered() { return store().markup() && store().markup()->baseImage().has_value(); }

    int m_made = 0;
};

// The image is turned before markup starts, so that the state's two sizes differ: the source stays
// 3000 x 2000 while the drawing size becomes 2000 x 3000. Starting from the grid shows that
// opening markup also switches to the viewer.
TEST_F(MarkupTest, AMarkupSessionOnARotatedImageDrawsAtTheRotatedSize)
{
    openOne();
    store().transformImage(GeometryCommand::rotateRight);
    store().setMode(WorkspaceStore::Mode::grid);
    store().toggleMarkup();
    ASSERT_TRUE(store().markup());
    EXPECT_EQ(store().markup()->imageSize(), (PixelSize{2000, 3000}));
    EXPECT_EQ(store().markup()->sourceSize(), (PixelSize{3000, 2000}));
    EXPECT_EQ(store().mode(), WorkspaceStore::Mode::viewer);
    EXPECT_EQ(m_focus->owners.last().role, WindowFocusCoordinator::Owner::Role::markup);
    ASSERT_EQ(markupEvents().size(), 1);
    EXPECT_EQ(markupEvents()[0].event, QStringLiteral("tool_opened"));

    // The session and its event are there as soon as the toggle returns; the base image comes from
    // a render and has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return baseRendered(); }));
    // Only the proportions are compared: a turned 3:2 picture is narrower than it is high,
    // whatever size the base is rendered at.
    const QSize base = store().markup()->baseImage()->image.size();
    EXPECT_LT(base.width(), base.height()) << "the base image is rendered with the rotation";
    EXPECT_TRUE(store().isIdle()) << "markup does not make the window busy";
    // The refusal shows in the undo history. Had the left turn been applied, Rotate Right would no
    // longer be the newest action.
    store().transformImage(GeometryCommand::rotateLeft);
    EXPECT_EQ(edit().undoManager().undoActionName(), QStringLiteral("Rotate Right")) << "but edits are refused";
}

TEST_F(MarkupTest, FilesThatCannotBeEditedGetNoMarkupSession)
{
    openOne(QStringLiteral("animated.gif"), {{400, 300}, 4, QStringLiteral("com.compuserve.gif")});
    store().toggleMarkup();
    EXPECT_FALSE(store().markup());
    // The refusal comes before the factory is called, so no state is made that would have to be
    // thrown away.
    EXPECT_EQ(m_made, 0);
    EXPECT_TRUE(markupEvents().isEmpty());
}

TEST_F(MarkupTest, WithoutTheMarkupToolNoSessionStarts)
{
    openOne();
    // Takes away the factory that openOne installed; the toggle has to return without a session
    // and without an event.
    store().makeMarkupState = nullptr;
    store().toggleMarkup();
    EXPECT_FALSE(store().markup());
    EXPECT_TRUE(markupEvents().isEmpty());
}

TEST_F(MarkupTest, EndingReportsWhetherTheRecipeChangedAndLeavesTheAnnotatedImageOnScreen)
{
    // What counts is the recipe at the end against the one at the start, not whether steps were
    // made: a stroke drawn and undone reports false, just like an empty session.
    const struct
    {
        const char *name;
        int strokes;
        int undos;
        bool changed;
    } cases[] = {
        {"nothing drawn", 0, 0, false},
        {"one stroke", 1, 0, true},
        {"a stroke undone", 1, 1, false},
    };
    openOne();
    for (const auto &session : cases) {
        SCOPED_TRACE(session.name);
        // The row counts its own events: one opening and one ending make the 2 expected below, so
        // what earlier rows sent has to go first.
        m_transport->captured.clear();
        // Removes the stroke an earlier row left in the recipe. Without this, the session after
        // "one stroke" would begin with a rectangle already there.
        store().discardAllEdits();
        store().toggleMarkup();
        // The annotated preview is expected as soon as the session ends, so the base image must
        // have arrived before that.
        ASSERT_TRUE(waitUntil([&] { return baseRendered(); }));
        for (int stroke = 0; stroke < session.strokes; ++stroke)
            draw();
        for (int undo = 0; undo < session.undos; ++undo)
            edit().undoManager().undo();
        EXPECT_TRUE(store().markup()) << "the session follows its own edits";
        store().toggleMarkup();
        EXPECT_FALSE(store().markup());
        ASSERT_EQ(markupEvents().size(), 2);
        EXPECT_EQ(markupEvents()[1].event, QStringLiteral("feature_completed"));
        EXPECT_EQ(markupEvents()[1].properties.value(QStringLiteral("changed")).toBool(), session.changed);
        EXPECT_EQ(store().session()->preview.annotationPresentation.has_value(), session.changed)
            << "the annotated image is shown at once";
        EXPECT_EQ(m_focus->owners.last().role, WindowFocusCoordinator::Owner::Role::viewer);
        // Waits until the display has its full-size picture again, so that the next row does not
        // begin while this one's is still loading.
        ASSERT_TRUE(waitForPicture(QStringLiteral("a.jpg"), ScriptedImages::pictureSize({3000, 2000}, std::nullopt)));
    }
}

TEST_F(MarkupTest, EndingWhileTheBaseImageRendersDropsTheRender)
{
    openOne();
    // With the cache empty the base has to be decoded, and the held gate keeps that decode
    // unfinished until the test lets it go.
    store().pipeline().clearCache();
    m_gate.hold();
    // Taken before the toggle, so that mid(before) leaves out the decodes made while the image was
    // opened.
    const qsizetype before = m_gate.requests().size();
    store().toggleMarkup();
    // The markup's own decode has reached the gate.
    ASSERT_TRUE(waitUntil([&] {
        const QList<DecodeGate::Request> requests = m_gate.requests().mid(before);
        return std::any_of(requests.cbegin(), requests.cend(), [](const DecodeGate::Request &request) {
            return request.pixelSize == WorkspaceStore::markupBasePixelSize;
        });
    }));
    // Keeps the state alive after the store has let go of it, so that a result delivered late
    // could still be seen on it.
    const std::shared_ptr<MarkupState> state = store().markup();
    // Toggling would end the session as completed, so the cancelled ending is asked for directly.
    store().endMarkup(AnalyticsEvent::featureCancelled);
    ASSERT_EQ(markupEvents().size(), 2);
    EXPECT_EQ(markupEvents()[1].event, QStringLiteral("feature_cancelled"));
    EXPECT_FALSE(store().session()->preview.annotationPresentation) << "no base image, so no annotated picture";
    m_gate.release();
    // Gives the released decode time to come back. Without this the checks below could pass before
    // the late result had a chance to arrive.
    settle();
    EXPECT_FALSE(store().markup());
    EXPECT_FALSE(state->baseImage()) << "the render finished after the session ended and was dropped";
}

TEST_F(MarkupTest, AToolErrorEndsTheSessionAndIsShown)
{
    openOne();
    store().toggleMarkup();
    const std::shared_ptr<MarkupState> state = store().markup();
    ASSERT_TRUE(state);
    // Calls the state's own error handler, as a tool does after a failure. The handler ends the
    // session, and the local pointer keeps the state alive while it runs.
    state->onError(std::runtime_error("The markup could not be drawn."));
    EXPECT_FALSE(store().markup());
    EXPECT_EQ(store().errorMessage(), QStringLiteral("The markup could not be drawn."));
    // A tool error is reported as a completed session, not as a cancelled one; the message is what
    // tells the user.
    EXPECT_EQ(markupEvents().last().event, QStringLiteral("feature_completed"));
}

TEST_F(MarkupTest, ClosingTheWindowEndsTheSessionAsCompleted)
{
    openOne();
    store().toggleMarkup();
    ASSERT_TRUE(waitUntil([&] { return baseRendered(); }));
    draw();
    // The rectangle is an unsaved edit, and the answer discard lets the window close in spite of
    // it.
    store().confirmUnsaved = [] { return UnsavedDecision::discard; };
    EXPECT_TRUE(store().shouldClose({}, {}));
    EXPECT_FALSE(store().markup());
    EXPECT_EQ(markupEvents().last().event, QStringLiteral("feature_completed"));
    // Discarding on close does not make this an unchanged session: the rectangle still counts in
    // the report.
    EXPECT_TRUE(markupEvents().last().properties.value(QStringLiteral("changed")).toBool());
}

// Nothing is unsaved until finishInput draws, so the question can come only if the session is
// ended before the store looks for unsaved edits. In the other order the window would close
// without asking and the text would be lost.
TEST_F(MarkupTest, TextStillBeingTypedWhenTheWindowClosesIsAskedAbout)
{
    openOne();
    store().toggleMarkup();
    ASSERT_TRUE(waitUntil([&] { return baseRendered(); }));
    // The tool commits a text entry in progress when the session ends.
    store().markup()->finishInput = [this] { draw(); };
    int questions = 0;
    store().confirmUnsaved = [&questions] {
        ++questions;
        return UnsavedDecision::cancel;
    };
    EXPECT_FALSE(store().shouldClose({}, {}));
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(store().hasUnsavedEdits()) << "the typed text is kept";
}

TEST_F(MarkupTest, TheBaseIsDecodedAtTheMarkupSizeOnceAndReopeningOnlyRenders)
{
    // The image is larger than the 2048-pixel base in both directions, so a decode for the base
    // and one at full size can be told apart by their pixel size.
    openOne(QStringLiteral("big.jpg"), {{6000, 4000}});
    store().pipeline().clearCache();
    const qsizetype before = m_gate.requestsFor(QStringLiteral("big.jpg")).size();
    store().toggleMarkup();
    ASSERT_TRUE(waitUntil([&] { return baseRendered(); }));
    QList<DecodeGate::Request> decodes = m_gate.requestsFor(QStringLiteral("big.jpg")).mid(before);
    // The display may ask for the same 2048-pixel picture at the same moment,
    // and requests that miss the cache together each decode: what matters is
    // that nothing decodes at full size.
    ASSERT_FALSE(decodes.isEmpty());
    for (const DecodeGate::Request &decode : decodes)
        EXPECT_EQ(decode.pixelSize, 2048);
    EXPECT_EQ(store().markup()->baseImage()->image.size(), ScriptedImages::pictureSize({6000, 4000}, 2048));

    store().toggleMarkup();
    ASSERT_TRUE(waitForPicture(QStringLiteral("big.jpg"), ScriptedImages::pictureSize({6000, 4000}, std::nullopt)));
    // Counted after the first session has closed, so that its 2048-pixel decodes are not held
    // against the reopening.
    const qsizetype closed = m_gate.requestsFor(QStringLiteral("big.jpg")).size();
    store().toggleMarkup();
    ASSERT_TRUE(waitUntil([&] { return baseRendered(); }));
    // The display's full-size picture of the closing may still be on its way;
    // the base itself is not decoded again.
    const QList<DecodeGate::Request> reopening = m_gate.requestsFor(QStringLiteral("big.jpg")).mid(closed);
    EXPECT_FALSE(std::any_of(reopening.cbegin(), reopening.cend(),
                             [](const DecodeGate::Request &decode) { return decode.pixelSize == 2048; }))
        << "the decoded base is reused";
}

TEST_F(MarkupTest, BlurPreviewsRenderAfterAQuietMomentAndOnlyTheLatest)
{
    openOne();
    store().toggleMarkup();
    ASSERT_TRUE(waitUntil([&] { return baseRendered(); }));
    const std::shared_ptr<MarkupState> state = store().markup();
    // Without a cached picture a preview has to decode, so the gate's request count shows the
    // moment a render starts.
    store().pipeline().clearCache();
    m_gate.hold();
    const qsizetype before = m_gate.requests().size();
    state->beginBlurAdjustment();
    // The changes come at 0, 20 and 40 ms, and the loop ends at 60 ms. A delay counted from the
    // first change would have run out at 40 ms, within the loop. The two steps below reach 79 and
    // 80 ms, which is 39 and 40 ms after the last change: the wait is 40 ms and starts again with
    // every new radius.
    for (double radius : {10.0, 20.0, 30.0}) {
        state->setBlurRadius(radius);
        m_clock.advance(std::chrono::milliseconds(20));
        settle();
    }
    EXPECT_EQ(m_gate.requests().size(), before) << "nothing starts while the strength keeps changing";
    m_clock.advance(std::chrono::milliseconds(19));
    settle();
    EXPECT_EQ(m_gate.requests().size(), before);
    m_clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return m_gate.requests().size() > before; }));
    m_gate.release();
    ASSERT_TRUE(waitUntil([&] { return state->blurPreview().has_value(); }));
    EXPECT_EQ(m_gate.requests().size(), before + 1) << "only the latest request was rendered";
    EXPECT_TRUE(state->baseImage()) << "a preview leaves the base alone";

    state->cancelBlurAdjustment();
    EXPECT_FALSE(state->blurPreview());
}

TEST_F(MarkupTest, ARenderThatAnEditOrTheEndOfTheSessionOvertookIsDropped)
{
    const struct
    {
        const char *name;
        bool closes;
    } cases[] = {{"undo during the render", false}, {"closing during the render", true}};
    openOne();
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        store().toggleMarkup();
        ASSERT_TRUE(waitUntil([&] { return baseRendered(); }));
        const std::shared_ptr<MarkupState> state = store().markup();
        draw();
        // Empties the base by hand, so that a picture found at the end could have come only from
        // the render held below.
        state->setBaseImage(std::nullopt);
        store().pipeline().clearCache();
        m_gate.hold();
        const int entered = m_gate.entered();
        // Asks for a new base with the rectangle in the recipe. The wait that follows makes sure
        // its decode has entered the gate, so that the undo or the closing overtakes a render
        // already running and not one yet to start.
        state->onBaseRecipeChange();
        ASSERT_TRUE(waitUntil([&] { return m_gate.entered() > entered; }));
        if (row.closes)
            store().toggleMarkup();
        else
            edit().undoManager().undo();
        m_gate.release();
        settle();
        EXPECT_FALSE(state->baseImage()) << "the render's result is dropped";
        // Being overtaken is no failure, so the user is shown nothing.
        EXPECT_FALSE(store().errorMessage());
        // After the undo row the session is still open. It is closed here, as the next row's
        // toggle would otherwise end it instead of starting a new one.
        if (store().markup())
            store().toggleMarkup();
        ASSERT_TRUE(waitForPicture(QStringLiteral("a.jpg"), ScriptedImages::pictureSize({3000, 2000}, std::nullopt)));
    }
}

TEST_F(MarkupTest, TheFirstStyleSuitsTheImageAndASavedOneIsSnapped)
{
    openOne();
    UserDefaults &defaults = m_preferences.defaults();
    // The first four numbers are the same in every saved style; the rows vary only the three
    // sizes.
    const auto saved = [](double lineWidth, double fontSize, double blockSize) {
        return encodeMarkupStyle({0.1, 0.2, 0.3, 1, lineWidth, fontSize, blockSize});
    };
    const double infinity = std::numeric_limits<double>::infinity();
    // Saved sizes go to the nearest step: 6 lies halfway between 4 and 8 and goes up, 5.5 is
    // nearer to 4, and a font size of 600 becomes 512. One bad value rejects the whole style:
    // beside a line width of 0 the saved block size 8 is dropped too, and 32 is taken to suit the
    // large image.
    const struct
    {
        const char *name;
        PixelSize size;
        std::optional<QJsonObject> stored;
        double lineWidth, fontSize, blockSize;
    } cases[] = {
        {"first markup on a large image", {4000, 3000}, std::nullopt, 16, 96, 32},
        {"first markup on a small image", {640, 480}, std::nullopt, 4, 24, 16},
        {"saved 6 snaps up", {640, 480}, saved(6, 600, 5), 8, 512, 4},
        {"saved 5.5 snaps down", {640, 480}, saved(5.5, 2, 64), 4, 4, 64},
        {"a size that is not positive counts as none", {4000, 3000}, saved(0, 30, 8), 16, 96, 32},
        {"a number that is not finite counts as none", {4000, 3000}, saved(8, infinity, 8), 16, 96, 32},
        {"a missing key counts as none", {640, 480}, QJsonObject{{QStringLiteral("red"), 1}}, 4, 24, 16},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        // The rows share one set of defaults, so a row without a saved style removes the key
        // instead of relying on its being absent.
        if (row.stored)
            defaults.set(QStringLiteral("markupStyle"), *row.stored);
        else
            defaults.remove(QStringLiteral("markupStyle"));
        // A state made by hand lets the image size vary from row to row while the picture on
        // display stays the same.
        MarkupState state(edit(), row.size, row.size);
        store().applySavedMarkupStyle(state, row.size.width, row.size.height);
        EXPECT_EQ(state.lineWidth(), row.lineWidth);
        EXPECT_EQ(state.fontSize(), row.fontSize);
        EXPECT_EQ(state.blockSize(), row.blockSize);
        EXPECT_EQ(state.fontName(), QStringLiteral(".AppleSystemUIFont"));
    }
}

TEST_F(MarkupTest, OpeningWritesNoStyleAndTheFirstChangeWritesBothKeys)
{
    openOne();
    UserDefaults &defaults = m_preferences.defaults();
    defaults.set(QStringLiteral("markupFontName"), QStringLiteral("DejaVu Serif"));
    store().toggleMarkup();
    ASSERT_TRUE(store().markup());
    EXPECT_EQ(store().markup()->fontName(), QStringLiteral("DejaVu Serif"));
    // Filling in the starting sizes is not a change by the user, so the key must still be missing
    // after opening.
    EXPECT_TRUE(defaults.value(QStringLiteral("markupStyle")).isUndefined());
    // One change of one size has to save a complete style, which is why the result is decoded as a
    // whole before its block size is compared.
    store().markup()->setBlockSize(64);
    const std::optional<MarkupStyle> style = decodeMarkupStyle(defaults.objectValue(QStringLiteral("markupStyle")));
    ASSERT_TRUE(style);
    EXPECT_EQ(style->blockSize, 64);
    EXPECT_EQ(defaults.value(QStringLiteral("markupFontName")).toString(), QStringLiteral("DejaVu Serif"));

    store().markup()->commit(Annotation(MarkupTool::ellipse, {{1, 1}, {90, 90}}, QString()));
    EXPECT_EQ(eventsOf(QStringLiteral("annotation")).last().properties.value(QStringLiteral("tool")).toString(),
              QStringLiteral("ellipse"));
}

TEST_F(MarkupTest, CancelTakesBackTheSessionsStepsAndKeepsEveryEarlierOne)
{
    openOne();
    // A step from before the session, which the cancel must leave in the history.
    store().transformImage(GeometryCommand::flipHorizontal);
    const EditRecipe beforeMarkup = edit().recipe();

    // Three annotations and a text still being typed.
    store().toggleMarkup();
    std::shared_ptr<MarkupState> state = store().markup();
    for (int i = 0; i < 3; ++i)
        state->commit(Annotation(MarkupTool::rectangle, {{10.0 * i, 10}, {200, 120}}, QString()));
    Annotation text(MarkupTool::text, {{50, 50}}, QString());
    text.text = QStringLiteral("typed");
    state->finishInput = [&state, text] {
        // As the canvas does: an open text edit is committed once.
        const std::shared_ptr<MarkupState> typing = state;
        // Both copies are made before finishInput is cleared, because clearing it destroys the
        // running lambda together with the text it captured. Clearing before the commit also means
        // that a second call finds nothing to commit.
        const Annotation typed = text;
        typing->finishInput = nullptr;
        typing->commit(typed);
    };
    // Text committed while the session ends is one more step on top of the three rectangles, and
    // the cancel has to take that back as well.
    state->onCancel();
    EXPECT_FALSE(store().markup());
    EXPECT_EQ(edit().recipe(), beforeMarkup);
    // The flip is the newest action again, so the session's steps are gone from the history and
    // not merely covered by a new one.
    EXPECT_EQ(edit().undoManager().undoActionName(), QStringLiteral("Flip Horizontal"));
    EXPECT_EQ(markupEvents().last().event, QStringLiteral("feature_cancelled"));

    // A flip made before markup undone inside it, then a new rectangle.
    store().transformImage(GeometryCommand::flipVertical);
    // beforeMarkup holds the horizontal flip alone, while entry holds both flips.
    const EditRecipe flippedOnce = beforeMarkup;
    const EditRecipe entry = edit().recipe();
    store().toggleMarkup();
    state = store().markup();
    // This undo goes back past the start of the session, and the rectangle committed next replaces
    // the vertical flip that could have been redone. Stepping back through the history can
    // therefore no longer reach the recipe at entry.
    edit().undoManager().undo();
    ASSERT_TRUE(store().markup());
    state->commit(Annotation(MarkupTool::rectangle, {{10, 10}, {200, 120}}, QString()));
    state->onCancel();
    EXPECT_FALSE(store().markup());
    EXPECT_EQ(edit().recipe(), entry) << "the recipe at entry is back";
    // As undoing cannot bring the entry recipe back here, the cancel puts it back as a step of its
    // own.
    EXPECT_EQ(edit().undoManager().undoActionName(), QStringLiteral("Cancel Markup"));
    // Undoing the cancel gives the first flip without the rectangle, so the session's own step was
    // taken back before the entry recipe was restored.
    edit().undoManager().undo();
    EXPECT_EQ(edit().recipe(), flippedOnce) << "the first flip, made before markup, is still in the history";
}

} // namespace
