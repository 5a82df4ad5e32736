// Starting and ending markup sessions: the state the store makes, the base
// image, the annotated preview left behind and what is reported.

#include "OneImageTest.h"

#include "platform/UndoManager.h"
#include "workspace/MarkupState.h"

namespace {

class MarkupTest : public OneImageTest
{
protected:
    // One image shown, with a markup tool that makes plain states.
    void openOne(const QString &name = QStringLiteral("a.jpg"), const ScriptedImage &image = {})
    {
        ASSERT_NO_FATAL_FAILURE(OneImageTest::openOne(name, image));
        store().makeMarkupState = [this](ImageEditSession &edit, const PixelSize &imageSize,
                                         const PixelSize &sourceSize) {
            ++m_made;
            return std::make_shared<MarkupState>(edit, imageSize, sourceSize);
        };
    }
    // Draws one rectangle as the markup tool does: one undoable step.
    void draw()
    {
        const MarkupState &state = *store().markup();
        const Annotation box(MarkupTool::rectangle, {{10, 10}, {200, 120}}, QString());
        edit().undoManager().beginUndoGrouping();
        edit().apply(edit().recipe().settingAnnotations({box}, state.imageSize()), QStringLiteral("Markup"));
        edit().undoManager().endUndoGrouping();
    }
    QList<RecordingTransport::Captured> markupEvents() const { return eventsOf(QStringLiteral("markup")); }
    bool baseRendered() { return store().markup() && store().markup()->baseImage().has_value(); }

    int m_made = 0;
};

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

    ASSERT_TRUE(waitUntil([&] { return baseRendered(); }));
    EXPECT_EQ(store().markup()->baseImage()->image.size(),
              ScriptedImages::pictureSize({3000, 2000}, std::nullopt).transposed())
        << "the base image is rendered with the rotation";
    EXPECT_TRUE(store().isIdle()) << "markup does not make the window busy";
    store().transformImage(GeometryCommand::rotateLeft);
    EXPECT_EQ(edit().undoManager().undoActionName(), QStringLiteral("Rotate Right")) << "but edits are refused";
}

TEST_F(MarkupTest, FilesThatCannotBeEditedGetNoMarkupSession)
{
    openOne(QStringLiteral("animated.gif"), {{400, 300}, 4, QStringLiteral("com.compuserve.gif")});
    store().toggleMarkup();
    EXPECT_FALSE(store().markup());
    EXPECT_EQ(m_made, 0);
    EXPECT_TRUE(markupEvents().isEmpty());
}

TEST_F(MarkupTest, WithoutTheMarkupToolNoSessionStarts)
{
    openOne();
    store().makeMarkupState = nullptr;
    store().toggleMarkup();
    EXPECT_FALSE(store().markup());
    EXPECT_TRUE(markupEvents().isEmpty());
}

TEST_F(MarkupTest, EndingReportsWhetherTheRecipeChangedAndLeavesTheAnnotatedImageOnScreen)
{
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
        m_transport->captured.clear();
        store().discardAllEdits();
        store().toggleMarkup();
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
        ASSERT_TRUE(waitForPicture(QStringLiteral("a.jpg"), ScriptedImages::pictureSize({3000, 2000}, std::nullopt)));
    }
}

TEST_F(MarkupTest, EndingWhileTheBaseImageRendersDropsTheRender)
{
    openOne();
    m_gate.hold();
    store().toggleMarkup();
    ASSERT_TRUE(waitUntil([&] { return m_gate.entered() > 0; }));
    const std::shared_ptr<MarkupState> state = store().markup();
    store().endMarkup(AnalyticsEvent::featureCancelled);
    ASSERT_EQ(markupEvents().size(), 2);
    EXPECT_EQ(markupEvents()[1].event, QStringLiteral("feature_cancelled"));
    EXPECT_FALSE(store().session()->preview.annotationPresentation) << "no base image, so no annotated picture";
    m_gate.release();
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
    state->onError(std::runtime_error("The markup could not be drawn."));
    EXPECT_FALSE(store().markup());
    EXPECT_EQ(store().errorMessage(), QStringLiteral("The markup could not be drawn."));
    EXPECT_EQ(markupEvents().last().event, QStringLiteral("feature_completed"));
}

TEST_F(MarkupTest, ClosingTheWindowEndsTheSessionAsCompleted)
{
    openOne();
    store().toggleMarkup();
    ASSERT_TRUE(waitUntil([&] { return baseRendered(); }));
    draw();
    store().confirmUnsaved = [] { return UnsavedDecision::discard; };
    EXPECT_TRUE(store().shouldClose({}, {}));
    EXPECT_FALSE(store().markup());
    EXPECT_EQ(markupEvents().last().event, QStringLiteral("feature_completed"));
    EXPECT_TRUE(markupEvents().last().properties.value(QStringLiteral("changed")).toBool());
}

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

} // namespace
