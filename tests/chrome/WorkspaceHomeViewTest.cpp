// The home view of an empty window over a real store: its two states, the
// keyboard focus among Open… and the recent items, Clear Recents, the
// refresh on activation and the welcome title's writing.

#include "workspace/WorkspaceStoreFixture.h"

#include "chrome/views/HomeFocus.h"
#include "chrome/views/RecentDocumentRow.h"
#include "chrome/views/WelcomeGlassTitle.h"
#include "chrome/views/WorkspaceHomeView.h"
#include "platform/ReduceMotion.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QVariantAnimation>

namespace {

using Target = HomeFocus::Target;
using State = WorkspaceHomeView::State;

// These three targets name no recent item, so their second field stays empty. HomeFocus::item
// makes the fourth kind, which carries an item's id.
const HomeFocus openFocus{Target::open, {}};
const HomeFocus clearFocus{Target::clear, {}};
const HomeFocus homeFocus{Target::home, {}};

// Checks the movement rule by itself, without a view. The items form a list with Open above it:
// moving up from the first item reaches Open, and moving down stops at the last. A focus that is
// not in the list starts afresh, at the first item for Down and the last for Up.
TEST(HomeFocusTest, ArrowKeysMoveAmongOpenAndTheAvailableItems)
{
    const QList<QString> abc{"a", "b", "c"};
    // available lists the ids that can take the focus, top to bottom, and step is +1 for Down or
    // -1 for Up. An id missing from it, such as "x", stands for an item that has become
    // unavailable.
    struct Row
    {
        const char *name;
        HomeFocus from;
        QList<QString> available;
        int step;
        HomeFocus expected;
    };
    const Row rows[] = {
        {"Down from Open: the first item", openFocus, abc, +1, HomeFocus::item("a")},
        {"Up from Open: the last item", openFocus, abc, -1, HomeFocus::item("c")},
        {"Up from the first item: Open", HomeFocus::item("a"), abc, -1, openFocus},
        {"Down on the last item stays", HomeFocus::item("c"), abc, +1, HomeFocus::item("c")},
        {"Down from the middle", HomeFocus::item("b"), abc, +1, HomeFocus::item("c")},
        {"Down from the view itself", homeFocus, abc, +1, HomeFocus::item("a")},
        {"Up from Clear Recents: the last item", clearFocus, abc, -1, HomeFocus::item("c")},
        {"Down from an item gone unavailable: the first", HomeFocus::item("x"), abc, +1, HomeFocus::item("a")},
        {"Only unavailable items, Down: Open", homeFocus, {}, +1, openFocus},
        {"Only unavailable items, Up: Open", HomeFocus::item("x"), {}, -1, openFocus},
    };
    for (const Row &row : rows)
        EXPECT_EQ(movedHomeFocus(row.from, row.available, row.step), row.expected) << row.name;
}

// Each entry adds 60: three give 284, and three more give 284 + 180 = 464. A seventh would make
// 524, so the cap of 484 takes over and holds from there on.
TEST(HomeFocusTest, TheRecentItemsBlockGrowsOneRowPerEntryUpTo484)
{
    EXPECT_EQ(recentItemsMaximumHeight(3), 284);
    EXPECT_EQ(recentItemsMaximumHeight(6), 464);
    EXPECT_EQ(recentItemsMaximumHeight(7), 484);
    EXPECT_EQ(recentItemsMaximumHeight(10), 484);
}

// Sets a home view over an empty store. Tests first arrange the recent items, the welcome and the
// motion setting, then call makeView, as several of them check what the view shows from its start.
// m_clock drives the title's writing, and settle() lets pending work finish.
class WorkspaceHomeViewTest : public WorkspaceStoreTest
{
protected:
    WorkspaceHomeViewTest() { makeStore(); }
    // The view is built on the store in the base fixture, so it goes while that still exists.
    ~WorkspaceHomeViewTest() override { m_view.reset(); }

