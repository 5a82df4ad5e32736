/*
 * Drives the crop overlay directly on a plain parent widget and checks what it shows, accepts and
 * reports. A test puts up a crop with setEditing() and setState(), sends mouse or key input, then
 * reads the crop back from state() and looks at what onChange, onApply and onCancel received.
 * Setting a state from outside reports no change, so the recorded changes stem from input and
 * accessibility actions. Input the overlay does not want is left unaccepted for the canvas
 * beneath, so acceptance is checked along with the crop. Editing and plain selection differ in
 * which presses they take, in dimming and in what Return does.
 */
#include "tools/views/CropOverlay.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using Handle = CropState::Handle;

CropState cropOf(PixelSize imageSize, PixelRect rect, CropPreset preset = CropPreset::free)
{
    CropState state;
    state.imageSize = imageSize;
    state.preset = preset;
    // Follows the picture's shape: 4000 × 3000 gives false, and so does a square.
    state.portrait = imageSize.width < imageSize.height;
    state.rect = rect;
    return state;
}

// A 4000 × 3000 picture shown at 400 × 300 (one view point spans 10
// pixels), in a viewport of the same size, as the canvas lays it out.
class CropOverlayTest : public ::testing::Test
{
protected:
    CropOverlayTest()
    {
        // Fixes the comma as group separator, whatever the machine's locale, for the label and
        // accessibility texts. It comes before the overlay is created, so the overlay starts out
        // with it.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        viewport.resize(400, 300);
        // The viewport owns the overlay and deletes it, so the fixture keeps only a plain pointer.
        overlay = new CropOverlay(&viewport);
        overlay->setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
        overlay->setGeometry(0, 0, 400, 300);
        // The picture's place is given in the overlay's own coordinates and separately from its
        // geometry; tests that change the zoom set both.
        overlay->setImageRect(QRectF(0, 0, 400, 300));
        overlay->onChange = [this](const CropState &state) { changes.push_back(state); };
        overlay->onApply = [this] { ++applies; };
        overlay->onCancel = [this] { ++cancels; };
    }
    // The default locale belongs to the whole process, so it must not stay American for tests that
    // run later.
    ~CropOverlayTest() override { QLocale::setDefault(QLocale::c()); }

    // Always a crop on a 4000 × 3000 picture. Tests with another picture size call setState() with
    // cropOf() themselves.
    void show(PixelRect rect, bool editing = true, CropPreset preset = CropPreset::free)
    {
        overlay->setEditing(editing);
        overlay->setState(cropOf({4000, 3000}, rect, preset));
    }

    // Stands in a rectangle no crop can have when there is no state, so comparisons fail plainly.
    PixelRect shownRect() const { return overlay->state() ? overlay->state()->rect : PixelRect{-1, -1, -1, -1}; }

    // Sends a mouse event as the canvas does and answers whether the
    // overlay kept it.
    bool mouse(QEvent::Type type, QPointF point)
    {
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, point, overlay->mapToGlobal(point), Qt::LeftButton, buttons, Qt::NoModifier);
        // An event the overlay ignores climbs to the viewport, a plain QWidget that ignores it as
        // well. A false answer therefore means that neither took it.
        QCoreApplication::sendEvent(overlay, &event);
        return event.isAccepted();
    }

    // Calls the handler directly, so neither focus nor event delivery plays a part.
    // KeyEventsItDoesNotTakeGoOnToTheCanvas covers the path through real events.
    bool key(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(QEvent::KeyPress, code, modifiers);
        return overlay->handleKeyDown(event);
    }

    QWidget viewport;
    CropOverlay *overlay;
    std::vector<CropState> changes;
    int applies = 0;
    int cancels = 0;
};

struct HandleCase
{
    const char *name;
    PixelRect crop;
    QPointF point;
    Handle expected;
};

