/*
 * Drives a compare view over a real store with image files on disk, and checks what two panes side
 * by side show and do. Tests open three images, select two and switch the mode; the view follows
 * the store, and clicks, keys and menu requests in the view come back as changes of the store's
 * active image or mode. With sync on, zooming or panning one pane moves the other, which the last
 * canvas tests check through scales, origins, repainted regions and pixels. Decoding and layout
 * finish later, so the tests wait for a condition before they read panes or transforms.
 */
#include "workspace/WorkspaceStoreFixture.h"

#include "CanvasTestSupport.h"

#include "viewer/views/CompareView.h"
#include "viewer/views/ImageDocumentView.h"
#include "viewer/views/ImageScrollView.h"
#include "workspace/views/WidgetFocusCoordinator.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QFileInfo>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace {

using Mode = WorkspaceStore::Mode;

// Every test must call openThree(), directly or through showABLaidOut(), before it touches m_view.
class CompareViewTest : public WorkspaceStoreTest
{
protected:
    // Opens a.png, b.png (600 × 400) and c.png (1200 × 400) in a store
    // with a compare view of 800 × 400 shown.
    void openThree()
    {
        // The order of this list is the session order, which decides the image in the left pane.
        QList<QUrl> urls;
        for (const QString &name : {QStringLiteral("a.png"), QStringLiteral("b.png"), QStringLiteral("c.png")}) {
            // c.png is twice as wide as the others, so its fit scale differs from theirs in a pane
            // of the same size.
            writeImage(name, {.width = name == QStringLiteral("c.png") ? 1200 : 600, .height = 400});
            urls.append(url(name));
        }
        // The view is built on the store, so the store has to exist first.
        makeStore();
        m_view = std::make_unique<CompareView>(store(), m_clock);
        m_view->resize(800, 400);
        m_view->show();
        ASSERT_TRUE(openAndShow(urls));
    }

    // Compares `first` with `second`, `second` active.
    bool compare(const QString &first, const QString &second)
    {
        // This is a copy: both selections are made on it and reach the store in one step. The
        // second call passes true to keep the first image selected.
        SelectionState selection = store().selection();
        selection.select(id(first), false, false);
        selection.select(id(second), true, false);
        store().setSelection(selection);
        store().setMode(Mode::compare);
        // Setting the mode is not enough, since the comparison has two entries only once both
        // images are ready.
        return waitUntil([this] { return store().comparison().size() == 2; });
    }

    QString id(const QString &name) const { return ImageAsset::identifier(url(name)); }

    // a.png and b.png compared, both panes laid out side by side, a.png active.
    bool showABLaidOut()
    {
        // Its assertions end only openThree() itself, so failure to show the images surfaces here
        // through compare() returning false.
        openThree();
        if (!compare(QStringLiteral("a.png"), QStringLiteral("b.png")))
            return false;
        ImageScrollView *left = m_view->pane(0);
        ImageScrollView *right = m_view->pane(1);
        // Two panes share 800 points, about 400 each, so a width above 300 tells the final layout
        // from an earlier, narrower one.
        const bool laidOut = waitUntil([&] {
            return left->viewportTransform() && right->viewportTransform()
                   && left->viewportTransform()->viewportSize.width() > 300;
        });
        // compare() leaves b.png active. Sync starts from the active pane's view, so a.png is
        // activated to let the left pane lead.
        store().activate(id(QStringLiteral("a.png")));
        return laidOut;
    }

    // Null until openThree() runs. As a member of the derived fixture it is destroyed before the
    // members of the base.
    std::unique_ptr<CompareView> m_view;
};

TEST_F(CompareViewTest, APairOfDecodedImagesShowsTwoPanesAndNothingElseShowsAny)
{
    openThree();
    EXPECT_FALSE(m_view->pane(0)) << "the viewer shows no panes";

    // Panes are numbered by their place in the pair, not in the session: c.png is third in the
    // session but stands in pane 1.
    ASSERT_TRUE(compare(QStringLiteral("a.png"), QStringLiteral("c.png")));
    ASSERT_TRUE(m_view->pane(0) && m_view->pane(1));
    EXPECT_FALSE(m_view->pane(2));
    EXPECT_EQ(m_view->header(0)->text(), "a.png");
    EXPECT_EQ(m_view->header(1)->text(), "c.png");
    EXPECT_TRUE(waitUntil([this] { return m_view->pane(1)->viewportTransform().has_value(); }));
    EXPECT_EQ(m_view->exitButton()->toolTip(), "Exit Compare (Esc)");
    EXPECT_EQ(m_view->syncButton()->toolTip(), "Sync Zoom and Pan");

    store().setMode(Mode::viewer);
    EXPECT_TRUE(waitUntil([this] { return !m_view->pane(0); })) << "leaving compare empties the view";
}