    // Replaces any earlier view, so a reference from a previous call is dead after this. On return
    // the view is shown, active and settled, and its first layout is done.
    WorkspaceHomeView &makeView()
    {
        m_view = std::make_unique<WorkspaceHomeView>(store(), m_motion, m_clock, loader());
        m_view->resize(800, 600);
        m_view->show();
        // Makes the view's window the active one directly, so focus does not depend on a window
        // manager.
        QApplication::setActiveWindow(m_view.get());
        settle();
        return *m_view;
    }

    RecentDocumentRow::Loader loader()
    {
        // Captures the shared list and not the fixture, so the list stays valid for as long as a
        // loader exists. The image returned has the size asked for, but its pixels are left unset,
        // so tests may rely on its size alone.
        return [sizes = m_loadSizes](RecentDocuments::Entry, int pixelSize,
                                     ImageRequestToken) -> QCoro::Task<std::optional<QImage>> {
            sizes->append(pixelSize);
            co_return QImage(pixelSize, pixelSize, QImage::Format_ARGB32);
        };
    }

    // Notes files of these names, the first ending up most recent.
    void noteRecent(const QStringList &names)
    {
        QList<QUrl> urls;
        for (const QString &name : names)
            urls.append(QUrl::fromLocalFile(writeImage(name)));
        // All names go in with one call, which keeps the given order with the first on top. Files
        // noted earlier move down and stay listed.
        m_recent.note(urls);
    }

    // Items are identified by their canonical path, with symbolic links resolved. The file must
    // exist, because for a missing one the result is empty.
    QString idOf(const QString &name) const { return QFileInfo(path(name)).canonicalFilePath(); }

    // Whether the home view takes a Return pressed on `widget`.
    static bool takesReturn(QWidget *widget)
    {
        // The event is sent by hand because its accepted flag is the answer. Qt offers an ignored
        // key press to the parent widgets in turn, so the home view gets its chance even when the
        // press starts on a button or the list.
        QKeyEvent event(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
        return event.isAccepted();
    }

    void press(Qt::Key key)
    {
        // Keys go where a real press would go, to the window's focus widget, or to the view itself
        // when nothing holds the focus.
        QWidget *focused = m_view->window()->focusWidget();
        QTest::keyClick(focused ? focused : m_view.get(), key);
    }

    ReduceMotion m_motion;
    std::shared_ptr<QList<int>> m_loadSizes = std::make_shared<QList<int>>();
    std::unique_ptr<WorkspaceHomeView> m_view;
};

TEST_F(WorkspaceHomeViewTest, WithoutRecentsOrWelcomeShowsTheSymbolHintAndOpenWithoutTitle)
{
    WorkspaceHomeView &view = makeView();
    EXPECT_EQ(view.state(), State::empty);
    EXPECT_EQ(view.title(), nullptr);
    auto *symbol = view.findChild<QLabel *>("homeSymbol");
    ASSERT_NE(symbol, nullptr);
    EXPECT_TRUE(symbol->isVisible());
    EXPECT_FALSE(symbol->pixmap().isNull());
    auto *hint = view.findChild<QLabel *>("homeDropHint");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), "Drop an image or a folder here.");
    EXPECT_TRUE(view.openButton()->isVisible());
    EXPECT_EQ(view.openButton()->text(), QString::fromUtf8("Open…"));
    EXPECT_EQ(view.openButton()->objectName(), "emptyStateOpen");
    // Right after the start the focus rests on the view itself and not on Open…, so no button is
    // marked before a key is pressed.
    EXPECT_EQ(view.focusTarget(), homeFocus);
}

TEST_F(WorkspaceHomeViewTest, TheEmptyStateTakesTheCanvasBackgroundsScheme)
{
    m_preferences.setCanvasBackground(AppPreferences::CanvasBackground::dark);
    WorkspaceHomeView &view = makeView();
    auto *hint = view.findChild<QLabel *>("homeDropHint");
    ASSERT_NE(hint, nullptr);
    // Lightness runs from 0 to 255, so above 128 means light text, as a dark canvas needs. The
    // second half changes the setting under a view already on screen and expects the text to turn
    // dark.
    EXPECT_GT(hint->palette().color(QPalette::WindowText).lightness(), 128);
    m_preferences.setCanvasBackground(AppPreferences::CanvasBackground::light);
    settle();
    EXPECT_LT(hint->palette().color(QPalette::WindowText).lightness(), 128);
}

