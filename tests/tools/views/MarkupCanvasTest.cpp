// The markup canvas on a real image canvas: gestures become single steps of
// the image's recipe, keys, the inline text editor and the cached picture.

#include "tools/views/MarkupCanvas.h"
#include "viewer/CanvasHost.h"
#include "viewer/views/ImageScrollView.h"
#include "workspace/MarkupState.h"

#include "model/edit/ImageEditSession.h"
#include "platform/UndoManager.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <iostream>

namespace {

// Counts the requests to leave the viewer. The fixture has a counter of its own for leaving the
// markup, so a test can tell which of the two an Escape reached.
class MarkupHost final : public CanvasHost
{
public:
    void exitRequested() override { ++exits; }
    int exits = 0;
};

// A 4000 × 3000 image shown 1000 points wide (one point spans four pixels),
// with the markup canvas over it and a markup session open.
class MarkupCanvasTest : public ::testing::Test
{
protected:
    // The order matters: the window is shown and active before a session opens, because Qt reports
    // a focus widget only in an active window, and the picture is configured before the state is
    // handed over, so that the markup has something to lay itself over.
    void SetUp() override
    {
        canvas.setHost(host);
        canvas.setMarkupOverlay(&markup);
        // Keys that reach the image canvas are offered to the markup through this hook. key()
        // relies on it when no widget has the focus.
        canvas.markupKeys = [this](QKeyEvent &event) { return markup.handleKeyDown(event); };
        canvas.resize(1000, 750);
        canvas.show();
        canvas.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&canvas));
        ImageAsset asset;
        asset.id = QStringLiteral("photo");
        asset.url = QUrl::fromLocalFile(QStringLiteral("/pictures/photo.jpg"));
        asset.pixelSize = QSizeF(4000, 3000);
        QImage image(1000, 750, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        canvas.configure(OpenedImage{QUrl(), image, 1, std::nullopt}, asset, std::nullopt);
        // The tests' numbers rest on this scale: 1000 points / 4000 pixels = 0.25, so a viewport
        // point times 4 is an image pixel, and (100, 100) lands on pixel (400, 400).
        ASSERT_DOUBLE_EQ(canvas.viewportTransform()->scale, 0.25);

        state = std::make_shared<MarkupState>(edit, PixelSize{4000, 3000}, PixelSize{4000, 3000});
        state->onExit = [this] { ++exits; };
        // The base picture is smaller than the 4000 × 3000 given to the state but has the same 4:3
        // shape. Annotation points stay in the full image's pixels.
        QImage base(2048, 1536, QImage::Format_RGBA8888_Premultiplied);
        base.fill(Qt::darkCyan);
        state->setBaseImage(OpenedImage{QUrl(), base, 1, std::nullopt});
        markup.setState(state);
    }

    // Takes viewport points, not image pixels. The event goes to the canvas's viewport rather than
    // to the markup widget, so each gesture also exercises the way the canvas passes the mouse on.
    // A release carries no held buttons, since Qt reports the state after the event.
    void mouse(QEvent::Type type, QPointF point, Qt::KeyboardModifiers modifiers = {})
    {
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QWidget *viewport = canvas.viewport();
        QMouseEvent event(type, point, viewport->mapToGlobal(point), Qt::LeftButton, buttons, modifiers);
        QApplication::sendEvent(viewport, &event);
    }
    void drag(QPointF from, QPointF to)
    {
        mouse(QEvent::MouseButtonPress, from);
        mouse(QEvent::MouseMove, to);
        mouse(QEvent::MouseButtonRelease, to);
    }
    // Sends the key where a real one would go, to the focus widget, which may be the markup or an
    // open text editor. The canvas is the fallback when nothing has the focus.
    void key(int code, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &canvas, Qt::Key(code),
                        modifiers);
    }
    // Builds a shape from corners in image pixels, unlike mouse() and drag(), which take viewport
    // points. Nothing is stored until the caller passes the result to commit().
    Annotation box(MarkupTool tool, QPointF from, QPointF to)
    {
        Annotation annotation = state->newAnnotation(from);
        annotation.tool = tool;
        annotation.points = {AnnotationPoint::from(from), AnnotationPoint::from(to)};
        return annotation;
    }
    UndoManager &undo() { return edit.undoManager(); }

    ImageScrollView canvas;
    // The canvas becomes an ancestor of this widget. Declared after it, the markup is destroyed
    // first and leaves its parent; in the other order the canvas would delete a member of the
    // fixture.
    MarkupCanvas markup;
    std::shared_ptr<MarkupHost> host = std::make_shared<MarkupHost>();
    ImageEditSession edit{QStringLiteral("photo")};
    std::shared_ptr<MarkupState> state;
    // Counts calls of the state's onExit, that is, leaving the markup; host->exits counts leaving
    // the viewer.
    int exits = 0;
};