// Crops on the 4000 × 3000 picture, so view points are pixels ÷ 10.
const HandleCase handleCases[] = {
    // (1000, 1000, 2000, 1000) shows as (100, 100)–(300, 200).
    {"corner reached diagonally from outside", {1000, 1000, 2000, 1000}, {90, 90}, Handle::topLeft},
    {"eleven points off on both axes", {1000, 1000, 2000, 1000}, {311, 211}, Handle::bottomRight},
    {"twelve points off on one axis", {1000, 1000, 2000, 1000}, {88, 100}, Handle::move},
    {"edge midpoint", {1000, 1000, 2000, 1000}, {305, 147}, Handle::right},
    {"inside away from the handles", {1000, 1000, 2000, 1000}, {150, 130}, Handle::move},
    // (1000, 1000, 200, 1000) shows as (100, 100)–(120, 200): top at 110,
    // topRight at 120.
    {"equal distance to top and topRight", {1000, 1000, 200, 1000}, {115, 100}, Handle::top},
    {"a little nearer topRight", {1000, 1000, 200, 1000}, {116, 100}, Handle::topRight},
};

TEST_F(CropOverlayTest, HandleAtPicksTheNearestHandleInReach)
{
    // `move` is also the answer when no handle is in reach, even for a point outside the crop, so
    // it does not prove that the point lies inside.
    EXPECT_EQ(overlay->handleAt({100, 100}), Handle::move) << "without a state";
    for (const HandleCase &row : handleCases) {
        show(row.crop);
        // Reach is judged on each axis, not along a straight line: (311, 211) is 11 points off
        // both ways, over 15 in a straight line, and still hits, while (88, 100) is 12 off on one
        // axis and misses. At x = 115 top and topRight are both 5 away and top wins; at 116 they
        // are 6 and 4 away, so topRight does.
        EXPECT_EQ(overlay->handleAt(row.point), row.expected) << row.name;
    }
}

TEST_F(CropOverlayTest, TakesTheMouseAnywhereWhileEditingAndOnHandlesOfASelection)
{
    EXPECT_FALSE(overlay->takesMouse({200, 150})) << "without a state";
    show({1000, 1000, 2000, 1000}, true);
    EXPECT_TRUE(overlay->takesMouse({10, 10})) << "editing, far outside the crop";
    EXPECT_TRUE(overlay->takesMouse({200, 150})) << "editing, inside";
    // A selection claims only its handles, which leaves the rest of the picture free for the
    // canvas to start a new region.
    show({1000, 1000, 2000, 1000}, false);
    EXPECT_TRUE(overlay->takesMouse({300, 200})) << "selection, on a handle";
    EXPECT_FALSE(overlay->takesMouse({200, 150})) << "selection, inside";
    EXPECT_FALSE(overlay->takesMouse({10, 10})) << "selection, outside";
}

TEST_F(CropOverlayTest, DraggingAHandleNearItResizesByWholePixels)
{
    show({0, 0, 4000, 3000});
    // 8 points off the bottom-right handle, then 10 points left: 100 pixels.
    EXPECT_TRUE(mouse(QEvent::MouseButtonPress, {392, 292}));
    EXPECT_TRUE(mouse(QEvent::MouseMove, {382, 292}));
    // The press 8 points off the corner does not make it jump: only the 10 points travelled count,
    // and the unmoved y keeps the height.
    EXPECT_EQ(shownRect(), (PixelRect{0, 0, 3900, 3000}));
    EXPECT_TRUE(mouse(QEvent::MouseButtonRelease, {382, 292}));
    EXPECT_EQ(shownRect(), (PixelRect{0, 0, 3900, 3000}));
    // Three events bring two reports. The release, at the same point as the move, leaves the
    // rectangle as it was.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes.back().rect, (PixelRect{0, 0, 3900, 3000}));

    // After the release, moves belong to the canvas again.
    EXPECT_FALSE(mouse(QEvent::MouseMove, {300, 292}));
    EXPECT_EQ(shownRect(), (PixelRect{0, 0, 3900, 3000}));
}

struct ZoomedDragCase
{
    const char *name;
    double viewOffset;
    int expectedX;
};