TEST_F(WorkspaceHomeViewTest, TheWelcomeShowsTheTitleAndKeepsRecentsUnlistedUntilItCompletes)
{
    // There must be an entry to hold back: without one the view would be in its empty state
    // anyway, welcome or not.
    noteRecent({"a.png"});
    m_preferences.beginWelcome();
    WorkspaceHomeView &view = makeView();
    EXPECT_EQ(view.state(), State::empty);
    ASSERT_NE(view.title(), nullptr);
    EXPECT_TRUE(view.title()->isVisible());

    m_preferences.completeWelcome();
    settle();
    EXPECT_EQ(view.state(), State::recentItems);
    // Once the welcome is complete the title is gone altogether and not merely hidden.
    EXPECT_EQ(view.title(), nullptr);
}

TEST_F(WorkspaceHomeViewTest, TheRecentItemsBlockIsCappedByItsEntries)
{
    noteRecent({"1.png", "2.png", "3.png"});
    WorkspaceHomeView &view = makeView();
    ASSERT_EQ(view.state(), State::recentItems);
    EXPECT_EQ(view.recentItemsBlock()->maximumHeight(), 284);
    // With room to spare the block takes its largest size.
    EXPECT_EQ(view.recentItemsBlock()->size(), QSize(600, 284));
    noteRecent({"4.png", "5.png", "6.png", "7.png"});
    // The limit follows the new entries at once, while the block's real height needs a layout pass
    // and is checked after settle().
    EXPECT_EQ(view.recentItemsBlock()->maximumHeight(), 484);
    settle();
    EXPECT_EQ(view.recentItemsBlock()->height(), 484);
    noteRecent({"8.png", "9.png"});
    settle();
    EXPECT_EQ(view.recentItemsBlock()->height(), 484);
}

// The list reads a, gone, c. Down from a goes straight to c, a further Down stays there, and two
// steps up pass a and end at Open. Another Up goes round to c, the last available item.
TEST_F(WorkspaceHomeViewTest, ArrowKeysSkipUnavailableItemsAndReturnOpensOnlyAnItem)
{
    noteRecent({"a.png", "gone.png", "c.png"});
    ASSERT_TRUE(QFile::remove(path("gone.png")));
    // Deleting the file alone changes nothing in the list; the refresh is what marks the entry
    // unavailable.
    m_recent.refresh();
    WorkspaceHomeView &view = makeView();
    view.setFocusTarget(openFocus);

    press(Qt::Key_Down);
    EXPECT_EQ(view.focusTarget(), HomeFocus::item(idOf("a.png")));
    press(Qt::Key_Down);
    EXPECT_EQ(view.focusTarget(), HomeFocus::item(idOf("c.png")));
    press(Qt::Key_Down);
    EXPECT_EQ(view.focusTarget(), HomeFocus::item(idOf("c.png")));
    press(Qt::Key_Up);
    press(Qt::Key_Up);
    EXPECT_EQ(view.focusTarget(), openFocus);
    press(Qt::Key_Up);
    EXPECT_EQ(view.focusTarget(), HomeFocus::item(idOf("c.png")));

    // Return on Open… or Clear Recents is left to the button.
    view.setFocusTarget(openFocus);
    // An event left unaccepted means that the home view has not claimed the key, even though it
    // saw it.
    EXPECT_FALSE(takesReturn(view.openButton()));
    view.setFocusTarget(clearFocus);
    EXPECT_FALSE(takesReturn(view.clearButton()));
    view.setFocusTarget(HomeFocus::item(idOf("a.png")));
    EXPECT_TRUE(takesReturn(view.list()));
    // Return on an item starts an open, which finishes later, so the session is awaited.
    EXPECT_TRUE(waitUntil([&] { return store().session().has_value(); }));
}

