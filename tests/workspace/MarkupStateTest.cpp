// The markup tool's state: every change one step of the image's recipe, the
// selection, the style, the blur and the picture shown.

#include "workspace/MarkupState.h"

#include "model/edit/ImageEditSession.h"
#include "platform/UndoManager.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

// The edit session is declared before the state, so it already exists when the constructor builds
// the state on it and is destroyed only after the state.
class MarkupStateTest : public ::testing::Test
{
protected:
    MarkupStateTest() { remake(); }
    void remake() { m_state = std::make_unique<MarkupState>(m_edit, PixelSize{4000, 3000}, PixelSize{4000, 3000}); }

    // Gives an annotation that is not yet in the recipe; a test has to pass it to commit. The tool
    // is set here, so the one chosen in the state does not matter.
    Annotation shape(MarkupTool tool, QPointF from = {100, 100}, QPointF to = {400, 300})
    {
        Annotation annotation = m_state->newAnnotation(from);
        annotation.tool = tool;
        annotation.points = {AnnotationPoint::from(from), AnnotationPoint::from(to)};
        return annotation;
    }
    UndoManager &undo() { return m_edit.undoManager(); }

    ImageEditSession m_edit{QStringLiteral("a")};
    std::unique_ptr<MarkupState> m_state;
};

TEST_F(MarkupStateTest, ANewShapeIsOneNamedStepAndIsSelectedUnlessItIsAPenStroke)
{
    QList<MarkupTool> added;
    m_state->onAnnotationAdded = [&added](MarkupTool tool) { added.append(tool); };
    const Annotation box = shape(MarkupTool::rectangle);
    m_state->commit(box);
    EXPECT_EQ(undo().undoCount(), 1);
    EXPECT_EQ(undo().undoActionName(), QStringLiteral("Rectangle"));
    EXPECT_EQ(m_state->selectedID(), box.id);
    m_state->commit(box);
    EXPECT_EQ(undo().undoCount(), 1) << "the same commit again changes nothing";

    const Annotation stroke = shape(MarkupTool::pen);
    m_state->commit(stroke);
    EXPECT_EQ(undo().undoActionName(), QStringLiteral("Pen"));
    EXPECT_FALSE(m_state->selectedID()) << "drawing goes on after a stroke";
    EXPECT_EQ(added, (QList<MarkupTool>{MarkupTool::rectangle, MarkupTool::pen}));

    // The moved copy keeps the id of the stroke, which is how commit finds the annotation to
    // replace.
    Annotation moved = stroke.moved({10, 0}, {4000, 3000});
    m_state->commit(moved, QStringLiteral("Move Annotation"));
    EXPECT_EQ(m_state->selectedID(), stroke.id) << "an existing stroke that moves is selected";
    EXPECT_EQ(added.size(), 2) << "a replaced annotation is not added";
    EXPECT_EQ(m_state->annotations().size(), 2);
    EXPECT_EQ(m_state->annotations()[1], moved) << "replaced in place";

    // A box 0.2 pixels wide and high. The three steps counted below are the rectangle, the pen
    // stroke and the move.
    m_state->commit(shape(MarkupTool::rectangle, {5, 5}, {5.2, 5.2}));
    EXPECT_EQ(undo().undoCount(), 3) << "an annotation that draws nothing is not written";
}