// The choice of the pair is a static function of plain values, so it is tested without store,
// window or files.
TEST(CompareViewPair, OnlyTwoSelectedAndDecodedImagesAreCompared)
{
    QList<ImageAsset> assets;
    for (const QString &id : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
        ImageAsset asset;
        asset.id = id;
        assets.append(asset);
    }
    // A QSet has no order, so the order of a pair can come only from `assets`: selecting {c, a}
    // still gives a, then c.
    const QSet<QString> all{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    const struct
    {
        const char *name;
        QSet<QString> selected;
        QSet<QString> decoded;
        QStringList pair;
    } rows[] = {
        {"two decoded, in session order", {"c", "a"}, all, {"a", "c"}},
        {"one selected", {"b"}, all, {}},
        {"three selected", all, all, {}},
        {"two selected, one decoded", {"a", "b"}, {"a", "c"}, {}},
        {"nothing decoded", {"a", "b"}, {}, {}},
    };
    for (const auto &row : rows) {
        const auto compared = CompareView::comparedAssets(assets, row.selected, row.decoded);
        // No pair becomes an empty list, so one comparison serves the rows with and without a
        // result.
        const QStringList pair = compared ? QStringList{compared->first.id, compared->second.id} : QStringList();
        EXPECT_EQ(pair, row.pair) << row.name;
    }
}

TEST_F(CompareViewTest, AThirdSelectedImageEmptiesTheViewAndLeftAndRightActivateThePanes)
{
    openThree();
    ASSERT_TRUE(compare(QStringLiteral("a.png"), QStringLiteral("c.png")));
    ImageScrollView *left = m_view->pane(0);
    ImageScrollView *right = m_view->pane(1);
    ASSERT_TRUE(left && right);

    // Left in either pane activates the first image, Right the second;
    // Shift extends nothing and Down pages nowhere.
    const struct
    {
        ImageScrollView *pane;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char *active;
    } keys[] = {
        {right, Qt::Key_Left, Qt::NoModifier, "a.png"},   {left, Qt::Key_Right, Qt::NoModifier, "c.png"},
        {right, Qt::Key_Left, Qt::ShiftModifier, "a.png"}, {left, Qt::Key_Down, Qt::NoModifier, "a.png"},
        {left, Qt::Key_Right, Qt::ShiftModifier, "c.png"},
    };
    for (const auto &key : keys) {
        QTest::keyClick(key.pane, key.key, key.modifiers);
        EXPECT_EQ(store().selection().activeID, id(QString::fromLatin1(key.active))) << key.key;
        EXPECT_EQ(store().selection().selectedIDs.size(), 2);
        EXPECT_EQ(store().mode(), Mode::compare);
    }
    // The same pointer as before the keys means the pane was not rebuilt, so its zoom and position
    // have no reason to be lost.
    EXPECT_EQ(m_view->pane(0), left) << "activating keeps the panes";

    // The mode stays compare although no pair is left; the mode and the panes are separate states.
    store().setSelectedIDs({id(QStringLiteral("a.png")), id(QStringLiteral("b.png")), id(QStringLiteral("c.png"))});
    ASSERT_EQ(store().mode(), Mode::compare);
    EXPECT_FALSE(m_view->pane(0)) << "three selected";
}

TEST_F(CompareViewTest, FocusFollowsThePaneOfTheActiveImage)
{
    openThree();
    auto focus = std::make_shared<WidgetFocusCoordinator>();
    focus->attach(m_view.get());
    store().setFocusCoordinator(focus);
    // QApplication::focusWidget() is null unless a window of the application is active, so the
    // waits below depend on this activation.
    m_view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_view.get()));
    ASSERT_TRUE(compare(QStringLiteral("a.png"), QStringLiteral("c.png")));
    ASSERT_TRUE(m_view->pane(1));
    // The second image is active after compare(), so focus arrives in pane 1 without a click.
    EXPECT_TRUE(waitUntil([this] { return QApplication::focusWidget() == m_view->pane(1); }));

    // The click lands on the header, yet the focus must end up in the pane below it.
    QTest::mouseClick(m_view->header(0), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([this] { return QApplication::focusWidget() == m_view->pane(0); }));
}