TEST_F(WorkspaceHomeViewTest, ReturnIsNotTakenWhileAnOpenRuns)
{
    noteRecent({"a.png", "b.png"});
    WorkspaceHomeView &view = makeView();
    view.setFocusTarget(HomeFocus::item(idOf("a.png")));
    // Holding the gate keeps the open of b.png running for as long as the test needs it. It must
    // be closed before the open starts.
    m_gate.hold();
    store().openRecentItem(QUrl::fromLocalFile(path("b.png")));
    ASSERT_TRUE(store().hasOpenTask());
    // The focus is on an available item, so the running open is the one reason to refuse the key.
    EXPECT_FALSE(takesReturn(view.list()));
    m_gate.release();
    EXPECT_TRUE(waitUntil([&] { return !store().hasOpenTask(); }));
}

TEST_F(WorkspaceHomeViewTest, OnlyUnavailableItemsSendTheFocusToOpen)
{
    noteRecent({"gone.png"});
    ASSERT_TRUE(QFile::remove(path("gone.png")));
    m_recent.refresh();
    WorkspaceHomeView &view = makeView();
    press(Qt::Key_Down);
    // The list has a row, but none that can take the focus, so both directions fall back to Open…
    EXPECT_EQ(view.focusTarget(), openFocus);
    press(Qt::Key_Up);
    EXPECT_EQ(view.focusTarget(), openFocus);
}

TEST_F(WorkspaceHomeViewTest, ClearRecentsEmptiesOnlyOurListAndFocusesOpen)
{
    // The list of recent files that desktop programs share. The test plants a known one there and
    // compares it byte for byte afterwards, since clearing must empty only the list kept by this
    // program.
    const QString xbel = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                         + QStringLiteral("/recently-used.xbel");
    QDir().mkpath(QFileInfo(xbel).path());
    const QByteArray desktopList = "<?xml version=\"1.0\"?><xbel version=\"1.0\"><bookmark href=\"file:///x.png\"/></xbel>";
    {
        // The block closes the file at its end, so the bytes are written out before the view is
        // made and the button pressed.
        QFile file(xbel);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(desktopList);
    }
    noteRecent({"a.png", "b.png"});
    WorkspaceHomeView &view = makeView();
    ASSERT_EQ(view.state(), State::recentItems);

    QTest::mouseClick(view.clearButton(), Qt::LeftButton);
    EXPECT_TRUE(m_recent.entries().isEmpty());
    EXPECT_EQ(view.state(), State::empty);
    // The button that had been clicked disappears with the list, so the focus needs a new place.
    EXPECT_EQ(view.focusTarget(), openFocus);
    EXPECT_TRUE(QFileInfo::exists(path("a.png")));
    QFile file(xbel);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), desktopList);
}

TEST_F(WorkspaceHomeViewTest, ReactivationMarksADeletedFileUnavailableAndKeepsTheFocus)
{
    noteRecent({"a.png", "b.png"});
    WorkspaceHomeView &view = makeView();
    view.setFocusTarget(HomeFocus::item(idOf("b.png")));
    ASSERT_TRUE(QFile::remove(path("a.png")));

    // Sends the activation event straight to the view, which avoids depending on real switches
    // between windows.
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(&view, &activate);
    settle();
    // The entry of the deleted file stays in the list. It only loses its availability, and with it
    // the enabled flag of its row.
    ASSERT_EQ(m_recent.entries().size(), 2);
    EXPECT_FALSE(m_recent.entries().first().isAvailable);
    EXPECT_FALSE(view.list()->model()->flags(view.list()->model()->index(0, 0)).testFlag(Qt::ItemIsEnabled));
    EXPECT_EQ(view.focusTarget(), HomeFocus::item(idOf("b.png")));

    // No hover fill on the unavailable row: painted hovered, it stays clear.
    QImage hovered(400, 60, QImage::Format_ARGB32_Premultiplied);
    hovered.fill(Qt::transparent);
    {
        QPainter painter(&hovered);
        QStyleOptionViewItem option;
        option.rect = hovered.rect();
        option.state = QStyle::State_MouseOver | QStyle::State_Enabled;
        view.rows().paint(&painter, option, view.list()->model()->index(0, 0));
    }
    // A point near the top edge at half the width, away from the row's picture and text. A hover
    // fill would colour it, so full transparency shows there is none.
    EXPECT_EQ(hovered.pixelColor(200, 2).alpha(), 0);
}