TEST_F(MarkupCanvasTest, ADragDrawsOneShapeClampedToThePicture)
{
    EXPECT_EQ(QApplication::focusWidget(), &markup) << "the canvas takes the keys when a session opens";
    state->setTool(MarkupTool::rectangle);
    mouse(QEvent::MouseButtonPress, {100, 100});
    mouse(QEvent::MouseMove, {300, 200});
    ASSERT_TRUE(markup.draft());
    EXPECT_EQ(undo().undoCount(), 0) << "nothing is written during the drag";
    // The pointer leaves the 1000 × 750 view. Unclamped, this would be pixel (4800, 3600); the
    // stored corner has to be (4000, 3000).
    mouse(QEvent::MouseMove, {1200, 900});
    mouse(QEvent::MouseButtonRelease, {1200, 900});
    ASSERT_EQ(state->annotations().size(), 1);
    EXPECT_EQ(undo().undoCount(), 1);
    EXPECT_EQ(undo().undoActionName(), QStringLiteral("Rectangle"));
    EXPECT_EQ(state->annotations()[0].points,
              (QList<AnnotationPoint>{{400, 400}, {4000, 3000}}))
        << "a drag past the picture's edge stops at it";
    // A drawn rectangle ends up selected, unlike a pen stroke, which leaves no selection.
    EXPECT_EQ(state->selectedID(), state->annotations()[0].id);
}

TEST_F(MarkupCanvasTest, APressOnAShapeMovesItAndOnAHandleResizesItUnlessThePenDraws)
{
    // Pixels 400 to 1200 are points 100 to 300 on screen, so the press at (200, 200) below hits
    // the middle of the ellipse.
    state->commit(box(MarkupTool::ellipse, {400, 400}, {1200, 1200}));
    state->setTool(MarkupTool::rectangle);
    drag({200, 200}, {250, 200});
    EXPECT_EQ(undo().undoActionName(), QStringLiteral("Move Annotation"));
    ASSERT_EQ(state->annotations().size(), 1) << "the press moved the ellipse instead of drawing";
    // 50 points to the right are 200 pixels, so x goes from 400 to 600 and y stays. The frame now
    // spans points 150 to 350 across and 100 to 300 down, which puts its bottom-right corner at
    // (350, 300) for the next drag.
    EXPECT_EQ(state->annotations()[0].points[0], (AnnotationPoint{600, 400}));

    // The bottom-right handle sits 3 points outside the ellipse's frame.
    drag({350 + 3 + 5, 300 + 3 + 3}, {400, 350});
    EXPECT_EQ(undo().undoActionName(), QStringLiteral("Resize Annotation"));
    EXPECT_EQ(state->annotations().size(), 1);

    // 4 points right of the handle, 7 beside the frame: a handle for every
    // tool but the pen, which strokes there.
    const QPointF beside = markup.handlePositions(*state->selectedAnnotation()).last().second + markup.pos()
        + QPointF(4, 0);
    state->setTool(MarkupTool::pen);
    // The commit, the move and the resize are already on the undo stack, so the stroke is counted
    // from here.
    const int steps = undo().undoCount();
    drag(beside, beside + QPointF(20, 20));
    EXPECT_EQ(undo().undoActionName(), QStringLiteral("Pen"));
    EXPECT_EQ(undo().undoCount(), steps + 1);
    EXPECT_EQ(state->annotations().size(), 2);
}

