// The markup bar, its shape menu and its glyph buttons over a markup state
// of a 4000 × 3000 image, and the bar's Done and Cancel over a real store.

#include "tools/views/MarkupToolbar.h"
#include "tools/views/ToolToggleButton.h"
#include "workspace/MarkupState.h"

#include "OneImageTest.h"
#include "model/edit/ImageEditSession.h"
#include "platform/UndoManager.h"

#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A solid 12-px square, whatever the symbol.
QIcon squareIcon(const QString & = {})
{
    QPixmap pixmap(12, 12);
    // Red is neither the black text colour nor the white of an on button, so a sampled pixel tells
    // whether the button recoloured the icon or drew it as it came.
    pixmap.fill(Qt::red);
    return QIcon(pixmap);
}

// The width is the glyph plus 10, rounded up to a whole pixel, and never under 30; a chevron adds
// 8 + 4. The height is 26 in each case, whatever the glyph.
TEST(ToolToggleButtonTest, ItsWidthFollowsTheGlyphAndTheChevron)
{
    struct Case
    {
        double glyph;
        bool chevron;
        int width;
    };
    // 12 + 10 = 22 is raised to 30, while 24 + 10 = 34 stands. With a chevron, 24 gives 46, and
    // 12.5 + 12 + 10 = 34.5 comes out as 35.
    for (const Case &example : {Case{12, false, 30}, Case{24, false, 34}, Case{24, true, 24 + 8 + 4 + 10},
                                Case{12.5, true, 25 + 10}}) {
        ToolToggleButton button;
        button.setSymbol(QStringLiteral("x"), squareIcon());
        button.setGlyphSize({example.glyph, example.glyph});
        button.setShowsDropdown(example.chevron);
        EXPECT_EQ(button.sizeHint(), QSize(example.width, 26)) << example.glyph << " " << example.chevron;
    }
    ToolToggleButton empty;
    EXPECT_EQ(empty.sizeHint(), QSize(30, 26)) << "without an image";
}

// Paints `button` 40 × 26 with the palette's current group set to `group`.
QImage paint(const ToolToggleButton &button, QPalette::ColorGroup group)
{
    // The two groups differ in their highlight and share black text, so a pixel beside the glyph
    // shows which group was used.
    QPalette palette;
    palette.setColor(QPalette::Active, QPalette::Highlight, QColor(0, 0, 255));
    palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(128, 128, 128));
    palette.setColor(QPalette::Active, QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, Qt::black);
    // A colour asked of a palette without naming a group comes from the current one, so this
    // switches what render() sees without a real window being active or inactive.
    palette.setCurrentColorGroup(group);
    QImage image(40, 26, QImage::Format_ARGB32_Premultiplied);
    // Starting from transparent makes alpha 0 mean that nothing was painted at that point.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    button.render(painter, QRectF(0, 0, 40, 26), palette);
    return image;
}

// The 12-px glyph is centred in 40 × 26 and so covers x from 14 to 26 and y from 7 to 19. Thus (8,
// 13) samples the background beside it and (20, 13) the glyph itself.
TEST(ToolToggleButtonTest, AnOnButtonUsesTheHighlightOfItsGroupAndAWhiteGlyph)
{
    ToolToggleButton button;
    button.setSymbol(QStringLiteral("x"), squareIcon());
    button.setGlyphSize({12, 12});
    button.setOn(true);
    const QImage inactive = paint(button, QPalette::Inactive);
    EXPECT_EQ(inactive.pixelColor(8, 13), QColor(128, 128, 128)) << "beside the glyph";
    EXPECT_EQ(inactive.pixelColor(20, 13), QColor(Qt::white)) << "the glyph, red in its icon";
    EXPECT_EQ(paint(button, QPalette::Active).pixelColor(8, 13), QColor(0, 0, 255));

    button.setOn(false);
    EXPECT_EQ(paint(button, QPalette::Active).pixelColor(8, 13).alpha(), 0) << "off: no background";
    EXPECT_EQ(paint(button, QPalette::Active).pixelColor(20, 13), QColor(Qt::black));
    button.setEnabled(false);
    // Disabled and off, the glyph keeps its black and drops to 30 % opacity; nothing lies under
    // it, so the image's own alpha shows the fade.
    EXPECT_NEAR(paint(button, QPalette::Active).pixelColor(20, 13).alphaF(), 0.3, 0.01);
    button.setOn(true);
    // Only the glyph fades, not the highlight: red is 0.3 × 1 + 0.7 × 0 = 0.3 and blue is 0.3 × 1
    // + 0.7 × 1 = 1. A faded highlight would let red rise above 0.3.
    const QColor glyph = paint(button, QPalette::Active).pixelColor(20, 13);
    const QColor highlight(0, 0, 255);
    // White at 30 % over the highlight.
    EXPECT_NEAR(glyph.redF(), 0.3, 0.02);
    EXPECT_NEAR(glyph.blueF(), 1.0, 0.02);
    EXPECT_NE(glyph, highlight);
}