TEST_F(CropOverlayTest, ZoomedInDragsRoundHalvesAwayFromZero)
{
    // A 100 × 100 picture shown at 1000 × 1000: one pixel is ten points.
    overlay->setGeometry(0, 0, 1000, 1000);
    overlay->setImageRect(QRectF(0, 0, 1000, 1000));
    const ZoomedDragCase cases[] = {
        {"less than half a pixel right", 4.9, 50}, {"half a pixel right", 5, 51},
        {"less than half a pixel left", -4.9, 50}, {"half a pixel left", -5, 49},
        {"one and a half pixels right", 15, 52},
    };
    for (const ZoomedDragCase &row : cases) {
        // Each row starts from a fresh crop, since the last one moved it. It shows as (500,
        // 500)–(700, 700), so the press at (600, 600) is far from the handles and moves the whole
        // crop. Only editing takes such a press, and setEditing() is not called here: the test
        // relies on the overlay starting in that mode.
        overlay->setState(cropOf({100, 100}, {50, 50, 20, 20}));
        mouse(QEvent::MouseButtonPress, {600, 600});
        // No move is sent, so the release alone has to apply the offset. Ten points make a pixel:
        // 4.9 is 0.49 and rounds to 0, 5 is 0.5 and rounds to 1, −5 rounds to −1 and gives 49, and
        // 15 is 1.5 and rounds to 2, giving 52.
        mouse(QEvent::MouseButtonRelease, {600 + row.viewOffset, 600});
        EXPECT_EQ(shownRect(), (PixelRect{row.expectedX, 50, 20, 20})) << row.name;
    }
}

TEST_F(CropOverlayTest, EditingPressOutsideTheCropCancelsAndLeavesThePressToTheCanvas)
{
    show({1000, 1000, 2000, 1000});
    // The crop shows as (100, 100)–(300, 200). The overlay closes itself within the press yet
    // leaves the event unaccepted, so the canvas can begin a new region with the same press.
    EXPECT_FALSE(mouse(QEvent::MouseButtonPress, {20, 20}));
    EXPECT_FALSE(overlay->state());
    EXPECT_TRUE(overlay->isHidden());
    EXPECT_EQ(cancels, 1);
    // Closing is told through onCancel alone; onChange stays silent although the state has gone.
    EXPECT_TRUE(changes.empty());
    EXPECT_FALSE(mouse(QEvent::MouseMove, {40, 40})) << "no drag of the overlay began";
}

TEST_F(CropOverlayTest, SelectionResizesFromItsHandlesOnly)
{
    show({1000, 1000, 2000, 1000}, false);
    EXPECT_FALSE(mouse(QEvent::MouseButtonPress, {200, 150})) << "inside, away from the handles";
    EXPECT_FALSE(mouse(QEvent::MouseMove, {210, 150}));
    EXPECT_EQ(shownRect(), (PixelRect{1000, 1000, 2000, 1000}));
    EXPECT_TRUE(changes.empty());

    // Two points off the bottom-right corner at (300, 200), within reach of its handle.
    EXPECT_TRUE(mouse(QEvent::MouseButtonPress, {302, 202}));
    EXPECT_TRUE(mouse(QEvent::MouseMove, {322, 232}));
    EXPECT_TRUE(mouse(QEvent::MouseButtonRelease, {322, 232}));
    // The pointer travels 20 × 30 points, which adds 200 pixels to the width and 300 to the
    // height.
    EXPECT_EQ(shownRect(), (PixelRect{1000, 1000, 2200, 1300}));
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().rect, (PixelRect{1000, 1000, 2200, 1300}));
    EXPECT_EQ(cancels, 0);
}

struct KeyCase
{
    const char *name;
    CropPreset preset;
    PixelRect crop;
    int key;
    Qt::KeyboardModifiers modifiers;
    bool handled;
    PixelRect expected;
};

// Plain arrows move by one pixel and Shift makes it ten, cut short at the border: a crop 1000 wide
// on a picture of 4000 can start at 3000 at most, so 2995 + 10 ends there. With Alt the origin
// stays and the size changes, so Alt-Left takes the width from 1000 to 999.
const KeyCase keyCases[] = {
    {"Left moves one pixel", CropPreset::free, {100, 100, 1000, 1000}, Qt::Key_Left, {}, true, {99, 100, 1000, 1000}},
    {"Shift-Right moves ten pixels", CropPreset::free, {100, 100, 1000, 1000}, Qt::Key_Right, Qt::ShiftModifier,
     true, {110, 100, 1000, 1000}},
    {"Shift-Right stops at the border", CropPreset::free, {2995, 0, 1000, 1000}, Qt::Key_Right,
     Qt::ShiftModifier, true, {3000, 0, 1000, 1000}},
    {"Shift-Down moves down", CropPreset::free, {0, 0, 1000, 1000}, Qt::Key_Down, Qt::ShiftModifier, true,
     {0, 10, 1000, 1000}},
    {"Alt-Left narrows", CropPreset::free, {100, 100, 1000, 1000}, Qt::Key_Left, Qt::AltModifier, true,
     {100, 100, 999, 1000}},
    {"Alt-Up under a preset keeps the size", CropPreset::fourThree, {0, 0, 400, 300}, Qt::Key_Up, Qt::AltModifier,
     true, {0, 0, 400, 300}},
    {"Ctrl-Left is not the overlay's", CropPreset::free, {100, 100, 1000, 1000}, Qt::Key_Left,
     Qt::ControlModifier, false, {100, 100, 1000, 1000}},
    {"a letter is not the overlay's", CropPreset::free, {100, 100, 1000, 1000}, Qt::Key_A, {}, false,
     {100, 100, 1000, 1000}},
};

