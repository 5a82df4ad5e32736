// The thumbnail collection over a real store: presses, keys, the wheel, the
// context menu, the scroll position and the thumbnail size.
#include "browser/ThumbnailCollectionModel.h"
#include "browser/views/ThumbnailCollectionView.h"
#include "workspace/WorkspaceStoreFixture.h"

#include <QAccessible>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Mode = WorkspaceStore::Mode;

// Puts a real thumbnail collection, as grid or as filmstrip, on a scripted store and drives it
// with mouse, key, wheel and accessibility events. A test normally calls open() first and then
// makeView(), since the view is built on the store; the helpers that take a row read the view's
// model and layout and so need a view. Results are mostly read from the store, which holds the
// selection and the mode. Because the store outlives the view, a test can delete the view and
// build another to see what is kept. The last tests hold or record decodes at m_gate to check when
// thumbnail loads start.
class ThumbnailCollectionViewTest : public WorkspaceStoreTest
{
protected:
    void open(int count)
    {
        QStringList names;
        // Two digits with a leading zero keep name order and index order the same, as in image02
        // before image10, for up to 100 images.
        for (int index = 0; index < count; ++index)
            names.append(QStringLiteral("image%1.jpg").arg(index, 2, 10, QLatin1Char('0')));
        ASSERT_TRUE(openScripted(names));
        store().setMode(Mode::grid);
    }
    void makeView(bool grid, QSize size)
    {
        m_view = std::make_unique<ThumbnailCollectionView>(store(), grid);
        m_view->resize(size);
        m_view->show();
        // Delivers the events pending after show(), so that cells and columns fit the given size
        // before a test reads them.
        QCoreApplication::processEvents();
    }
    QString id(int row) const { return m_view->model().ids().value(row); }
    int activeRow() const { return m_view->model().rowOf(m_store->selection().activeID.value_or(QString())); }
    QPoint centre(int row) const
    {
        // Cell rectangles are in the coordinates of the whole content, but mouse events need those
        // of the viewport, hence the scroll offset is taken off. A row that is scrolled away gives
        // a point outside the viewport.
        return (m_view->layout().cellRect(row).center() - m_view->scrollOffset()).toPoint();
    }
    void selectRows(const QList<int> &rows)
    {
        QSet<QString> ids;
        for (int row : rows)
            ids.insert(id(row));
        store().setSelectedIDs(ids);
    }

    std::unique_ptr<ThumbnailCollectionView> m_view;
};

TEST_F(ThumbnailCollectionViewTest, ArrowsMoveByTheColumnsDrawnAndKeysOpenTheViewer)
{
    open(12);
    store().setThumbnailSize(144);
    makeView(true, {600, 500});
    store().select(id(0), false, false);
    ASSERT_TRUE(m_view->handleKey(Qt::Key_Down, {}));
    // At this width three columns are drawn, so Down goes from 0 to 3, Right to 4, and Up back to
    // 1.
    EXPECT_EQ(activeRow(), 3);
    m_view->handleKey(Qt::Key_Right, {});
    EXPECT_EQ(activeRow(), 4);
    m_view->handleKey(Qt::Key_Up, {});
    EXPECT_EQ(activeRow(), 1);
    // False means the view did not take the key: arrows with Ctrl are not its own.
    EXPECT_FALSE(m_view->handleKey(Qt::Key_Down, Qt::ControlModifier));

    store().setThumbnailSize(240);
    // The view is now narrower than a single 240 point cell. One column remains, so Down moves by
    // one row, from 1 to 2.
    m_view->resize(200, 500);
    QCoreApplication::processEvents();
    m_view->handleKey(Qt::Key_Down, {});
    EXPECT_EQ(activeRow(), 2);

    for (int key : {Qt::Key_Return, Qt::Key_Space, Qt::Key_Escape}) {
        // Back to the grid each time, since the previous key has already opened the viewer.
        store().setMode(Mode::grid);
        EXPECT_TRUE(m_view->handleKey(key, {}));
        EXPECT_EQ(store().mode(), Mode::viewer) << key;
    }
}