TEST_F(MarkupStateTest, TabWalksTheAnnotationsAndWrapsBothWays)
{
    // With no annotations there is nothing to step to, and the call must leave the selection
    // empty.
    m_state->selectNext(false);
    EXPECT_FALSE(m_state->selectedID());
    QList<QUuid> ids;
    for (int i = 0; i < 3; ++i) {
        const Annotation box = shape(MarkupTool::ellipse, {10.0 + i * 100, 10}, {80.0 + i * 100, 80});
        m_state->commit(box);
        ids.append(box.id);
    }
    // Each commit selected its own ellipse, so the last one is still selected here. Clearing that
    // makes the walk start from nothing: forwards it begins at the first annotation, backwards at
    // the last.
    m_state->setTool(MarkupTool::select);
    EXPECT_FALSE(m_state->selectedID()) << "choosing a tool clears the selection";
    m_state->selectNext(false);
    EXPECT_EQ(m_state->selectedID(), ids[0]);
    m_state->setTool(MarkupTool::select);
    m_state->selectNext(true);
    EXPECT_EQ(m_state->selectedID(), ids[2]);
    m_state->selectNext(false);
    EXPECT_EQ(m_state->selectedID(), ids[0]);

    const int steps = undo().undoCount();
    m_state->setTool(MarkupTool::select);
    m_state->deleteSelection();
    m_state->moveSelection(10, 10);
    EXPECT_EQ(undo().undoCount(), steps) << "nothing selected: no step";
}

TEST_F(MarkupStateTest, StylesRestyleTheSelectionAndOnlyTheRememberedOnesAreSaved)
{
    int saves = 0;
    m_state->onStyleChange = [&saves] { ++saves; };
    // A text has a single point, so the two that shape() sets are replaced.
    const Annotation text = [&] {
        Annotation annotation = shape(MarkupTool::text);
        annotation.points = {{50, 50}};
        annotation.text = QStringLiteral("Hello");
        return annotation;
    }();
    m_state->commit(text);
    // The commit left the text selected, so each setter here changes both that annotation and the
    // style for the next one. Bold does not report a style to save, the line width does.
    m_state->setBold(true);
    EXPECT_EQ(undo().undoActionName(), QStringLiteral("Style Annotation"));
    EXPECT_TRUE(m_state->annotations()[0].bold);
    EXPECT_TRUE(m_state->bold()) << "and the next text is bold too";
    EXPECT_EQ(saves, 0);
    m_state->setLineWidth(16);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(m_state->annotations()[0].lineWidth, 16);
    EXPECT_EQ(m_state->selectedID(), text.id) << "restyling keeps the selection";

    // Choosing a tool drops the selection, so the fill goes to the style alone. The count of 1
    // checked at the end also shows that switching the fill on reports nothing to save.
    m_state->setTool(MarkupTool::rectangle);
    m_state->setFillEnabled(true);
    EXPECT_EQ(m_state->fillColor(), m_state->color()) << "fill on takes the border colour";
    m_state->setColor(QColor());
    EXPECT_EQ(saves, 1) << "an invalid colour changes nothing";
}

TEST_F(MarkupStateTest, ABlurMakesTheMarkupPartOfTheBase)
{
    int baseRequests = 0;
    QList<std::optional<EditRecipe>> previews;
    m_state->onBaseRecipeChange = [&] { ++baseRequests; };
    m_state->onPreviewRecipeChange = [&](const std::optional<EditRecipe> &recipe) { previews.append(recipe); };
    m_state->commit(shape(MarkupTool::arrow));
    // Gives the state a base image, so that the check after the blur can see it dropped.
    m_state->setBaseImage(OpenedImage{QUrl(), QImage(8, 8, QImage::Format_RGBA8888), 1, std::nullopt});

    // These three calls publish two previews in all, the last one empty. The single step counted
    // is the arrow.
    m_state->setBlurRadius(0);
    m_state->beginBlurAdjustment();
    m_state->applyBlur();
    EXPECT_EQ(undo().undoCount(), 1) << "radius 0 adds no step";
    ASSERT_EQ(previews.size(), 2);
    EXPECT_FALSE(previews.last()) << "and ends the preview";

    m_state->beginBlurAdjustment();
    m_state->setBlurRadius(12);
    // The preview is the current recipe with the blur added. It must be compared before applyBlur,
    // which writes the blur into that same recipe.
    EXPECT_EQ(previews.last(), m_edit.recipe().blurring(12));
    m_state->applyBlur();
    EXPECT_EQ(undo().undoActionName(), QStringLiteral("Blur"));
    // The arrow now lies beneath the blur, so it is no longer editable markup. The old base lacks
    // both, hence it is dropped and a new one requested, once; the blur of radius 0 requested
    // none.
    EXPECT_TRUE(m_state->annotations().isEmpty());
    EXPECT_FALSE(m_state->baseImage());
    EXPECT_EQ(baseRequests, 1);
    EXPECT_FALSE(m_state->isAdjustingBlur());
}

