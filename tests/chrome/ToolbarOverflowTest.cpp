// Fitting a toolbar to its width: which items move into the overflow menu at
// which width, what the menu shows and that its entries act.
#include "chrome/views/ToolbarOverflow.h"

#include <QApplication>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QPixmap>
#include <QSignalSpy>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <gtest/gtest.h>

namespace {

// Sets a toolbar to widths computed from its real button sizes and checks which actions
// ToolbarOverflow leaves visible and which it lists in its menu. roomFor() turns a number of
// buttons into a pixel width, setWidth() applies it and lets pending events run, and shownItems()
// and menuEntries() read back the two halves. The constants here are part of that sum, so they
// have to match the layout the fixture sets up. Items must be added before a width is computed,
// because the sum measures the first button. The last test leaves the fixture aside and sweeps a
// toolbar inside a QMainWindow.
constexpr int margin = 4;
constexpr int spacing = 3;
// The width a spacer made with makeSpacer(false, ...) is expected to take; the spacer test adds it
// to its sum.
constexpr int spaceWidth = 12;

// Handling one event can post another, such as a layout request after a visibility change, so a
// single pass could leave the toolbar half arranged.
void settle()
{
    for (int turn = 0; turn < 4; ++turn)
        QCoreApplication::processEvents();
}

// A toolbar of icon-only buttons (all of one width) in a wide window.
class ToolbarOverflowTest : public ::testing::Test
{
protected:
    ToolbarOverflowTest()
    {
        window.resize(2000, 100);
        // Items wider than the overflow button, so that the rows below
        // name the width at which each item goes.
        toolbar->setIconSize({32, 32});
        toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
        // A movable toolbar would also need room for its drag handle, which roomFor() does not
        // count.
        toolbar->setMovable(false);
        // Style margins and spacing differ between platforms; fixed values let roomFor() be exact
        // to the pixel.
        toolbar->layout()->setContentsMargins(margin, 0, margin, 0);
        toolbar->layout()->setSpacing(spacing);
        window.show();
    }

    QAction *addItem(const char *name, int priority)
    {
        QPixmap pixmap(32, 32);
        pixmap.fill(Qt::darkCyan);
        auto *item = toolbar->addAction(QIcon(pixmap), QString::fromLatin1(name));
        ToolbarOverflow::setPriority(item, priority);
        // Buttons take their final size once polished.
        settle();
        return item;
    }

    // Does not settle by itself; the addItem() or setWidth() that follows does.
    QAction *addSpacer()
    {
        QAction *spacer = ToolbarOverflow::makeSpacer(false, toolbar);
        toolbar->addAction(spacer);
        return spacer;
    }

    void setWidth(int width)
    {
        toolbar->setGeometry(0, 0, width, 40);
        settle();
    }

    // Holds for the whole toolbar only because its buttons share one width, and needs a button as
    // the first action. roomFor() calls it even for zero items.
    int itemWidth() const { return toolbar->widgetForAction(toolbar->actions().first())->sizeHint().width(); }
    int overflowButtonWidth() const { return overflow->button()->sizeHint().width(); }
    // The toolbar width that holds `items` buttons and, when asked, the
    // overflow button after them.
    int roomFor(int items, bool withButton) const
    {
        // With the margin of 4 and spacing of 3, two buttons and the overflow button need 8 + 2 ×
        // item + 3 + 3 + button. The max() keeps zero items from subtracting a gap, which leaves 8
        // + button.
        int width = 2 * margin + items * itemWidth() + std::max(items - 1, 0) * spacing;
        if (withButton)
            width += (items > 0 ? spacing : 0) + overflowButtonWidth();
        return width;
    }

    // Spacers count as shown too and appear as empty strings, since they have no text.
    QStringList shownItems() const
    {
        QStringList names;
        for (QAction *action : toolbar->actions()) {
            if (action != overflow->overflowAction() && action->isVisible())
                names.append(action->text());
        }
        return names;
    }

    QStringList menuEntries() const
    {
        QStringList names;
        for (QAction *action : overflow->menu()->actions())
            names.append(action->text());
        return names;
    }