TEST_F(CompareViewTest, HeadersActivateTheirImageAndTheExitButtonLeavesForTheViewer)
{
    openThree();
    ASSERT_TRUE(compare(QStringLiteral("a.png"), QStringLiteral("c.png")));
    ASSERT_TRUE(m_view->header(1));
    EXPECT_EQ(m_view->header(1)->accessibleDescription(), "Active");
    EXPECT_EQ(m_view->header(0)->accessibleDescription(), "");

    QTest::mouseClick(m_view->header(0), Qt::LeftButton);
    EXPECT_EQ(store().selection().activeID, id(QStringLiteral("a.png")));
    EXPECT_EQ(m_view->header(0)->accessibleDescription(), "Active");
    EXPECT_EQ(m_view->header(1)->accessibleDescription(), "");

    // A right click in the second pane makes its image active before the
    // menu is asked for.
    std::optional<QString> activeWhenAsked;
    m_view->contextMenu = [&](QWidget *) {
        activeWhenAsked = store().selection().activeID;
        return nullptr;
    };
    QWidget *picture = m_view->pane(1)->viewport();
    // a.png is active at this point, so finding c.png active can only be the work of this event.
    // sendEvent() delivers it before returning, so no wait is needed.
    QContextMenuEvent event(QContextMenuEvent::Mouse, picture->rect().center(),
                            picture->mapToGlobal(picture->rect().center()));
    QApplication::sendEvent(picture, &event);
    EXPECT_EQ(activeWhenAsked, id(QStringLiteral("c.png")));

    QTest::mouseClick(m_view->syncButton(), Qt::LeftButton);
    EXPECT_TRUE(store().syncViewports());

    QTest::mouseClick(m_view->exitButton(), Qt::LeftButton);
    EXPECT_EQ(store().mode(), Mode::viewer);
}

TEST_F(CompareViewTest, TheActivePaneIsMarkedAndBothPanesFollowTheBackgroundPreference)
{
    openThree();
    ASSERT_TRUE(compare(QStringLiteral("a.png"), QStringLiteral("b.png")));
    ASSERT_TRUE(waitUntil([this] { return m_view->pane(1) && m_view->pane(1)->viewportTransform(); }));
    m_preferences.setCanvasBackground(AppPreferences::CanvasBackground::dark);

    // The second image is active: a bar in the accent colour across the top
    // of its pane, and a filled mark before its name.
    const QColor accent = m_view->palette().color(QPalette::Highlight);
    // The header's parent is the column holding header and pane. Its top row is sampled in the
    // middle, away from the corners.
    const auto topRow = [this](int pane) {
        QWidget *column = m_view->header(pane)->parentWidget();
        const QImage shot = column->grab().toImage();
        return QColor(shot.pixel(column->width() / 2, 0));
    };
    EXPECT_EQ(topRow(1), accent);
    EXPECT_NE(topRow(0), accent);
    const QImage activeMark = m_view->header(1)->icon().pixmap(12, 12).toImage();
    // The centre pixel tells the marks apart: a filled one has the accent there, a ring is fully
    // transparent.
    const QImage otherMark = m_view->header(0)->icon().pixmap(12, 12).toImage();
    EXPECT_EQ(QColor(activeMark.pixel(activeMark.width() / 2, activeMark.height() / 2)).rgb(), accent.rgb())
        << "the active mark is filled";
    EXPECT_EQ(qAlpha(otherMark.pixel(otherMark.width() / 2, otherMark.height() / 2)), 0) << "the other is a ring";

    QTest::mouseClick(m_view->header(0), Qt::LeftButton);
    EXPECT_EQ(topRow(0), accent);
    EXPECT_NE(topRow(1), accent);

    // Below the fitted pictures both canvases show the chosen background.
    const QColor dark = QColor::fromRgbF(0.12, 0.12, 0.12);
    for (int pane = 0; pane < 2; ++pane) {
        QWidget *picture = m_view->pane(pane)->viewport();
        const QImage shot = picture->grab().toImage();
        // A 600 × 400 picture fitted to a width of about 400 is some 267 high, which leaves
        // background at the bottom edge.
        EXPECT_EQ(QColor(shot.pixel(2, shot.height() - 2)).rgb(), dark.rgb()) << "pane " << pane;
    }
}