// A shown bar bound to a markup state that has no base image yet, so a test starts with the
// controls disabled until it calls rendered(). The state's callbacks are replaced by a counter and
// a list that the tests read back.
class MarkupToolbarTest : public ::testing::Test
{
protected:
    MarkupToolbarTest()
    {
        state = std::make_shared<MarkupState>(edit, PixelSize{4000, 3000}, PixelSize{4000, 3000});
        // The tests compare this count before and after an action instead of expecting an exact
        // number, as one action may end input more than once.
        state->finishInput = [this] { ++finished; };
        state->onPreviewRecipeChange = [this](const std::optional<EditRecipe> &recipe) { previews.append(recipe); };
        bar.setState(state);
        bar.resize(1200, bar.sizeHint().height());
        // Mouse clicks and layout positions need a bar that is on screen.
        bar.show();
    }
    // Supplies the base image the bar waits for. It is 400 × 300, a tenth of the 4000 × 3000 image
    // per side, so the proportions agree.
    void rendered()
    {
        QImage base(400, 300, QImage::Format_RGBA8888_Premultiplied);
        base.fill(Qt::darkCyan);
        state->setBaseImage(OpenedImage{QUrl(), base, 1, std::nullopt});
    }
    // Returns an annotation spanning (100, 100) to (400, 300) without committing it; the caller
    // passes it to commit(), which also selects it.
    Annotation shape(MarkupTool tool)
    {
        Annotation annotation = state->newAnnotation({100, 100});
        annotation.tool = tool;
        annotation.points = {AnnotationPoint::from({100, 100}), AnnotationPoint::from({400, 300})};
        if (tool == MarkupTool::text)
            annotation.text = QStringLiteral("Hello");
        return annotation;
    }

    // Declared before the state and the bar, so it is destroyed after both; the state is built on
    // this session.
    ImageEditSession edit{QStringLiteral("a")};
    std::shared_ptr<MarkupState> state;
    MarkupToolbar bar{squareIcon};
    int finished = 0;
    // One entry per preview change, in order. An entry without a value means that the preview was
    // taken away.
    QList<std::optional<EditRecipe>> previews;
};