TEST_F(CropOverlayTest, ArrowKeysMoveOrResize)
{
    for (const KeyCase &row : keyCases) {
        show(row.crop, true, row.preset);
        // Starts the count again, so each row sees only the reports of its own key.
        changes.clear();
        EXPECT_EQ(key(row.key, row.modifiers), row.handled) << row.name;
        EXPECT_EQ(shownRect(), row.expected) << row.name;
        // A key the overlay takes is reported once even if the rectangle stays the same, as in the
        // Alt-Up row. A key it declines is not reported.
        EXPECT_EQ(changes.size(), row.handled ? 1u : 0u) << row.name;
    }
}

TEST_F(CropOverlayTest, ReturnAppliesOnlyWhileEditingAndIsTakenInBothModes)
{
    EXPECT_FALSE(key(Qt::Key_Return)) << "without a state";
    show({0, 0, 4000, 3000}, false);
    EXPECT_TRUE(key(Qt::Key_Return));
    // A selection has nothing to apply, but the key is still taken and so does not go on to the
    // canvas.
    EXPECT_EQ(applies, 0);
    show({0, 0, 4000, 3000}, true);
    EXPECT_TRUE(key(Qt::Key_Return));
    EXPECT_TRUE(key(Qt::Key_Enter));
    // Enter is still taken after Return, so applying does not clear the crop. Closing it is left
    // to whoever handles onApply.
    EXPECT_EQ(applies, 2);
    EXPECT_EQ(cancels, 0);
}

TEST_F(CropOverlayTest, EscapeHidesAndCancelsInBothModes)
{
    for (const bool editing : {true, false}) {
        cancels = 0;
        show({0, 0, 4000, 3000}, editing);
        // The viewport is never shown in this test, so isVisible() would be false throughout.
        // isVisibleTo() asks whether the overlay would show along with its parent.
        EXPECT_TRUE(overlay->isVisibleTo(&viewport));
        EXPECT_TRUE(key(Qt::Key_Escape));
        EXPECT_FALSE(overlay->state());
        EXPECT_FALSE(overlay->isVisibleTo(&viewport));
        EXPECT_EQ(cancels, 1) << "editing " << editing;
        // With the state gone the key is declined, which lets a second Escape reach the canvas.
        EXPECT_FALSE(key(Qt::Key_Escape)) << "nothing left to cancel";
    }
}

TEST_F(CropOverlayTest, KeyEventsItDoesNotTakeGoOnToTheCanvas)
{
    show({100, 100, 1000, 1000});
    // The overlay can take focus only while it has a crop; without one, clicks and Tab pass it by.
    EXPECT_EQ(overlay->focusPolicy(), Qt::StrongFocus);
    const struct
    {
        const char *name;
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool accepted;
    } cases[] = {
        {"Space", QEvent::KeyPress, Qt::Key_Space, {}, false},
        {"Ctrl-Left", QEvent::KeyPress, Qt::Key_Left, Qt::ControlModifier, false},
        {"Space released", QEvent::KeyRelease, Qt::Key_Space, {}, false},
        {"Right", QEvent::KeyPress, Qt::Key_Right, {}, true},
    };
    // The rows share one crop and run in order. Only the last is accepted, so x goes from 100 to
    // 101 and the declined keys leave no mark.
    for (const auto &row : cases) {
        QKeyEvent event(row.type, row.key, row.modifiers);
        QCoreApplication::sendEvent(overlay, &event);
        EXPECT_EQ(event.isAccepted(), row.accepted) << row.name;
    }
    EXPECT_EQ(shownRect(), (PixelRect{101, 100, 1000, 1000}));
    overlay->setState(std::nullopt);
    EXPECT_EQ(overlay->focusPolicy(), Qt::NoFocus);
}