TEST_F(ThumbnailCollectionViewTest, APlainPressKeepsAMultiSelectionUntilRelease)
{
    open(6);
    makeView(true, {800, 600});
    selectRows({1, 2, 3});
    QWidget *viewport = m_view->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, centre(2));
    // The press alone changes nothing, because it could still become a drag of all three items.
    // The release without a move turns it into a plain click on row 2.
    EXPECT_EQ(store().selection().selectedIDs.size(), 3);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, centre(2));
    EXPECT_EQ(store().selection().selectedIDs, QSet<QString>{id(2)});

    // Ctrl toggles and Shift extends, at the press.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::ControlModifier, centre(4));
    EXPECT_EQ(store().selection().selectedIDs, (QSet<QString>{id(2), id(4)}));
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::ControlModifier, centre(4));
    QTest::mousePress(viewport, Qt::LeftButton, Qt::ShiftModifier, centre(5));
    // Just the pressed row is checked here, not how far the range reaches back.
    EXPECT_TRUE(store().selection().selectedIDs.contains(id(5)));
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::ShiftModifier, centre(5));

    // A double click opens the viewer.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, centre(1));
    EXPECT_EQ(store().mode(), Mode::viewer);
}

TEST_F(ThumbnailCollectionViewTest, ARubberBandSelectsWhatItCoversWhileItIsDrawn)
{
    open(6);
    store().setThumbnailSize(144);
    makeView(true, {800, 600});
    QSignalSpy changes(&store(), &WorkspaceStore::selectionChanged);
    QWidget *viewport = m_view->viewport();
    // From the left inset across the first row's first three cells, then
    // back over two: the highlight follows the band before the release.
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(viewport, centre(2));
    EXPECT_EQ(store().selection().selectedIDs, (QSet<QString>{id(0), id(1), id(2)}));
    QTest::mouseMove(viewport, centre(1));
    EXPECT_EQ(store().selection().selectedIDs, (QSet<QString>{id(0), id(1)}));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, centre(1));
    EXPECT_EQ(store().selection().selectedIDs, (QSet<QString>{id(0), id(1)}));
    // One signal comes as the band covers rows 0 to 2 and one as it shrinks to rows 0 and 1. The
    // press on empty space and the release add none.
    EXPECT_EQ(changes.count(), 2) << "one set per change of what the band covers";
}

TEST_F(ThumbnailCollectionViewTest, ARightClickSelectsAnUnselectedItemAloneAndTheMenuFollowsItsEnabling)
{
    open(4);
    makeView(true, {800, 600});
    selectRows({0, 1});
    // The caller owns the returned menu, so it is held in a unique_ptr. Building it is what
    // settles the selection, before anything is shown.
    std::unique_ptr<QMenu> menu(m_view->contextMenu(1));
    EXPECT_EQ(store().selection().selectedIDs.size(), 2) << "a selected item keeps the selection";
    // Writes the menu as text, with + for an enabled entry and - for a disabled one, and leaves
    // separators out.
    const auto enabled = [](QMenu &menu) {
        QStringList titles;
        for (QAction *action : menu.actions()) {
            if (!action->isSeparator())
                titles.append(action->text() + (action->isEnabled() ? QStringLiteral(" +") : QStringLiteral(" -")));
        }
        return titles;
    };
    // Two images are selected, which is what enables Compare Two Images; with one selected it is
    // disabled, as checked at the end.
    EXPECT_EQ(enabled(*menu), (QStringList{"View Image +", "Compare Two Images +", "Compress… -", "Convert To +",
                                           "Move to Trash +", "Select All +"}));
    for (QAction *action : menu->actions())
        EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();

    // Convert To is the conversion menu the toolbar has, metadata switch included.
    QMenu *convert = menu->actions().value(3)->menu();
    ASSERT_NE(convert, nullptr);
    EXPECT_EQ(enabled(*convert), (QStringList{"Convert to JPEG +", "Convert to PNG +", "Preserve Metadata +"}));
    QAction *metadata = convert->actions().constLast();
    EXPECT_TRUE(metadata->isCheckable());
    EXPECT_EQ(metadata->isChecked(), store().preservesConversionMetadata());
    const bool preserved = store().preservesConversionMetadata();
    // The entry works on the store's own setting, so a trigger here has to flip what the store
    // reports.
    metadata->trigger();
    EXPECT_EQ(store().preservesConversionMetadata(), !preserved);

    // Row 3 lies outside the selection, so asking for its menu first selects it alone. The second
    // menu is built before reset() deletes the first.
    menu.reset(m_view->contextMenu(3));
    EXPECT_EQ(store().selection().selectedIDs, QSet<QString>{id(3)});
    EXPECT_EQ(enabled(*menu).value(1), QStringLiteral("Compare Two Images -"));
}