TEST_F(MarkupStateTest, TheMarkupUpToTheLastMosaicIsDrawnIntoThePixels)
{
    // The only mosaic has index 2, so items 0 to 2 are flattened and items 3 and 4 stay vectors,
    // which is list.mid(3).
    QList<Annotation> list;
    for (int i = 0; i < 5; ++i)
        list.append(shape(i == 2 ? MarkupTool::mosaic : MarkupTool::rectangle, {10.0 + i, 10}, {300, 200}));
    // The base has a tenth of the full width and height, yet the presentation below keeps the full
    // 4000 x 3000, the space the annotation points are in.
    const OpenedImage base{QUrl(), QImage(400, 300, QImage::Format_RGBA8888_Premultiplied), 1, std::nullopt};
    const OpenedImage shown = m_state->displayImage(base, QUrl(QStringLiteral("file:///a.jpg")), 2, list);
    EXPECT_EQ(m_state->flattenCount(), 1);
    EXPECT_EQ(shown.imageCount, 2);
    ASSERT_TRUE(shown.annotationPresentation);
    ASSERT_EQ(shown.annotationPresentation->layers.size(), 1);
    EXPECT_EQ(shown.annotationPresentation->layers[0].annotations, list.mid(3));
    EXPECT_EQ(shown.annotationPresentation->size, QSizeF(4000, 3000));
    EXPECT_NE(shown.image, base.image) << "the first three are in the pixels";

    const OpenedImage vectors = m_state->displayImage(base, QUrl(), 1, list.mid(3));
    EXPECT_EQ(m_state->flattenCount(), 1) << "without a mosaic nothing is flattened";
    EXPECT_EQ(vectors.image, base.image);
}

TEST_F(MarkupStateTest, UndoingAnEditMadeBeforeMarkupThatChangesTheSizeEndsTheSession)
{
    m_edit.applyGeometry(GeometryCommand::rotateRight);
    // The state is built anew after the rotation, so it starts from the turned size. The first
    // undo takes back the line and leaves that size alone; the second takes back the rotation, and
    // the size no longer fits.
    m_state = std::make_unique<MarkupState>(m_edit, PixelSize{3000, 4000}, PixelSize{4000, 3000});
    m_state->commit(shape(MarkupTool::line));
    undo().undo();
    EXPECT_TRUE(m_state->syncWithEdit());
    EXPECT_TRUE(m_state->annotations().isEmpty());
    undo().undo();
    EXPECT_FALSE(m_state->syncWithEdit());
}

TEST_F(MarkupStateTest, NearestPresetIsMeasuredAsARatio)
{
    // The ratio is the larger value over the smaller. For 6 that is 8/6 = 1.33 against 6/4 = 1.5,
    // so 8 wins; for 5.5 it is 1.38 to 4 against 1.45 to 8. The root of 32 is 1.41 from both 4 and
    // 8. Without presets the value itself comes back.
    const struct
    {
        const char *name;
        QList<double> presets;
        double value;
        double expected;
    } cases[] = {
        {"6 is nearer 8 than 4", {2, 4, 8, 16}, 6, 8},
        {"5.5 is nearer 4", {2, 4, 8, 16}, 5.5, 4},
        {"0 counts as 0.01", {2, 4, 8, 16}, 0, 2},
        {"a tie keeps the smaller", {4, 8}, std::sqrt(32.0), 4},
        {"no presets", {}, 7, 7},
    };
    for (const auto &row : cases)
        EXPECT_EQ(MarkupState::nearestPreset(row.presets, row.value), row.expected) << row.name;
}

} // namespace