TEST_F(CropOverlayTest, FocusGoesBackToTheCanvasWhenTheCropCloses)
{
    QWidget window;
    // Qt passes focus along the tab chain when a focused widget is hidden. This gives it another
    // place to land, so the final check shows that the overlay chose the viewport.
    QWidget other(&window);
    other.setFocusPolicy(Qt::StrongFocus);
    // Done before the window is shown, so that the viewport appears with it; reparenting hides a
    // widget.
    viewport.setParent(&window);
    viewport.setFocusPolicy(Qt::StrongFocus);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    show({100, 100, 1000, 1000});
    overlay->setFocus();
    ASSERT_TRUE(overlay->hasFocus());
    key(Qt::Key_Escape);
    EXPECT_TRUE(viewport.hasFocus());
    // The viewport is a member of the fixture. It has to leave the window before the window is
    // destroyed, which would otherwise delete it as a child.
    viewport.setParent(nullptr);
}

TEST_F(CropOverlayTest, SizeLabelShowsGroupedDigits)
{
    overlay->setImageRect(QRectF(0, 0, 1200, 800));
    overlay->setState(cropOf({12000, 8000}, {0, 0, 12000, 8000}));
    const auto *label = overlay->findChild<QLabel *>();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), QStringLiteral("12,000 × 8,000"));
}

struct LabelCase
{
    const char *name;
    QPoint overlayPosition;
    PixelRect crop;
};

TEST_F(CropOverlayTest, SizeLabelStaysInTheVisiblePart)
{
    // A 12000 × 8000 picture at 1200 × 800 in the 400 × 300 viewport.
    const LabelCase cases[] = {
        {"bottom-right corner scrolled out", {0, 0}, {0, 0, 12000, 8000}},
        {"crop above and left of the visible part", {-800, -500}, {0, 0, 1000, 1000}},
        {"crop below and right of the visible part", {0, 0}, {10000, 7000, 1000, 500}},
    };
    for (const LabelCase &row : cases) {
        // A negative position stands for scrolling: the overlay is as large as the zoomed picture
        // and slides behind the smaller viewport.
        overlay->setGeometry(QRect(row.overlayPosition, QSize(1200, 800)));
        overlay->setImageRect(QRectF(0, 0, 1200, 800));
        overlay->setState(cropOf({12000, 8000}, row.crop));
        // Places the label again for the current scroll position, after geometry, picture and crop
        // are all set.
        overlay->updateSizeLabel();
        // The label sits inside a backing widget, and it is this whole backing that must stay in
        // view.
        const QWidget *backing = overlay->findChild<QLabel *>()->parentWidget();
        // The viewport in the overlay's coordinates: with the overlay at (−800, −500) the visible
        // part starts at (800, 500).
        const QRect visible(-row.overlayPosition, viewport.size());
        EXPECT_TRUE(visible.contains(backing->geometry())) << row.name;
    }

    // In full view it sits 8 points below the crop, right-aligned with it.
    overlay->setGeometry(0, 0, 400, 300);
    overlay->setImageRect(QRectF(0, 0, 400, 300));
    overlay->setState(cropOf({4000, 3000}, {1000, 1000, 2000, 1000}));
    overlay->updateSizeLabel();
    const QRect backing = overlay->findChild<QLabel *>()->parentWidget()->geometry();
    // QRect::right() is the last column inside, one less than the edge. The crop's right side is
    // pixel 3000, shown at x = 300.
    EXPECT_EQ(backing.right() + 1, 300);
    // The crop ends at y = 200, and the gap of 8 points makes 208.
    EXPECT_EQ(backing.top(), 208);
}