TEST_F(ThumbnailCollectionViewTest, AFilmstripNotchMovesTwelvePointsWithinTheStrip)
{
    open(40);
    makeView(false, {400, 76});
    QScrollBar *bar = m_view->horizontalScrollBar();
    bar->setValue(0);
    // Sends the event straight to the viewport. Qt counts angles in eighths of a degree, so 120 is
    // one notch of a common wheel; pixels are what a touchpad may report in addition.
    const auto wheel = [&](QPoint angle, QPoint pixels) {
        QWheelEvent event(QPointF(10, 10), m_view->mapToGlobal(QPointF(10, 10)), pixels, angle, Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(m_view->viewport(), &event);
    };
    // A vertical notch scrolls the strip sideways: turning down moves 12 points towards the end.
    wheel({0, -120}, {});
    EXPECT_EQ(bar->value(), 12);
    wheel({0, 120}, {});
    // The second notch back would lead to -12 and has to stop at 0.
    wheel({0, 120}, {});
    EXPECT_EQ(bar->value(), 0);
    // When the event carries pixels they win over the angle: 30 points, not the 12 of a notch.
    wheel({0, -120}, {0, -30});
    EXPECT_EQ(bar->value(), 30);
    bar->setValue(bar->maximum());
    wheel({0, -120}, {});
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(ThumbnailCollectionViewTest, BackToTheGridRestoresTheOffsetOrScrollsToTheActiveImage)
{
    open(60);
    store().setThumbnailSize(144);
    makeView(true, {600, 400});
    store().select(id(0), false, false);
    m_view->verticalScrollBar()->setValue(777);
    // The view is deleted and a new one built with the same active image, so the offset has to be
    // kept outside the view.
    m_view.reset();
    makeView(true, {600, 400});
    EXPECT_EQ(m_view->verticalScrollBar()->value(), 777);

    // Read before the view goes, because id() asks the view's model.
    const QString later = id(45);
    m_view.reset();
    // The active image changes while no view exists. The old offset no longer applies, and the new
    // view must bring row 45 into sight.
    store().select(later, false, false);
    makeView(true, {600, 400});
    const QRectF cell = m_view->layout().cellRect(45);
    const int offset = m_view->verticalScrollBar()->value();
    // Together the two checks say that the whole cell lies within the 400 points of the view's
    // height.
    EXPECT_LE(offset, cell.top());
    EXPECT_GE(offset + 400, cell.bottom());
}

TEST_F(ThumbnailCollectionViewTest, ANewThumbnailSizeChangesTheCellsWithoutReloading)
{
    open(5);
    makeView(true, {800, 600});
    QSignalSpy resets(&m_view->model(), &QAbstractItemModel::modelReset);
    const int started = m_view->model().loads().started();
    store().setThumbnailSize(200);
    // The cell is as wide as the thumbnail size and 28 points taller. The unchanged load count
    // shows that the pictures already asked for are kept.
    EXPECT_EQ(m_view->layout().cellSize(), QSizeF(200, 228));
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(m_view->model().loads().started(), started);
}

// The edit commands while the collection has focus act on its selection:
// Copy and Select All by their keys, Move to Trash from the menu bar.
TEST_F(ThumbnailCollectionViewTest, CopySelectAllAndMoveToTrashActOnTheSelection)
{
    open(6);
    makeView(true, {800, 600});
    selectRows({1, 2});
    QList<int> asked;
    store().confirmTrash = [&](int count) {
        asked.append(count);
        // The answer no leaves the images where they are, so Select All below still finds six.
        return false;
    };
    m_preferences.setAskBeforeTrash(true);
    // A call by name is resolved at run time: if the method were renamed or no longer known to the
    // meta-object, the code would still compile and the call would do nothing.
    ASSERT_NE(m_view->metaObject()->indexOfMethod("moveToTrash()"), -1) << "the menu bar finds it by name";
    QMetaObject::invokeMethod(m_view.get(), "moveToTrash");
    ASSERT_TRUE(waitUntil([&] { return !asked.isEmpty(); }));
    EXPECT_EQ(asked, QList<int>{2});

    QTest::keyClick(m_view.get(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(store().selection().selectedIDs.size(), 6);

    ASSERT_TRUE(store().canCopyImage());
    QTest::keyClick(m_view.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(store().isTransferring()) << "Copy started";
}

// Assistive technology sees each thumbnail as a button named by its file,
// valued by its position and state, that selects it alone when pressed.
TEST_F(ThumbnailCollectionViewTest, EachThumbnailIsAnAccessibleButton)
{
    open(12);
    makeView(true, {800, 600});
    store().select(id(5), false, false);
    // The second argument toggles as Ctrl does, so rows 5 and 2 are both selected and row 2, the
    // last one, is active.
    store().select(id(2), true, false);
    QAccessibleInterface *collection = QAccessible::queryAccessibleInterface(m_view.get());
    ASSERT_NE(collection, nullptr);
    EXPECT_EQ(collection->role(), QAccessible::List);
    ASSERT_EQ(collection->childCount(), 12);

    QAccessibleInterface *third = collection->child(2);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->role(), QAccessible::Button);
    EXPECT_EQ(third->text(QAccessible::Name), m_view->model().index(2).data(Qt::DisplayRole).toString());
    EXPECT_FALSE(third->text(QAccessible::Name).isEmpty());
    // Positions count from one, so row 2 reads as 3 of 12.
    EXPECT_EQ(third->text(QAccessible::Value), QStringLiteral("3 of 12, Active, Selected"));
    EXPECT_TRUE(third->state().selected);
    EXPECT_EQ(collection->indexOfChild(third), 2);
    EXPECT_EQ(collection->child(2), third) << "one interface per thumbnail";
    // Accessible rectangles and childAt() both use screen coordinates, so the centre can be passed
    // on as it is.
    EXPECT_EQ(collection->childAt(third->rect().center().x(), third->rect().center().y()), third);

    QAccessibleInterface *tenth = collection->child(9);
    ASSERT_NE(tenth, nullptr);
    EXPECT_EQ(tenth->text(QAccessible::Value), QStringLiteral("10 of 12"));
    ASSERT_NE(tenth->actionInterface(), nullptr);
    tenth->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(store().selection().selectedIDs, QSet<QString>{id(9)});
    EXPECT_EQ(store().selection().activeID, id(9));
    // The interface obtained earlier reads the state anew: after the press on row 9, row 2 is
    // neither active nor selected.
    EXPECT_EQ(third->text(QAccessible::Value), QStringLiteral("3 of 12"));
}

TEST_F(ThumbnailCollectionViewTest, ItemsReadTheirPositionAndState)
{
    open(12);
    makeView(true, {800, 600});
    store().select(id(2), false, false);
    const QModelIndex third = m_view->model().index(2);
    EXPECT_EQ(third.data(Qt::AccessibleTextRole).toString(), QStringLiteral("3 of 12, Active, Selected"));
    EXPECT_EQ(m_view->model().index(3).data(Qt::AccessibleTextRole).toString(), QStringLiteral("4 of 12"));
}

} // namespace

namespace {

// The viewer's picture comes first: while it decodes the image in full, the
// filmstrip starts no load of its own, and its loads start once it is shown.
TEST_F(ThumbnailCollectionViewTest, TheFilmstripWaitsForTheViewersFullPicture)
{
    QStringList names;
    for (int index = 0; index < 8; ++index)
        names.append(QStringLiteral("image%1.jpg").arg(index));
    ASSERT_TRUE(openScripted(names));
    m_gate.hold();
    // The count so far is the baseline, so that the wait below sees a decode caused by page() and
    // not an earlier one.
    const int entered = m_gate.entered();
    page(QStringLiteral("image5.jpg"));
    // The preview through, the full decode held.
    ASSERT_TRUE(waitUntil([&] { return m_gate.entered() > entered; }));
    // One permit lets the preview pass; the full decode that follows stops at the gate, and with
    // it the viewer's task stays unfinished.
    m_gate.permit(1);
    ASSERT_TRUE(waitUntil([&] { return !store().isLoading(); }));
    ASSERT_TRUE(store().displayTask() && !store().displayTask()->isFinished()) << "the full decode still runs";

    makeView(false, {1600, 120});
    // The strip is already shown here, so the zero comes from the viewer's unfinished picture and
    // not from a hidden view.
    EXPECT_EQ(m_view->model().loads().started(), 0);
    m_gate.release();
    EXPECT_TRUE(waitUntil([&] { return m_view->model().loads().started() > 0; }));
}

// A filmstrip already on screen when a folder opens: the new session's
// thumbnails wait for the viewer's first full picture too, so that no
// thumbnail decode runs before it.
TEST_F(ThumbnailCollectionViewTest, AFilmstripOnScreenWaitsForTheOpenedImage)
{
    QStringList names;
    QList<QUrl> urls;
    for (int index = 0; index < 8; ++index) {
        names.append(QStringLiteral("image%1.jpg").arg(index));
        writeFile(names.last());
        urls.append(url(names.last()));
    }
    const ScriptedImages scripted;
    makeStore(&scripted);
    // The view is built before any folder is open; the session then arrives under a strip that is
    // already visible.
    makeView(false, {1600, 120});
    ASSERT_TRUE(openAndShow(urls));
    // Thumbnail requests are told from the viewer's by the size they ask for.
    const auto isThumbnail = [](const DecodeGate::Request &r) {
        return r.pixelSize == ThumbnailLoads::filmstripPixelSize;
    };
    // A load counts as started before its decode reaches the gate on a worker.
    ASSERT_TRUE(waitUntil([&] {
        return m_view->model().loads().started() == 8 && std::ranges::any_of(m_gate.requests(), isThumbnail);
    }));

    // The list is taken once, so that the iterators below all belong to the same list.
    const QList<DecodeGate::Request> requests = m_gate.requests();
    const auto firstThumbnail = std::find_if(requests.begin(), requests.end(), isThumbnail);
    ASSERT_NE(firstThumbnail, requests.end());
    // The opened image's preview and full picture began before it.
    const auto viewerDecodes = std::count_if(requests.begin(), firstThumbnail, [&](const DecodeGate::Request &r) {
        return r.file == names.first();
    });
    // Two requests for the first file before any thumbnail: its preview and its full picture.
    EXPECT_EQ(viewerDecodes, 2);
}

TEST_F(ThumbnailCollectionViewTest, OnlyAShownViewLoadsPictures)
{
    open(5);
    // Built here and not by makeView(), which would show it at once.
    m_view = std::make_unique<ThumbnailCollectionView>(store(), true);
    m_view->resize(800, 600);
    QCoreApplication::processEvents();
    EXPECT_EQ(m_view->model().loads().started(), 0);
    m_view->show();
    // The loads are counted with no event processing in between, so show() itself has to start
    // them.
    EXPECT_EQ(m_view->model().loads().started(), 5);
    m_view->hide();
    EXPECT_FALSE(m_view->model().loads().picture(id(0)));
}

} // namespace