TEST_F(MarkupCanvasTest, PenPointsCloserThanHalfAPixelAreDroppedAndAClickLeavesNothing)
{
    state->setTool(MarkupTool::pen);
    // A press and release on one spot, with no move between, must not leave a one-point stroke in
    // the recipe.
    mouse(QEvent::MouseButtonPress, {100, 100});
    mouse(QEvent::MouseButtonRelease, {100, 100});
    EXPECT_EQ(undo().undoCount(), 0);

    mouse(QEvent::MouseButtonPress, {100, 100});
    for (int step = 1; step <= 20; ++step)
        mouse(QEvent::MouseMove, {100 + step * 0.05, 100}); // 0.2 image pixels each
    mouse(QEvent::MouseButtonRelease, {101, 100});
    ASSERT_EQ(state->annotations().size(), 1);
    const QList<AnnotationPoint> &points = state->annotations()[0].points;
    // Starts at 1 because each point is compared with the one before it.
    for (qsizetype i = 1; i < points.size(); ++i)
        EXPECT_GE(QLineF(points[i - 1].toPointF(), points[i].toPointF()).length(), 0.5) << i;
    // The stroke is 1 point long, that is 4 pixels, so with gaps of at least 0.5 it holds at most
    // 9 points. In practice the third move, 0.6 pixels from the start, is the first one far enough
    // to be kept.
    EXPECT_LE(points.size(), 10);
    EXPECT_FALSE(state->selectedID()) << "drawing goes on";
}

TEST_F(MarkupCanvasTest, EscapeAbandonsADragAndASecondOneLeaves)
{
    state->setTool(MarkupTool::arrow);
    mouse(QEvent::MouseButtonPress, {100, 100});
    mouse(QEvent::MouseMove, {300, 200});
    // With a drag in progress, Escape drops the draft and stays in the markup. With none, as in
    // the second press below, it calls onExit.
    key(Qt::Key_Escape);
    EXPECT_FALSE(markup.draft());
    // The button is still down when Escape arrives, so its release follows later. It must find no
    // gesture to finish, or the abandoned arrow would be committed after all.
    mouse(QEvent::MouseButtonRelease, {300, 200});
    EXPECT_EQ(undo().undoCount(), 0);
    EXPECT_EQ(exits, 0);
    key(Qt::Key_Escape);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(host->exits, 0) << "the markup's Escape does not leave the viewer";
}

TEST_F(MarkupCanvasTest, PressesOutsideThePictureFallThroughExceptOnTheSelectionsHandles)
{
    // At 0.1 the picture is 400 × 300 points in a 1000 × 750 view, which leaves an empty margin
    // around it.
    canvas.setScale(0.1, {500, 375}, false);
    const QRectF picture = markup.imageRect();
    ASSERT_LT(picture.width(), 1000);
    // The shape starts at the picture's own corner, so handles that sit outside its frame fall
    // into the margin. commit() also selects it, which is what makes the handles count.
    state->commit(box(MarkupTool::rectangle, {0, 0}, {1000, 1000}));
    const QPointF handle = markup.handlePositions(state->annotations()[0])[0].second;
    EXPECT_FALSE(picture.contains(handle));
    EXPECT_TRUE(markup.takesMouse(handle));
    EXPECT_TRUE(markup.takesMouse(picture.center()));
    EXPECT_FALSE(markup.takesMouse(picture.topLeft() - QPointF(20, 20))) << "the empty margin is the viewer's";
    // The same point is tested again without a selection: the handle's claim on the margin goes
    // with it.
    state->setSelectedID(std::nullopt);
    EXPECT_FALSE(markup.takesMouse(handle));
}