// Follows the bar from waiting, through a base image and a selection, to Cancel and Done. Delete
// is checked with isHidden(), which reads the button's own flag and not whether its parents are on
// screen.
TEST_F(MarkupToolbarTest, EverythingWaitsForTheBaseImageAndDeleteForASelection)
{
    int exits = 0;
    int cancels = 0;
    // With counters in place of the real callbacks, Cancel and Done close nothing, so both can be
    // clicked in turn at the end on the same state.
    state->onExit = [&exits] { ++exits; };
    state->onCancel = [&cancels] { ++cancels; };
    for (QWidget *item : std::initializer_list<QWidget *>{bar.toolButton(MarkupTool::pen), bar.blurButton(),
                                                          bar.cancelButton(), bar.doneButton(), bar.shapeMenu()})
        EXPECT_FALSE(item->isEnabled()) << qPrintable(item->objectName());
    // A disabled button drops the click, so the counter has to stay at zero.
    QTest::mouseClick(bar.doneButton(), Qt::LeftButton);
    EXPECT_EQ(exits, 0);

    rendered();
    EXPECT_TRUE(bar.doneButton()->isEnabled());
    EXPECT_TRUE(bar.toolButton(MarkupTool::select)->isOn());
    EXPECT_TRUE(bar.deleteButton()->isHidden());
    // Committing selects the new annotation, and that selection is what brings Delete into view.
    state->commit(shape(MarkupTool::rectangle));
    ASSERT_TRUE(state->selectedID());
    EXPECT_FALSE(bar.deleteButton()->isHidden());
    QTest::mouseClick(bar.deleteButton(), Qt::LeftButton);
    EXPECT_TRUE(state->annotations().isEmpty());
    // The action name shows that the deletion went through the undo manager as a step of its own.
    EXPECT_EQ(edit.undoManager().undoActionName(), QStringLiteral("Delete Annotation"));

    // The current tool chosen again still ends typing and clears the selection.
    state->commit(shape(MarkupTool::rectangle));
    // Taken after the commit, so that only input ended by the click is counted.
    const int before = finished;
    QTest::mouseClick(bar.toolButton(MarkupTool::select), Qt::LeftButton);
    EXPECT_EQ(state->tool(), MarkupTool::select);
    EXPECT_GT(finished, before);
    EXPECT_FALSE(state->selectedID());
    EXPECT_TRUE(bar.deleteButton()->isHidden());
    QTest::mouseClick(bar.toolButton(MarkupTool::pen), Qt::LeftButton);
    EXPECT_TRUE(bar.toolButton(MarkupTool::pen)->isOn());
    EXPECT_FALSE(bar.toolButton(MarkupTool::select)->isOn());

    QTest::mouseClick(bar.cancelButton(), Qt::LeftButton);
    QTest::mouseClick(bar.doneButton(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(exits, 1);
}

// Opens the blur popover three times and leaves it by hiding, by Cancel and by Apply. The recipe
// has to equal `entry` after the first two and gain the blur after the third.
TEST_F(MarkupToolbarTest, OnlyApplyKeepsABlur)
{
    rendered();
    const EditRecipe entry = edit.recipe();
    QTest::mouseClick(bar.blurButton(), Qt::LeftButton);
    ASSERT_TRUE(state->isAdjustingBlur());
    EXPECT_TRUE(bar.blurPopover()->isVisible());
    EXPECT_TRUE(bar.blurButton()->isOn());
    EXPECT_FALSE(bar.toolButton(MarkupTool::pen)->isEnabled()) << "tools wait while a blur is adjusted";
    EXPECT_FALSE(bar.lineStyle()->isEnabled());
    EXPECT_TRUE(bar.doneButton()->isEnabled());
    ASSERT_FALSE(previews.isEmpty());
    EXPECT_TRUE(previews.last().has_value());
    // The slider holds whole numbers in hundredths of the radius: 2500 stands for 25.
    bar.blurSlider()->setValue(2500);
    EXPECT_DOUBLE_EQ(state->blurRadius(), 25);
    EXPECT_EQ(previews.last(), entry.blurring(25)) << "the preview follows the slider";

    // A click outside, Escape or the bar going away: the popover just hides.
    bar.blurPopover()->hide();
    EXPECT_FALSE(state->isAdjustingBlur());
    // Ending the adjustment sends an empty preview; without it the canvas would go on showing a
    // blur that the recipe does not hold.
    EXPECT_EQ(previews.last(), std::nullopt);
    EXPECT_EQ(edit.recipe(), entry);

    QTest::mouseClick(bar.blurButton(), Qt::LeftButton);
    QTest::mouseClick(bar.blurCancelButton(), Qt::LeftButton);
    EXPECT_FALSE(bar.blurPopover()->isVisible());
    EXPECT_FALSE(state->isAdjustingBlur());
    EXPECT_EQ(edit.recipe(), entry);

    // The slider is not touched this time, yet 25 is applied below: hiding and Cancel drop the
    // blur from the preview but leave the chosen radius in place.
    QTest::mouseClick(bar.blurButton(), Qt::LeftButton);
    QTest::mouseClick(bar.blurApplyButton(), Qt::LeftButton);
    EXPECT_FALSE(bar.blurPopover()->isVisible());
    EXPECT_EQ(edit.recipe(), entry.blurring(25));
    EXPECT_EQ(edit.undoManager().undoActionName(), QStringLiteral("Blur"));
}

// The effective tool is that of the selected annotation if there is one, else the current tool.
// The test first sets the two apart, pen against text, then drops the selection by clicking a
// tool.
TEST_F(MarkupToolbarTest, TheStyleControlsFollowTheEffectiveTool)
{
    rendered();
    // Positions are compared as layout indexes, which hold whether or not the widget is hidden at
    // the moment.
    auto blockIndex = [this] { return bar.content()->layout()->indexOf(bar.blockSize()); };
    auto textIndex = [this] { return bar.content()->layout()->indexOf(bar.textStyle()); };

    state->setTool(MarkupTool::pen);
    state->commit(shape(MarkupTool::text));
    ASSERT_TRUE(state->selectedAnnotation());
    // Committing a text annotation leaves the pen as the tool, so the enabled text and fill
    // controls below can only come from the selection.
    ASSERT_EQ(state->tool(), MarkupTool::pen);
    EXPECT_TRUE(bar.toolButton(MarkupTool::pen)->isOn());
    EXPECT_TRUE(bar.textStyle()->isEnabled());
    EXPECT_TRUE(bar.fillColor()->isEnabled());
    EXPECT_FALSE(bar.lineStyle()->isEnabled());
    EXPECT_TRUE(bar.borderColor()->isEnabled());

    // A click on a tool also clears the selection, so from here the controls answer to the mosaic
    // tool alone, which uses the block size and none of the other four.
    QTest::mouseClick(bar.toolButton(MarkupTool::mosaic), Qt::LeftButton);
    EXPECT_FALSE(bar.blockSize()->isHidden());
    EXPECT_GT(blockIndex(), textIndex());
    EXPECT_FALSE(bar.lineStyle()->isEnabled());
    EXPECT_FALSE(bar.borderColor()->isEnabled());
    EXPECT_FALSE(bar.fillColor()->isEnabled());
    EXPECT_FALSE(bar.textStyle()->isEnabled());

    QTest::mouseClick(bar.toolButton(MarkupTool::pen), Qt::LeftButton);
    EXPECT_TRUE(bar.blockSize()->isHidden());
    EXPECT_TRUE(bar.lineStyle()->isEnabled());
    EXPECT_FALSE(bar.fillColor()->isEnabled());
}

// Delete and the block size come and go with the selection and the tool. If either pushed the row
// along, a button would move from under the pointer between two clicks.
TEST_F(MarkupToolbarTest, ToolButtonsStayPutWhenDeleteOrTheBlockSizeAppears)
{
    rendered();
    const auto places = [this] {
        // Showing or hiding a widget only posts a layout request; it has to be handled before the
        // positions are read, or the old ones would be compared.
        QCoreApplication::processEvents();
        QList<QPoint> points;
        for (MarkupTool tool : {MarkupTool::select, MarkupTool::pen, MarkupTool::text, MarkupTool::mosaic})
            points.append(bar.toolButton(tool)->mapTo(&bar, QPoint(0, 0)));
        points.append(bar.blurButton()->mapTo(&bar, QPoint(0, 0)));
        return points;
    };
    const QList<QPoint> before = places();
    state->commit(shape(MarkupTool::rectangle));
    ASSERT_FALSE(bar.deleteButton()->isHidden());
    EXPECT_EQ(places(), before) << "Delete shown";
    // The click swaps the two extras in one step: the selection goes and takes Delete with it,
    // while the block size appears.
    QTest::mouseClick(bar.toolButton(MarkupTool::mosaic), Qt::LeftButton);
    ASSERT_FALSE(bar.blockSize()->isHidden());
    EXPECT_EQ(places(), before) << "the block size shown";
    QTest::mouseClick(bar.toolButton(MarkupTool::pen), Qt::LeftButton);
    EXPECT_EQ(places(), before) << "both gone again";
}

// At 200 px the row has to overflow sideways instead of shrinking or wrapping.
TEST_F(MarkupToolbarTest, TheRowScrollsSidewaysWhenTooNarrow)
{
    rendered();
    bar.resize(200, bar.height());
    QApplication::processEvents();
    QScrollArea *scroll = bar.scrollArea();
    EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The range of a scroll bar is kept even when its policy hides it. A maximum above zero means
    // the content is wider than the viewport.
    EXPECT_GT(scroll->horizontalScrollBar()->maximum(), 0) << "the row keeps its width";
    EXPECT_EQ(bar.content()->height(), scroll->viewport()->height()) << "on one line";
}

// With no shape as the tool the button shows a general symbol and is off; with a shape it takes on
// that shape's symbol and name. Choosing the current shape again changes no image but still ends
// input and clears the selection.
TEST_F(MarkupToolbarTest, TheShapesButtonShowsTheCurrentShape)
{
    rendered();
    ToolToggleButton *button = bar.shapeMenu()->button();
    for (const MarkupTool tool : {MarkupTool::select, MarkupTool::pen, MarkupTool::text, MarkupTool::mosaic}) {
        state->setTool(tool);
        EXPECT_FALSE(button->isOn()) << qPrintable(tool.rawValue());
        EXPECT_EQ(button->symbol(), QStringLiteral("square.on.circle"));
        EXPECT_EQ(button->toolTip(), QStringLiteral("Shapes"));
    }
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Shapes"));
    EXPECT_TRUE(button->showsDropdown());

    // Opens the menu, triggers the entry with this title and returns the titles that were checked
    // before the choice, so the result tells of the earlier tool and not the new one.
    auto choose = [&](const QString &title) {
        QTest::mouseClick(button, Qt::LeftButton);
        QMenu *menu = bar.shapeMenu()->menu();
        EXPECT_TRUE(menu);
        // An early return takes the place of ASSERT_TRUE, which works only in functions that
        // return void.
        if (!menu)
            return QStringList();
        QStringList checked;
        QAction *wanted = nullptr;
        for (QAction *action : menu->actions()) {
            if (action->isChecked())
                checked.append(action->text());
            if (action->text() == title)
                wanted = action;
        }
        EXPECT_TRUE(wanted) << qPrintable(title);
        if (wanted)
            wanted->trigger();
        // Triggering an action from code does not close its menu as a click on the entry would.
        menu->close();
        return checked;
    };
    // The loop above ended on the mosaic tool, which is no shape, so no entry is checked yet.
    EXPECT_EQ(choose(QStringLiteral("Ellipse")), QStringList());
    EXPECT_EQ(state->tool(), MarkupTool::ellipse);
    EXPECT_TRUE(button->isOn());
    EXPECT_EQ(button->symbol(), QStringLiteral("oval"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Ellipse"));

    state->setTool(MarkupTool::line);
    state->commit(shape(MarkupTool::line));
    ASSERT_TRUE(state->selectedID());
    const int before = finished;
    // Created after the line tool is set, so it misses that change of symbol and counts only what
    // the repeated choice causes.
    QSignalSpy replaced(button, &ToolToggleButton::symbolChanged);
    EXPECT_EQ(choose(QStringLiteral("Line")), QStringList({"Line"}));
    EXPECT_EQ(state->tool(), MarkupTool::line);
    EXPECT_GT(finished, before);
    EXPECT_FALSE(state->selectedID());
    EXPECT_EQ(replaced.count(), 0) << "an unchanged tool keeps the image";

    // Adjusting a blur disables the tools. The null menu also shows that the ones opened earlier
    // are no longer held.
    state->beginBlurAdjustment();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(bar.shapeMenu()->menu()) << "a disabled bar keeps the menu closed";
}

// Done and Cancel of a session the store opened.
class MarkupToolbarStoreTest : public OneImageTest
{
};

// Two sessions run one after the other on the same image. The first ends with Done and its
// rectangle becomes the starting point that Cancel has to return to in the second.
TEST_F(MarkupToolbarStoreTest, DoneKeepsTheStepsAndCancelTakesThemBack)
{
    openOne();
    // Set before the first toggleMarkup(), as the store gets its markup state from this function.
    store().makeMarkupState = [](ImageEditSession &edit, const PixelSize &size, const PixelSize &source) {
        return std::make_shared<MarkupState>(edit, size, source);
    };
    MarkupToolbar bar(squareIcon);
    // Opens markup, binds the bar to the new state and draws one rectangle. The bar is bound
    // before the wait because the wait watches its Done button, which is enabled once the base
    // image has arrived.
    auto session = [&] {
        store().toggleMarkup();
        bar.setState(store().markup());
        EXPECT_TRUE(waitUntil([&] { return store().markup() && bar.doneButton()->isEnabled(); }));
        Annotation box = store().markup()->newAnnotation({10, 10});
        box.tool = MarkupTool::rectangle;
        box.points = {AnnotationPoint::from({10, 10}), AnnotationPoint::from({300, 200})};
        store().markup()->commit(box);
    };
    session();
    const EditRecipe drawn = edit().recipe();
    QTest::mouseClick(bar.doneButton(), Qt::LeftButton);
    EXPECT_FALSE(store().markup());
    EXPECT_EQ(edit().recipe(), drawn);
    EXPECT_EQ(edit().undoManager().undoActionName(), QStringLiteral("Rectangle"));

    session();
    // Without a real change in the second session, the comparison after Cancel would pass even if
    // Cancel did nothing.
    ASSERT_NE(edit().recipe(), drawn);
    QTest::mouseClick(bar.cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(store().markup());
    EXPECT_EQ(edit().recipe(), drawn) << "the session's own steps are taken back";
}

} // namespace