// Nothing is written for the first 150 ms; the title then takes 2,200 ms. The clock is stepped to
// just before the end of the pause, to its end, to half the writing and to the finish.
TEST_F(WorkspaceHomeViewTest, FirstStartPausesThenWritesTheTitleOverItsDuration)
{
    m_preferences.beginWelcome();
    WorkspaceHomeView &view = makeView();
    EXPECT_EQ(view.writingProgress(), 0);
    m_clock.advance(std::chrono::milliseconds(149));
    settle();
    EXPECT_EQ(view.writingProgress(), 0);
    m_clock.advance(std::chrono::milliseconds(1));
    // Lets the view notice the end of the pause before time moves on, so the writing is measured
    // from there.
    settle();
    m_clock.advance(std::chrono::milliseconds(1100));
    settle();
    // 1,100 of 2,200 ms is half. The tolerance of 0.02 leaves room for about 44 ms of difference
    // in when a step is counted.
    EXPECT_NEAR(view.writingProgress(), 0.5, 0.02);
    m_clock.advance(std::chrono::milliseconds(1100));
    settle();
    EXPECT_EQ(view.writingProgress(), 1);
    // The finished writing is recorded in the preferences and not in the view, which is why a
    // second view, built on the same store, starts with the title complete.
    EXPECT_FALSE(m_preferences.hasPendingWelcomeAnimation());

    // A second home view (another window, a later start) shows it written.
    WorkspaceHomeView second(store(), m_motion, m_clock, loader());
    second.show();
    settle();
    EXPECT_EQ(second.writingProgress(), 1);
}

TEST_F(WorkspaceHomeViewTest, ReduceMotionShowsTheTitleWrittenAtOnce)
{
    m_preferences.beginWelcome();
    // Turned on before the view exists, so the title is complete from the start, without the pause
    // or any step of the clock.
    m_motion.setOn(true);
    WorkspaceHomeView &view = makeView();
    EXPECT_EQ(view.writingProgress(), 1);
}

TEST_F(WorkspaceHomeViewTest, TheRowUnderAPressIsDrawnAtSixtyFivePercent)
{
    noteRecent({"a.png", "b.png"});
    WorkspaceHomeView &view = makeView();
    ASSERT_EQ(view.state(), State::recentItems);
    QListView *list = view.list();
    const QModelIndex first = list->model()->index(0, 0);
    // The most opaque pixel of the row as the delegate draws it.
    const auto strongestAlpha = [&] {
        QImage image(300, 60, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = image.rect();
        option.palette = list->palette();
        option.state = QStyle::State_Enabled | QStyle::State_HasFocus;
        view.rows().paint(&painter, option, first);
        // The painter has to finish before the pixels are read.
        painter.end();
        int strongest = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                strongest = std::max(strongest, qAlpha(image.pixel(x, y)));
        }
        return strongest;
    };
    const int normal = strongestAlpha();
    // A nearly opaque row to start from, so that a drop to 65 percent is far larger than the
    // tolerance of 2. From 255, for example, it falls to about 166.
    ASSERT_GT(normal, 200);

    // Pressed and not yet released, since the dimming lasts only as long as the button is down.
    // The other row must not count as pressed.
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, list->visualRect(first).center());
    EXPECT_TRUE(view.rows().isPressed(first));
    EXPECT_FALSE(view.rows().isPressed(list->model()->index(1, 0)));
    EXPECT_NEAR(strongestAlpha(), normal * 0.65, 2);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, list->visualRect(first).center());
    EXPECT_FALSE(view.rows().isPressed(first));
    EXPECT_EQ(strongestAlpha(), normal);
}