TEST_F(MarkupCanvasTest, DrawingAboveTheLastMosaicFlattensNothing)
{
    // Commit order is stacking order, so the rectangle lies below the mosaic and is part of what
    // the mosaic pixelates. The pen stroke that follows lies above it.
    state->commit(box(MarkupTool::rectangle, {100, 100}, {900, 900}));
    state->commit(box(MarkupTool::mosaic, {1000, 1000}, {2000, 2000}));
    state->setTool(MarkupTool::pen);
    // grab() paints at once. This first paint fills the cached picture, so the count read next is
    // a baseline that later paints can be held against.
    markup.grab();
    const int flattened = state->flattenCount();
    mouse(QEvent::MouseButtonPress, {600, 100});
    for (int step = 1; step <= 100; ++step) {
        mouse(QEvent::MouseMove, {600.0 + step, 100.0 + step});
        // Painting after each move matters: updates left to the event loop could be merged, and
        // the count would then say nothing about single steps.
        markup.grab();
    }
    mouse(QEvent::MouseButtonRelease, {700, 200});
    // The finished stroke is painted once more, since the commit must not cause a flatten either.
    markup.grab();
    EXPECT_EQ(state->flattenCount(), flattened);

    // Moving the rectangle below the mosaic changes what it pixelates.
    state->setTool(MarkupTool::select);
    // Point (30, 30) is pixel (120, 120), just inside the rectangle that starts at pixel 100. Each
    // step of one point then moves it by 4 pixels.
    mouse(QEvent::MouseButtonPress, {30, 30});
    for (int step = 1; step <= 10; ++step) {
        mouse(QEvent::MouseMove, {30.0 + step, 30});
        markup.grab();
    }
    mouse(QEvent::MouseButtonRelease, {40, 30});
    const int movesBelow = state->flattenCount() - flattened;
    // One flatten for each of the ten moves is the least; the press or release may add more, so
    // there is no upper limit.
    EXPECT_GE(movesBelow, 10);
    std::cout << "[ info ] flattens of a 10-step move below the mosaic: " << movesBelow << "\n";
}

TEST_F(MarkupCanvasTest, TextIsTypedInPlaceWithItsOwnUndo)
{
    state->setTool(MarkupTool::text);
    // A click without a drag is enough for the text tool: it opens an editor instead of leaving
    // nothing, as it does with the pen.
    mouse(QEvent::MouseButtonPress, {100, 100});
    mouse(QEvent::MouseButtonRelease, {100, 100});
    QPlainTextEdit *editor = markup.textEditor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(QApplication::focusWidget(), editor);
    EXPECT_EQ(editor->font().pixelSize(), 12) << "24 pixels at a quarter of the size is shown at 12, not 6";

    QTest::keyClicks(editor, QStringLiteral("Hi"));
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(editor, QStringLiteral("there"));
    EXPECT_TRUE(markup.textEditor()) << "Shift+Return adds a line";
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(undo().undoCount(), 0) << "Ctrl+Z undoes the typing only";
    EXPECT_NE(editor->toPlainText(), QStringLiteral("Hi\nthere"));
    QTest::keyClicks(editor, QStringLiteral("!"));
    // How much one Ctrl+Z takes back depends on how Qt groups typing, so the text is read back
    // instead of spelled out. It is read before Return, because that closes the editor.
    const QString typed = editor->toPlainText();
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_FALSE(markup.textEditor());
    ASSERT_EQ(state->annotations().size(), 1);
    EXPECT_EQ(state->annotations()[0].text, typed);
    EXPECT_TRUE(typed.startsWith(QStringLiteral("Hi\n")));
    EXPECT_EQ(undo().undoActionName(), QStringLiteral("Text"));
    EXPECT_EQ(state->selectedID(), state->annotations()[0].id);

    // Return on the selected text edits it again; Escape changes nothing.
    key(Qt::Key_Return);
    ASSERT_TRUE(markup.textEditor());
    // The editor is asked for again: the earlier pointer belonged to the one that Return closed.
    QTest::keyClicks(markup.textEditor(), QStringLiteral("gone"));
    QTest::keyClick(markup.textEditor(), Qt::Key_Escape);
    EXPECT_FALSE(markup.textEditor());
    EXPECT_EQ(state->annotations()[0].text, typed);
    // The one step is the first typing; the abandoned edit added none.
    EXPECT_EQ(undo().undoCount(), 1);
}