TEST_F(CompareViewTest, WithSyncZoomingOnePaneZoomsTheOtherToTheSameMultipleOfItsFit)
{
    openThree();
    ASSERT_TRUE(compare(QStringLiteral("a.png"), QStringLiteral("c.png")));
    ImageScrollView *left = m_view->pane(0);
    ImageScrollView *right = m_view->pane(1);
    ASSERT_TRUE(waitUntil([&] { return left->viewportTransform() && right->viewportTransform(); }));
    // At equal pane widths of about 400 the fits are near 2/3 and 1/3. Three times the fit is then
    // about 2 on the left and 1 on the right, so copying the plain scale would fail the check.
    const double leftFit = left->viewportTransform()->fitScale();
    const double rightFit = right->viewportTransform()->fitScale();

    left->setScale(3 * leftFit, {}, false);
    EXPECT_DOUBLE_EQ(right->viewportTransform()->scale, rightFit) << "unlinked: the other pane stays";

    // Sync on takes the active (right) pane's view: both fitted.
    store().setSyncViewports(true);
    // The left pane drops from three times its fit back to the fit, since it takes the view and
    // does not give it.
    EXPECT_DOUBLE_EQ(left->viewportTransform()->scale, leftFit);
    left->setScale(3 * leftFit, {}, false);
    EXPECT_DOUBLE_EQ(right->viewportTransform()->fitScale(), rightFit);
    EXPECT_DOUBLE_EQ(right->viewportTransform()->scale, 3 * rightFit);
    // The pane that follows leaves its fitted mode as well, just as if it had been zoomed itself.
    EXPECT_EQ(right->sizingMode(), CanvasSizingMode::custom);
}