TEST_F(WorkspaceHomeViewTest, AFocusedRowOutOfSightScrollsIntoViewGliding)
{
    QStringList names;
    for (int index = 0; index < 10; ++index)
        names.append(QStringLiteral("photo%1.png").arg(index));
    noteRecent(names);
    WorkspaceHomeView &view = makeView();
    // Too low for ten rows, so the last one starts out of sight, which the check below confirms
    // before the focus moves.
    view.resize(800, 300);
    settle();
    QListView *list = view.list();
    const int last = list->model()->rowCount() - 1;
    const QModelIndex lastRow = list->model()->index(last, 0);
    const auto fullyShown = [&](const QModelIndex &index) {
        return list->viewport()->rect().contains(list->visualRect(index));
    };
    ASSERT_FALSE(fullyShown(lastRow));
    // The first name noted is the most recent, so the last name belongs to the bottom row.
    view.setFocusTarget(HomeFocus::item(idOf(names.last())));
    QVariantAnimation *scrolling = view.scrolling();
    ASSERT_EQ(scrolling->state(), QAbstractAnimation::Running);
    EXPECT_EQ(scrolling->duration(), 120);
    // Jumps to the end of the 120 ms, so the test need not wait for real time to pass.
    scrolling->setCurrentTime(120);
    EXPECT_TRUE(fullyShown(lastRow));
    const QRect shown = list->visualRect(lastRow);
    EXPECT_EQ(shown.bottom(), list->viewport()->rect().bottom()) << "by as little as needed";

    m_motion.setOn(true);
    view.setFocusTarget(HomeFocus::item(idOf(names.first())));
    // With motion reduced the list jumps: the first row is in full view as soon as the call
    // returns.
    EXPECT_NE(scrolling->state(), QAbstractAnimation::Running);
    EXPECT_TRUE(fullyShown(list->model()->index(0, 0)));
}

TEST_F(WorkspaceHomeViewTest, ChangesOfTheListFadeUnlessMotionIsReduced)
{
    noteRecent({"a.png"});
    WorkspaceHomeView &view = makeView();
    // Filling the view for the first time is not a change, so nothing fades.
    EXPECT_EQ(view.fadingOut(), nullptr);
    // Checked before the loop turns: a loaded machine may play the fade out
    // while it waits.
    noteRecent({"b.png", "a.png"});
    ASSERT_NE(view.fadingOut(), nullptr);
    auto *fade = view.fadingOut()->findChild<QVariantAnimation *>("homeCrossFadeAnimation");
    ASSERT_NE(fade, nullptr);
    // Stops the fade from running on in real time while it is examined.
    fade->pause();
    EXPECT_EQ(fade->duration(), 160);
    fade->resume();
    fade->setCurrentTime(160);
    // The faded picture is removed by a deferred delete, which waits for the event loop.
    // Delivering just those events removes it without letting anything else run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view.fadingOut(), nullptr) << "gone once faded";

    m_motion.setOn(true);
    noteRecent({"c.png", "b.png", "a.png"});
    settle();
    EXPECT_EQ(view.fadingOut(), nullptr);
}

TEST_F(WorkspaceHomeViewTest, TheTitleFollowsTheDesktopsContrast)
{
    m_preferences.beginWelcome();
    WorkspaceHomeView &view = makeView();
    ASSERT_NE(view.title(), nullptr);
    IncreaseContrast contrast;
    contrast.setOn(true);
    // Called once, with contrast already on: the title takes the current value at once and follows
    // the two later changes without another call.
    view.followContrast(contrast);
    EXPECT_TRUE(view.title()->highContrast());
    contrast.setOn(false);
    EXPECT_FALSE(view.title()->highContrast());
    contrast.setOn(true);
    EXPECT_TRUE(view.title()->highContrast());
}

TEST_F(WorkspaceHomeViewTest, ReduceMotionCompletesAWritingUnderWay)
{
    m_preferences.beginWelcome();
    WorkspaceHomeView &view = makeView();
    m_clock.advance(std::chrono::milliseconds(600));
    settle();
    // 600 ms lies beyond the pause of 150 ms and well short of the 2,350 ms that pause and writing
    // take together, so the title is partly written when motion is reduced.
    ASSERT_LT(view.writingProgress(), 1);
    m_motion.setOn(true);
    EXPECT_EQ(view.writingProgress(), 1);
}