TEST_F(MarkupCanvasTest, TheTextBoxShowsWhileTypingAndStaysOnThePictureAtItsEdges)
{
    const QRect picture = markup.imageRect().toAlignedRect();
    const QColor highlight = markup.palette().color(QPalette::Highlight);
    // Each click is 2 points from the right edge, the bottom edge or both. A box growing from
    // there would run off the 1000 × 750 picture, so it has to be shifted inwards.
    for (const QPointF corner : {QPointF(998, 748), QPointF(998, 5), QPointF(5, 748)}) {
        state->setTool(MarkupTool::text);
        mouse(QEvent::MouseButtonPress, corner);
        mouse(QEvent::MouseButtonRelease, corner);
        QPlainTextEdit *editor = markup.textEditor();
        ASSERT_TRUE(editor);
        QTest::keyClicks(editor, QStringLiteral("Edge"));
        const QRect box = editor->geometry();
        EXPECT_TRUE(picture.contains(box)) << corner.x() << "," << corner.y() << ": " << box.x() << "," << box.y()
                                           << " " << box.width() << "×" << box.height();
        // The box's outline is drawn around what is typed.
        const QImage shown = markup.grab().toImage();
        // Samples the middle of the left and top sides. Widget coordinates serve as image pixels
        // here, which holds at a device pixel ratio of 1.
        EXPECT_EQ(shown.pixelColor(box.left(), box.center().y()), highlight) << corner.x() << "," << corner.y();
        EXPECT_EQ(shown.pixelColor(box.center().x(), box.top()), highlight) << corner.x() << "," << corner.y();
        // Escape discards the text, so the next corner starts with no editor open.
        QTest::keyClick(editor, Qt::Key_Escape);
    }
}

TEST_F(MarkupCanvasTest, AClickInsideTheTextBeingTypedMovesTheCaret)
{
    state->setTool(MarkupTool::text);
    mouse(QEvent::MouseButtonPress, {100, 100});
    mouse(QEvent::MouseButtonRelease, {100, 100});
    QPlainTextEdit *editor = markup.textEditor();
    ASSERT_TRUE(editor);
    QTest::keyClicks(editor, QStringLiteral("Hello world"));
    // Lays the box out for the typed text before positions are read from it; a stale layout would
    // put the click in the wrong place.
    markup.layoutTextEditor();
    // A click at the start of the line, in canvas coordinates.
    const QPoint start = editor->cursorRect(QTextCursor(editor->document())).center();
    // cursorRect() answers in the editor's own viewport, while mouse() wants the canvas's, so the
    // point is mapped up through the parents.
    const QPointF inCanvas = editor->viewport()->mapTo(canvas.viewport(), QPointF(start));
    mouse(QEvent::MouseButtonPress, inCanvas);
    mouse(QEvent::MouseButtonRelease, inCanvas);
    // Comparing the pointers shows that the same editor is still open, not closed and replaced by
    // a new one.
    ASSERT_EQ(markup.textEditor(), editor) << "the edit goes on";
    // Typing left the caret at 11, behind "Hello world", so 0 can only come from the click.
    EXPECT_EQ(editor->textCursor().position(), 0);
    EXPECT_TRUE(state->annotations().isEmpty()) << "nothing committed yet";
}

TEST_F(MarkupCanvasTest, AnUndoDuringADragDropsTheGesture)
{
    state->setTool(MarkupTool::rectangle);
    drag({100, 100}, {200, 200});
    ASSERT_EQ(state->annotations().size(), 1);
    mouse(QEvent::MouseButtonPress, {300, 300});
    mouse(QEvent::MouseMove, {350, 350});
    ASSERT_TRUE(markup.draft());
    // The undo goes straight to the edit's manager, past the markup state, so syncWithEdit() is
    // needed for the state to take up the changed recipe.
    undo().undo();
    state->syncWithEdit();
    // The rest of the gesture still arrives after the undo and must be ignored until the next
    // press.
    mouse(QEvent::MouseMove, {400, 400});
    mouse(QEvent::MouseButtonRelease, {400, 400});
    EXPECT_FALSE(markup.draft());
    EXPECT_TRUE(state->annotations().isEmpty()) << "nothing drawn over the undone edits";
    // Writing a new step would clear the redo stack, so a redo that is still there proves nothing
    // was committed.
    EXPECT_TRUE(undo().canRedo()) << "the redo stays";
}