TEST_F(CropOverlayTest, DimsOutsideTheCropOnlyWhileEditing)
{
    for (const bool editing : {true, false}) {
        show({1000, 1000, 2000, 1000}, editing);
        QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        // Draws the children but no window background, so the white fill stays as the picture
        // beneath.
        overlay->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // Dimming takes white from 255 to 127. The point (50, 50) lies outside the crop, which
        // shows as (100, 100)–(300, 200), and (200, 150) is its centre.
        EXPECT_EQ(qRed(image.pixel(50, 50)), editing ? 127 : 255) << "outside, editing " << editing;
        EXPECT_EQ(qRed(image.pixel(200, 150)), 255) << "inside, editing " << editing;
    }
}

// Records the regions the overlay paints.
class PaintRecorder : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent *>(event)->region();
        // Watches only: returning false lets the paint event go on to the overlay.
        return false;
    }
    QRegion painted;
};

TEST_F(CropOverlayTest, ResizingRepaintsAroundTheCropOnly)
{
    viewport.show();
    // Paint events come only once the window is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewport));
    PaintRecorder recorder;
    overlay->installEventFilter(&recorder);
    for (const bool editing : {true, false}) {
        show({1000, 1000, 1000, 1000}, editing);
        // Lets the painting of the first crop finish before the record is cleared, so that what
        // follows belongs to the resize alone.
        QApplication::processEvents();
        recorder.painted = QRegion();

        overlay->setState(cropOf({4000, 3000}, {1000, 1000, 1100, 1000}));
        QApplication::processEvents();
        const QRegion &painted = recorder.painted;
        // The right edge goes from x = 200 to 210. The strip from 195 to 215 covers both places,
        // so the old edge is erased and the new one drawn.
        EXPECT_TRUE(painted.contains(QRect(195, 98, 20, 104))) << "the right edges, editing " << editing;
        EXPECT_TRUE(painted.contains(QRect(98, 98, 114, 4))) << "the top edges, editing " << editing;
        // This square lies inside the old and the new crop alike, where nothing changes; painting
        // it would mean the whole crop was redrawn.
        EXPECT_FALSE(painted.intersects(QRect(110, 110, 80, 80))) << "inside both, editing " << editing;
        EXPECT_FALSE(painted.intersects(QRect(0, 0, 50, 300))) << "far left, editing " << editing;
        EXPECT_FALSE(painted.intersects(QRect(350, 0, 50, 50))) << "far right, editing " << editing;
    }
}

TEST_F(CropOverlayTest, AccessibilityDescribesTheCropAndOffersItsActions)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(overlay);
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->role(), QAccessible::Grouping);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Crop Selection"));
    ASSERT_TRUE(accessible->actionInterface());
    EXPECT_TRUE(accessible->actionInterface()->actionNames().isEmpty()) << "without a state";
    // With no crop to act on, the action reports failure.
    EXPECT_FALSE(overlay->performCropAction(false, 1, 0));

    show({3000, 0, 1000, 1000}, true);
    // The text depends on the mode: Return is named only while editing, and the last check in this
    // test sees it gone.
    EXPECT_EQ(accessible->text(QAccessible::Description),
              QStringLiteral("Arrow keys move; Alt-arrow keys resize; Return applies; Escape cancels."));
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("Crop origin 3,000, 0; size 1,000 × 1,000 pixels"));
    EXPECT_EQ(accessible->actionInterface()->actionNames(),
              QStringList({"Move Left", "Move Right", "Move Up", "Move Down", "Enlarge Selection",
                           "Shrink Selection"}));

    // At the right border a move changes nothing and still succeeds.
    accessible->actionInterface()->doAction(QStringLiteral("Move Right"));
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("Crop origin 3,000, 0; size 1,000 × 1,000 pixels"));
    // The blocked move is still reported to onChange, just as a key that changes nothing is.
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_TRUE(overlay->performCropAction(false, 1, 0));

    accessible->actionInterface()->doAction(QStringLiteral("Shrink Selection"));
    // One pixel comes off each side length and the origin stays. The next move starts from this
    // smaller crop.
    EXPECT_EQ(shownRect(), (PixelRect{3000, 0, 999, 999}));
    accessible->actionInterface()->doAction(QStringLiteral("Move Down"));
    EXPECT_EQ(shownRect(), (PixelRect{3000, 1, 999, 999}));

    overlay->setEditing(false);
    EXPECT_EQ(accessible->text(QAccessible::Description),
              QStringLiteral("Arrow keys move; Alt-arrow keys resize; Escape cancels."));
}

} // namespace