TEST(RecentDocumentRowTest, NamesFoldersAndTheUnavailableTag)
{
    EXPECT_EQ(RecentDocumentRow::displayName(QUrl::fromLocalFile("/photos/a.jpg")), "a.jpg");
    // A URL ending in a slash is a folder and is named by its whole path, while a file goes by its
    // name alone.
    EXPECT_EQ(RecentDocumentRow::displayName(QUrl::fromLocalFile("/photos/album/")), "/photos/album/");
    EXPECT_EQ(RecentDocumentRow::folderText(QUrl::fromLocalFile(QDir::homePath() + "/Pictures/a.jpg")), "~/Pictures");
    // The home folder itself shortens to "~" without a slash. Folders outside it keep their full
    // path, as /srv does.
    EXPECT_EQ(RecentDocumentRow::folderText(QUrl::fromLocalFile(QDir::homePath() + "/a.jpg")), "~");
    EXPECT_EQ(RecentDocumentRow::folderText(QUrl::fromLocalFile("/srv/a.jpg")), "/srv");

    const QFontMetrics metrics(QApplication::font());
    RecentDocuments::Entry gone;
    gone.url = QUrl::fromLocalFile("/a/very/long/folder/path/that/cannot/fit/in/the/row/at/all/x.jpg");
    // At a width of 120 the folder cannot fit, so it is shortened with an ellipsis, the character
    // 0x2026. The new entry does not count as available, which adds the second text; once it is
    // available, the folder stands alone.
    const QStringList details = RecentDocumentRow::detailTexts(metrics, gone, 120);
    ASSERT_EQ(details.size(), 2);
    EXPECT_EQ(details.last(), "Unavailable");
    EXPECT_TRUE(details.first().contains(QChar(0x2026)));
    gone.isAvailable = true;
    EXPECT_EQ(RecentDocumentRow::detailTexts(metrics, gone, 120).size(), 1);
}

TEST(RecentDocumentRowTest, AsksThumbnailsAtTheDisplaysPixelSizeOncePerRequest)
{
    auto sizes = std::make_shared<QList<int>>();
    // The lookup of entries by index gives nothing, because this test hands its entry straight to
    // thumbnail().
    RecentDocumentRow row([](const QModelIndex &) { return nullptr; },
                          [sizes](RecentDocuments::Entry, int pixelSize,
                                  ImageRequestToken) -> QCoro::Task<std::optional<QImage>> {
                              sizes->append(pixelSize);
                              co_return QImage(pixelSize, pixelSize, QImage::Format_ARGB32);
                          });
    EXPECT_EQ(RecentDocumentRow::pixelSize(1), 40);
    // The picture is 40 units wide, multiplied by the display's scale: 40 at 1, 80 at 2 and 120 at
    // 3.
    EXPECT_EQ(RecentDocumentRow::pixelSize(3), 120);
    RecentDocuments::Entry entry;
    entry.id = "/photos/a.jpg";
    entry.isAvailable = true;
    entry.thumbnailVersion.url = QUrl::fromLocalFile(entry.id);

    // The first call finds nothing, starts the load and returns empty. Once the event loop has
    // turned, the same call returns the picture without loading again, so the count stays at 1.
    EXPECT_FALSE(row.thumbnail(entry, 2).has_value());
    QCoreApplication::processEvents();
    const std::optional<QImage> loaded = row.thumbnail(entry, 2);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->width(), 80);
    EXPECT_EQ(row.loadCount(), 1);
    EXPECT_EQ(*sizes, QList<int>({80}));

    // A changed file asks again.
    entry.thumbnailVersion.pixelSize = 1;
    // The id is unchanged, but the version differs, so the picture kept for the old version no
    // longer serves and a second load is counted at once.
    row.thumbnail(entry, 2);
    EXPECT_EQ(row.loadCount(), 2);
}

} // namespace