    // Everything shown lies inside the toolbar and left of the overflow
    // button, and Qt's own extension button never appears.
    void expectEverythingShownFits() const
    {
        // Qt gives its extension button this internal name. The ASSERT makes a failed lookup stop
        // the check instead of letting it pass without testing anything.
        auto *qtExtension = toolbar->findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button"));
        ASSERT_NE(qtExtension, nullptr);
        EXPECT_FALSE(qtExtension->isVisible());
        // The limit is the overflow button's left edge while that button shows, otherwise the
        // toolbar's full width.
        const int end = overflow->button()->isVisible() ? overflow->button()->geometry().left() : toolbar->width();
        for (QAction *action : toolbar->actions()) {
            if (action == overflow->overflowAction() || !action->isVisible())
                continue;
            QWidget *widget = toolbar->widgetForAction(action);
            EXPECT_TRUE(widget->isVisible()) << action->text().toStdString();
            EXPECT_LE(widget->geometry().right(), end) << action->text().toStdString();
        }
    }

    QWidget window;
    // Created with window as parent, so window must be declared first; the overflow in turn needs
    // the toolbar.
    QToolBar *toolbar = new QToolBar(&window);
    ToolbarOverflow *overflow = new ToolbarOverflow(toolbar);
};

struct WidthCase
{
    const char *name;
    int items;       // buttons the width holds
    bool withButton; // besides the overflow button
    int less;        // pixels short of that
    QStringList shown;
    QStringList overflowing;
};

class ToolbarOverflowWidthTest : public ToolbarOverflowTest, public ::testing::WithParamInterface<WidthCase>
{
};

// A, F high; B, D standard; C, E low.
TEST_P(ToolbarOverflowWidthTest, MovesLowThenStandardThenHighIntoTheMenu)
{
    const WidthCase &row = GetParam();
    addItem("A", ToolbarOverflow::highPriority);
    addItem("B", ToolbarOverflow::standardPriority);
    addItem("C", ToolbarOverflow::lowPriority);
    addItem("D", ToolbarOverflow::standardPriority);
    addItem("E", ToolbarOverflow::lowPriority);
    addItem("F", ToolbarOverflow::highPriority);
    // The table depends on this. One pixel short of six items there are 6 × item + 22 pixels,
    // while five items and the button need 5 × item + button + 23. That fits only if the button is
    // narrower than an item; otherwise a second item would have to go.
    ASSERT_LT(overflowButtonWidth(), itemWidth());
    setWidth(roomFor(row.items, row.withButton) - row.less);

    EXPECT_EQ(shownItems(), row.shown);
    EXPECT_EQ(menuEntries(), row.overflowing);
    EXPECT_EQ(overflow->button()->isVisible(), !row.overflowing.isEmpty());
    EXPECT_EQ(toolbar->actions().last(), overflow->overflowAction());
    expectEverythingShownFits();
}

// Within one priority the right-most item goes first: E before C, D before B, F before A. The menu
// keeps toolbar order rather than the order of leaving, so in the ThenStandard row D sits between
// C and E although it left last. The first two rows mark the exact edge at which the overflow
// button becomes necessary.
INSTANTIATE_TEST_SUITE_P(
    , ToolbarOverflowWidthTest,
    ::testing::Values(WidthCase{"AllFitExactly", 6, false, 0, {"A", "B", "C", "D", "E", "F"}, {}},
                      WidthCase{"OnePixelShortMovesTheRightMostLow", 6, false, 1, {"A", "B", "C", "D", "F"}, {"E"}},
                      WidthCase{"RoomForFiveAndTheButton", 5, true, 0, {"A", "B", "C", "D", "F"}, {"E"}},
                      WidthCase{"OnePixelShortTakesTheOtherLow", 5, true, 1, {"A", "B", "D", "F"}, {"C", "E"}},
                      WidthCase{"ThenStandard", 3, true, 0, {"A", "B", "F"}, {"C", "D", "E"}},
                      WidthCase{"BothStandard", 2, true, 0, {"A", "F"}, {"B", "C", "D", "E"}},
                      WidthCase{"HighOnlyWhenNothingElseIsLeft", 1, true, 0, {"A"}, {"B", "C", "D", "E", "F"}},
                      WidthCase{"RoomForTheButtonAlone", 0, true, 0, {}, {"A", "B", "C", "D", "E", "F"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ToolbarOverflowTest, WideningBringsEveryItemBack)
{
    addItem("A", ToolbarOverflow::highPriority);
    addItem("B", ToolbarOverflow::lowPriority);
    addItem("C", ToolbarOverflow::standardPriority);
    setWidth(roomFor(1, true));
    ASSERT_EQ(shownItems(), QStringList{"A"});

    // Exactly enough for the three items and nothing for the overflow button, so they can return
    // only if its space is given back.
    setWidth(roomFor(3, false));
    EXPECT_EQ(shownItems(), (QStringList{"A", "B", "C"}));
    EXPECT_TRUE(menuEntries().isEmpty());
    EXPECT_FALSE(overflow->button()->isVisible());
    expectEverythingShownFits();
}

TEST_F(ToolbarOverflowTest, MenuShowsMenuFormsAndCopiesThatTriggerTheirItems)
{
    addItem("A", ToolbarOverflow::highPriority);
    QAction *toggle = addItem("Toggle", ToolbarOverflow::lowPriority);
    toggle->setCheckable(true);
    toggle->setChecked(true);
    QAction *disabled = addItem("Disabled", ToolbarOverflow::lowPriority);
    disabled->setEnabled(false);
    QAction *withForm = addItem("Zoom", ToolbarOverflow::lowPriority);
    // A menu form replaces the copy: the menu has to hold this very action, which is why the check
    // below compares pointers.
    QAction form(QStringLiteral("Zoom Menu"));
    ToolbarOverflow::setMenuForm(withForm, &form);
    setWidth(roomFor(1, true));
    // The menu is never opened on screen, so the signal that makes it refresh its copies is sent
    // by hand.
    Q_EMIT overflow->menu()->aboutToShow();

    const QList<QAction *> entries = overflow->menu()->actions();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[2], &form);
    EXPECT_EQ(entries[0]->text(), QStringLiteral("Toggle"));
    EXPECT_TRUE(entries[0]->isCheckable());
    EXPECT_TRUE(entries[0]->isChecked());
    EXPECT_FALSE(entries[1]->isEnabled());

    QSignalSpy toggled(toggle, &QAction::triggered);
    // Triggering the copy must trigger the toolbar's own action once, which flips it from checked
    // to unchecked.
    entries[0]->trigger();
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_FALSE(toggle->isChecked());
    // The copy is made again when the menu opens, with the item's new state.
    Q_EMIT overflow->menu()->aboutToShow();
    // Read from the menu anew, because entries still refers to the copies from before the refresh.
    EXPECT_FALSE(overflow->menu()->actions().first()->isChecked());
}

TEST_F(ToolbarOverflowTest, SpacersLeftWithoutNeighboursGoToo)
{
    addItem("A", ToolbarOverflow::highPriority);
    QAction *firstSpace = addSpacer();
    addItem("L", ToolbarOverflow::lowPriority);
    QAction *secondSpace = addSpacer();
    addItem("B", ToolbarOverflow::highPriority);
    QAction *lastSpace = addSpacer();
    addItem("M", ToolbarOverflow::lowPriority);
    // A, a space and B, then the overflow button.
    setWidth(2 * margin + 2 * itemWidth() + spaceWidth + 3 * spacing + overflowButtonWidth());

    // With L and M in the menu, the first two spacers would stand side by side and the third would
    // end the row. Only the one directly before B stays, and the hidden ones are not listed in the
    // menu.
    EXPECT_EQ(shownItems(), (QStringList{"A", QString(), "B"}));
    EXPECT_FALSE(firstSpace->isVisible());
    EXPECT_TRUE(secondSpace->isVisible());
    EXPECT_FALSE(lastSpace->isVisible());
    EXPECT_EQ(menuEntries(), (QStringList{"L", "M"}));
    expectEverythingShownFits();

    setWidth(2000);
    EXPECT_TRUE(firstSpace->isVisible());
    EXPECT_TRUE(lastSpace->isVisible());
}

TEST_F(ToolbarOverflowTest, FollowsActionsAddedAndRemoved)
{
    addItem("A", ToolbarOverflow::highPriority);
    addItem("B", ToolbarOverflow::standardPriority);
    // Leaves space for the overflow button before it is needed, so the items added next go to the
    // menu without pushing out A or B. D has the same priority as B but stands further right, so
    // it is the one to go.
    setWidth(roomFor(2, true));
    ASSERT_TRUE(menuEntries().isEmpty());

    addItem("C", ToolbarOverflow::lowPriority);
    addItem("D", ToolbarOverflow::standardPriority);
    settle();
    EXPECT_EQ(shownItems(), (QStringList{"A", "B"}));
    EXPECT_EQ(menuEntries(), (QStringList{"C", "D"}));
    EXPECT_EQ(toolbar->actions().last(), overflow->overflowAction());

    // A toolbar rebuilt from scratch keeps its overflow button.
    toolbar->clear();
    // clear() also took out the overflow action, so it has to be put back, and behind the new
    // item.
    addItem("E", ToolbarOverflow::lowPriority);
    settle();
    EXPECT_EQ(shownItems(), QStringList{"E"});
    EXPECT_TRUE(menuEntries().isEmpty());
    EXPECT_EQ(toolbar->actions().last(), overflow->overflowAction());
    expectEverythingShownFits();
}

TEST_F(ToolbarOverflowTest, AnItemTakenOutWhileInTheMenuComesBackWhole)
{
    addItem("A", ToolbarOverflow::highPriority);
    QAction *low = addItem("B", ToolbarOverflow::lowPriority);
    setWidth(roomFor(1, true));
    ASSERT_EQ(menuEntries(), QStringList{"B"});

    // removeAction() takes the action out without deleting it, so the pointer stays valid. The
    // owner must get it back visible and enabled, or it would be missing wherever it is used next.
    toolbar->removeAction(low);
    settle();
    EXPECT_TRUE(menuEntries().isEmpty());
    EXPECT_FALSE(overflow->button()->isVisible());
    EXPECT_TRUE(low->isVisible());
    EXPECT_TRUE(low->isEnabled());

    setWidth(2000);
    toolbar->insertAction(toolbar->actions().first(), low);
    settle();
    EXPECT_EQ(shownItems(), (QStringList{"B", "A"}));
}

TEST_F(ToolbarOverflowTest, ItemsTheOwnerHidStayHidden)
{
    setWidth(2000);
    addItem("A", ToolbarOverflow::highPriority);
    QAction *ownerHidden = addItem("Hidden", ToolbarOverflow::standardPriority);
    addItem("B", ToolbarOverflow::lowPriority);
    // Hidden while everything fits, so the overflow had no part in it. The next width has room for
    // two buttons only, which shows that a hidden item takes up no space.
    ownerHidden->setVisible(false);
    setWidth(roomFor(2, false));
    EXPECT_EQ(shownItems(), (QStringList{"A", "B"}));
    EXPECT_TRUE(menuEntries().isEmpty());

    // Narrowing sends B to the menu and widening brings it back; that return must not also reveal
    // the item its owner hid.
    setWidth(roomFor(1, true));
    setWidth(2000);
    EXPECT_EQ(shownItems(), (QStringList{"A", "B"}));
}

// A movable toolbar in a main window has a handle to make room for; at no
// width may Qt's own extension button show or an item stick out.
TEST(ToolbarOverflowInMainWindow, FitsAtEveryWidth)
{
    QMainWindow window;
    QToolBar *toolbar = window.addToolBar(QStringLiteral("Tools"));
    toolbar->setMovable(true);
    auto *overflow = new ToolbarOverflow(toolbar);
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::darkCyan);
    const int priorities[] = {ToolbarOverflow::highPriority, ToolbarOverflow::lowPriority,
                              ToolbarOverflow::standardPriority};
    // Priorities repeat every three items. Spacers follow items 3, 7 and 11, and the flag passed
    // to makeSpacer() is true for 3 and 11 and false for 7, so both kinds take part.
    for (int index = 0; index < 12; ++index) {
        QAction *item = toolbar->addAction(QIcon(pixmap), QString::number(index));
        ToolbarOverflow::setPriority(item, priorities[index % 3]);
        if (index % 4 == 3)
            toolbar->addAction(ToolbarOverflow::makeSpacer(index % 8 == 3, toolbar));
    }
    window.resize(900, 300);
    window.show();
    settle();

    auto *qtExtension = toolbar->findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button"));
    ASSERT_NE(qtExtension, nullptr);
    // Runs through 118 widths, from 900 down to 81, so the limits are met at many different
    // offsets from the item edges.
    for (int width = 900; width >= 80; width -= 7) {
        window.resize(width, 300);
        settle();
        SCOPED_TRACE(width);
        // The main window's layout sets the toolbar's width here, so the test first makes sure
        // that the toolbar really took the intended one.
        ASSERT_EQ(toolbar->width(), width);
        EXPECT_FALSE(qtExtension->isVisible());
        const int end = overflow->button()->isVisible() ? overflow->button()->geometry().left() : toolbar->width();
        int shownItems = 0;
        for (QAction *action : toolbar->actions()) {
            if (action == overflow->overflowAction() || !action->isVisible())
                continue;
            // Spacers must fit as well but stay out of the count, which is compared with the
            // twelve real items.
            shownItems += ToolbarOverflow::isSpacer(action) ? 0 : 1;
            EXPECT_LE(toolbar->widgetForAction(action)->geometry().right(), end);
        }
        // Every item is either in the toolbar or in the menu.
        EXPECT_EQ(shownItems + overflow->overflowItems().size(), 12);
    }
}

} // namespace