TEST_F(CompareViewTest, WithSyncADragInOnePaneScrollsTheOtherRepaintingOnlyWhatComesIntoView)
{
    ASSERT_TRUE(showABLaidOut());
    ImageScrollView *left = m_view->pane(0);
    ImageScrollView *right = m_view->pane(1);
    store().setSyncViewports(true);
    left->setScale(3 * left->viewportTransform()->fitScale(), {100, 100}, false);
    QTest::qWait(20);
    // Read after the linked zoom has reached the right pane, so that the later difference comes
    // from the drag alone.
    const QPointF start = right->visibleOrigin();

    // Set up only now, so that the painting caused by the zoom is not counted.
    PaintRecorder recorder(right->viewport());
    QWidget *viewport = left->viewport();
    // With Space held, a drag with the left button pans the picture.
    QTest::keyPress(left, Qt::Key_Space);
    const auto send = [viewport](QEvent::Type type, QPointF point, Qt::MouseButtons buttons) {
        QMouseEvent event(type, point, viewport->mapToGlobal(point), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    };
    send(QEvent::MouseButtonPress, {200, 200}, Qt::LeftButton);
    // The pointer moves by -30 and -10, which pulls the picture along and so moves the visible
    // origin by +30 and +10.
    send(QEvent::MouseMove, {170, 190}, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {170, 190}, Qt::NoButton);
    QTest::keyRelease(left, Qt::Key_Space);
    // The panes differ by a point in width, and so do their zooms a little.
    EXPECT_NEAR(right->visibleOrigin().x(), start.x() + 30, 1) << "the other pane follows the drag";
    EXPECT_NEAR(right->visibleOrigin().y(), start.y() + 10, 1);
    settle();
    // Besides the thin scroll bars, only strips along two edges.
    QRegion bars;
    // The knobs move with every pan and repaint, so their area is taken out before measuring.
    for (const QScrollBar *bar : right->viewport()->findChildren<QScrollBar *>())
        bars += bar->geometry();
    qint64 area = 0;
    // The rectangles of a QRegion do not overlap, so their areas simply add up.
    for (const QRect &rect : recorder.painted.subtracted(bars))
        area += qint64(rect.width()) * rect.height();
    const QRect visible = right->viewport()->rect();
    // In a viewport of, say, 400 × 350 the strips come to about 30 × 350 + 10 × 400 = 14,500, well
    // below the quarter of 35,000; a full repaint would be 140,000.
    EXPECT_LT(area, qint64(visible.width()) * visible.height() / 4)
        << "the other pane scrolls rather than repaint in full";
}

TEST_F(CompareViewTest, SyncedPanesDrawWhatComesIntoViewOnWorkersAsThePaneItselfWould)
{
    ASSERT_TRUE(showABLaidOut());
    ImageScrollView *left = m_view->pane(0);
    ImageScrollView *right = m_view->pane(1);
    // A smoothed zoom, with the picture at fractions of a point.
    left->setScale(2.37 * left->viewportTransform()->fitScale(), {100, 100}, false);
    settle();
    const auto pan = [left](int dx, int dy) {
        left->horizontalScrollBar()->setValue(left->horizontalScrollBar()->value() + dx);
        left->verticalScrollBar()->setValue(left->verticalScrollBar()->value() + dy);
        settle();
    };
    // What the window shows of each pane's picture, and the same drawn
    // afresh in full.
    const auto shown = [this](ImageScrollView *pane) {
        const QRect area(pane->viewport()->mapTo(m_view.get(), QPoint()), pane->viewport()->size());
        return QGuiApplication::primaryScreen()
            ->grabWindow(m_view->winId(), area.x(), area.y(), area.width(), area.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    const auto largestDifference = [](const QImage &one, const QImage &other) {
        if (one.size() != other.size())
            return 255;
        int largest = 0;
        for (int y = 0; y < one.height(); ++y) {
            for (int x = 0; x < one.width(); ++x) {
                const QRgb a = one.pixel(x, y), b = other.pixel(x, y);
                largest = std::max({largest, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            }
        }
        return largest;
    };
    const auto redrawn = [&shown](ImageScrollView *pane) {
        // update() without a rectangle marks the whole viewport, so nothing scrolled or drawn
        // ahead is reused on screen.
        pane->viewport()->update();
        settle();
        return shown(pane);
    };

    pan(23, 0);
    EXPECT_EQ(left->documentView()->areasDrawnAhead() + right->documentView()->areasDrawnAhead(), 0)
        << "a pane panned alone draws on the main thread";

    store().setSyncViewports(true);
    settle();
    // Right, left, down and up, so that new strips come into view at each of the four edges.
    for (const QPoint step : {QPoint(37, 0), QPoint(-41, 0), QPoint(0, 29), QPoint(0, -13)}) {
        SCOPED_TRACE(testing::Message() << step.x() << ", " << step.y());
        // The counter only adds up over the test, so each step compares with its own starting
        // value.
        const int before = right->documentView()->areasDrawnAhead();
        pan(step.x(), step.y());
        EXPECT_GT(right->documentView()->areasDrawnAhead(), before);
        for (ImageScrollView *pane : {left, right}) {
            // The thin scroll bars' edges may differ by a level.
            const QImage scrolled = shown(pane);
            const QImage fresh = redrawn(pane);
            EXPECT_LE(largestDifference(scrolled, fresh), 1) << (pane == left ? "left" : "right");
        }
    }
    EXPECT_GT(left->documentView()->areasDrawnAhead(), 0);

    store().setSyncViewports(false);
    // Counts from the synced steps remain, so after unlinking the total must stay equal rather
    // than be zero.
    const int left0 = left->documentView()->areasDrawnAhead();
    pan(31, 0);
    EXPECT_EQ(left->documentView()->areasDrawnAhead(), left0) << "unsynced again";
}

TEST_F(CompareViewTest, MoveToTrashFromAPaneTrashesOnlyTheActiveImage)
{
    // Without this the command would ask for confirmation, which nobody answers in a test.
    m_preferences.setAskBeforeTrash(false);
    openThree();
    ASSERT_TRUE(compare(QStringLiteral("a.png"), QStringLiteral("c.png")));
    ASSERT_TRUE(m_view->pane(1));

    // As the window's command finds it: the nearest parent of the focused
    // pane that answers moveToTrash().
    QObject *answer = m_view->pane(1);
    // indexOfMethod() gives -1 for an unknown signature. The search begins at the pane itself, so
    // a pane that answered would be found before the view.
    while (answer && answer->metaObject()->indexOfMethod("moveToTrash()") < 0)
        answer = answer->parent();
    ASSERT_EQ(answer, m_view.get());
    QMetaObject::invokeMethod(answer, "moveToTrash");
    // The move runs on after the call, so both its end and the session's drop from three images to
    // two are awaited.
    ASSERT_TRUE(waitUntil([this] { return !store().isMovingFiles() && store().session()->assets.size() == 2; }));
    // Both a.png and c.png are selected and only c.png is active, so the survival of a.png shows
    // that the command goes by the active image.
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("a.png"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("c.png"))));
}

} // namespace