TEST_F(MarkupCanvasTest, KeysSelectMoveAndDelete)
{
    state->commit(box(MarkupTool::rectangle, {100, 100}, {500, 500}));
    state->commit(box(MarkupTool::line, {800, 800}, {1500, 900}));
    state->setTool(MarkupTool::select);
    key(Qt::Key_Tab);
    EXPECT_EQ(state->selectedID(), state->annotations()[0].id);
    // With Shift an arrow key moves by 10 image pixels, whatever the zoom: x goes from 100 to 110.
    key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(state->annotations()[0].points[0], (AnnotationPoint{110, 100}));
    EXPECT_EQ(undo().undoActionName(), QStringLiteral("Move Annotation"));
    // Qt delivers Shift+Tab as Key_Backtab. Going back from the first shape wraps round to the
    // last.
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(state->selectedID(), state->annotations()[1].id);
    key(Qt::Key_Delete);
    EXPECT_EQ(state->annotations().size(), 1);
    EXPECT_EQ(undo().undoActionName(), QStringLiteral("Delete Annotation"));
}

TEST_F(MarkupCanvasTest, SpaceAndADragPanWithoutDrawing)
{
    // At full size the 4000 × 3000 picture is larger than the view, so there is room to pan in
    // each direction.
    canvas.setScale(1, {500, 375}, false);
    state->setTool(MarkupTool::rectangle);
    const QPointF origin = canvas.visibleOrigin();
    // Space is pressed and not released until the drag is over, because the drag pans only while
    // it is held.
    QTest::keyPress(&markup, Qt::Key_Space);
    drag({500, 400}, {400, 300});
    QTest::keyRelease(&markup, Qt::Key_Space);
    // The picture follows the pointer: a drag by (-100, -100) moves the visible origin by (100,
    // 100), and at scale 1 points and pixels are the same.
    EXPECT_EQ(canvas.visibleOrigin(), origin + QPointF(100, 100));
    EXPECT_TRUE(state->annotations().isEmpty());
    drag({500, 400}, {400, 300});
    EXPECT_EQ(state->annotations().size(), 1) << "without Space the drag draws again";
}

TEST_F(MarkupCanvasTest, AssistiveToolsReadTheSelectionAndActOnIt)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&markup);
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("No Annotation Selected"));
    QAccessibleActionInterface *actions = accessible->actionInterface();
    ASSERT_TRUE(actions);
    // The names are also the keys passed to doAction(), so a renamed action breaks its callers;
    // the comparison fixes the order too.
    EXPECT_EQ(actions->actionNames(),
              (QStringList{QStringLiteral("Next Annotation"), QStringLiteral("Delete Annotation"),
                           QStringLiteral("Edit Text"), QStringLiteral("Move Left"), QStringLiteral("Move Right"),
                           QStringLiteral("Move Up"), QStringLiteral("Move Down")}));
    state->commit(box(MarkupTool::arrow, {100, 100}, {500, 500}));
    // commit() leaves the arrow selected. Clearing that makes the next action select it itself.
    state->setSelectedID(std::nullopt);
    actions->doAction(QStringLiteral("Next Annotation"));
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("Arrow"));
    actions->doAction(QStringLiteral("Move Down"));
    // A move action is a single image pixel, y from 100 to 101, against 10 for an arrow key with
    // Shift.
    EXPECT_EQ(state->annotations()[0].points[0], (AnnotationPoint{100, 101}));
    actions->doAction(QStringLiteral("Edit Text"));
    EXPECT_FALSE(markup.textEditor()) << "an arrow has no text to edit";
    actions->doAction(QStringLiteral("Delete Annotation"));
    EXPECT_TRUE(state->annotations().isEmpty());
}

} // namespace
