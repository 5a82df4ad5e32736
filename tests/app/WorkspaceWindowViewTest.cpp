// A workspace window as the program assembles it: the registry, the window,
// its workspace view and a real store whose trash is the test's own.
#include "ShellFixture.h"
#include "TrashTestFiles.h"

#include "browser/views/ThumbnailCollectionView.h"
#include "app/WorkspaceScenes.h"
#include "app/WorkspaceWindow.h"
#include "chrome/views/StatusHUD.h"
#include "chrome/views/ToastView.h"
#include "chrome/views/WorkspaceDisplayStack.h"
#include "chrome/views/WorkspaceView.h"
#include "chrome/views/WorkspaceWindowBridge.h"
#include "model/edit/ImageEditSession.h"
#include "platform/Clock.h"
#include "platform/Trash.h"
#include "tools/views/CropControls.h"
#include "support/TestFiles.h"
#include "viewer/views/ImageCanvas.h"
#include "workspace/TrashService.h"
#include "workspace/views/ExportPanel.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace std::chrono_literals;
using TrashTestFiles::FileSteps;

// A test calls openWindow() first, since store(), m_window and m_view depend on it, and then
// openImages(). Much of the work finishes after the call that starts it, so the tests wait with
// waitUntil() for the state they need before they check it.
class WorkspaceWindowViewTest : public ShellTest
{
protected:
    ~WorkspaceWindowViewTest() override
    {
        // A run started through m_steps waits for permits. Granting plenty here lets a run that a
        // failed test left waiting go on before its store is destroyed.
        m_steps.permit(1000);
        // The scenes were built on *workspaces, so they go before it.
        m_scenes.reset();
        workspaces.reset();
        QCoreApplication::processEvents();
        QDir(Trash::homeFolder()).removeRecursively();
    }

    // The primary window, shown, over a store whose trash runs go through
    // `trash` (the test's home trash when none).
    void openWindow(std::shared_ptr<const TrashService> trash = {})
    {
        // With the question off, a move to the trash starts at once and no dialog waits for an
        // answer.
        preferences.setAskBeforeTrash(false);
        AppWorkspacesServices services;
        services.analytics = &analytics;
        // Reads the fixture's backend when called, not when the window is opened.
        services.compressionBackend = [this] { return backend; };
        // The store's delays run on this clock, so they pass when a test calls advance() and not
        // with real time.
        services.storeServices.clock = &m_clock;
        services.storeServices.trashService = std::move(trash);
        workspaces = std::make_unique<AppWorkspaces>(&preferences, sessionStore, &recent, services);
        m_scenes = std::make_unique<WorkspaceScenes>(*workspaces);
        // Has to come before the window is presented, as the cast of its content to WorkspaceView
        // below relies on it.
        m_scenes->useWorkspaceViews();
        m_scenes->install();
        workspaces->presentWindow(workspaces->primaryID());
        m_window = m_scenes->workspaceWindow(workspaces->primaryID());
        // An ASSERT returns without a value, so this helper has to return void. A failure ends the
        // helper and is recorded, but does not itself end the calling test.
        ASSERT_NE(m_window, nullptr);
        m_view = qobject_cast<WorkspaceView *>(m_window->content());
        ASSERT_NE(m_view, nullptr);
        m_window->activateWindow();
        // QApplication::focusWidget() is null while no window of the program is active, and
        // several tests send their keys to that widget.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window));
    }

    WorkspaceStore &store() { return workspaces->store(workspaces->primaryID()); }
    QString path(const QString &name) const { return folder.filePath(name); }

    // Opens PNGs of these names, each with its own content.
    void openImages(const QStringList &names)
    {
        QList<QUrl> urls;
        // Gives each file its own width and so its own content: for a.png and b.png, 30 and 31
        // pixels.
        int width = 30;
        for (const QString &name : names) {
            TestImages::write(path(name), TestImageSpec{.width = width++});
            urls.append(QUrl::fromLocalFile(path(name)));
        }
        store().open(urls, false, OpenSource::filePanel);
        // The session comes first and the current image's pixels later, so both are waited for.
        // When this helper ends without a failure, the current image can be edited.
        ASSERT_TRUE(waitForSession(store()));
        ASSERT_TRUE(waitUntil([&] { return store().isCurrentImageLoaded(); }));
    }

    QStringList shownNames()
    {
        QStringList names;
        // Without a session the list is empty, the same result as for a session with no assets.
        if (store().session()) {
            for (const ImageAsset &asset : store().session()->assets)
                names.append(asset.url.fileName());
        }
        return names;
    }

    // The window's error alert while it is on screen.
    QMessageBox *errorAlert() const
    {
        for (QMessageBox *box : m_window->findChildren<QMessageBox *>()) {
            // A box that was dismissed can still be a child of the window, so being found is not
            // enough: it must be visible and carry the error title.
            if (box->isVisible() && box->windowTitle() == "Unable to Complete Action")
                return box;
        }
        return nullptr;
    }

    // Move to Trash as the viewer's command sends it, to the run's end.
    bool moveToTrash()
    {
        m_view->canvas()->moveToTrash();
        // True means that the run has ended, not that a file was moved: a refused move ends the
        // run too. False means that the wait ran out.
        return waitUntil([&] { return !store().isMovingFiles(); });
    }

    ManualClock m_clock;
    // Holds back and counts the file steps of a trash run. It takes part when a test passes
    // m_steps.service() to openWindow().
    FileSteps m_steps;
    std::unique_ptr<WorkspaceScenes> m_scenes;
    // Guarded pointers, as the window is not owned here: they turn null when it is destroyed,
    // which the closing test uses to see that the window is gone.
    QPointer<WorkspaceWindow> m_window;
    QPointer<WorkspaceView> m_view;
};

TEST_F(WorkspaceWindowViewTest, AFailedMoveToTrashShowsTheErrorAlertUntilOK)
{
    openWindow();
    openImages({"a.png", "b.png"});
    // Another program writes the file after it was opened.
    TestImages::write(path("a.png"), TestImageSpec{.width = 70, .height = 70});
    ASSERT_TRUE(moveToTrash());

    ASSERT_TRUE(waitUntil([&] { return errorAlert() != nullptr; }));
    // The alert shows the store's own message, and OK below clears that message in the store as
    // well as closing the box.
    EXPECT_EQ(errorAlert()->text(), *store().errorMessage());
    EXPECT_TRUE(errorAlert()->text().startsWith("a.png: ")) << errorAlert()->text().toStdString();
    QTest::mouseClick(errorAlert()->button(QMessageBox::Ok), Qt::LeftButton);
    EXPECT_FALSE(store().errorMessage());
    EXPECT_TRUE(waitUntil([&] { return errorAlert() == nullptr; }));
    // The changed file was refused, so it must still be in its folder.
    EXPECT_TRUE(QFile::exists(path("a.png")));
}

TEST_F(WorkspaceWindowViewTest, ANameTooLongIsShownWholeInTheAlert)
{
    openWindow();
    openImages({"a.png"});
    // With ".png" the name has 304 characters, above the 255 bytes that common file systems allow
    // for one name.
    const QString typed(300, u'b');
    EXPECT_FALSE(store().renameCurrentImage(typed));
    ASSERT_TRUE(waitUntil([&] { return errorAlert() != nullptr; }));
    QString shown = errorAlert()->text();
    // Zero-width spaces give a long name places to wrap. They are taken out so that the comparison
    // covers the characters the user sees.
    shown.remove(QChar(0x200B));
    EXPECT_EQ(shown, QStringLiteral("“%1.png”: File name too long").arg(typed));
    // The object name that QMessageBox gives to the label holding its text.
    const auto *label = errorAlert()->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_LE(label->sizeHint().width(), errorAlert()->width()) << "wrapped, not cut at the edge";
}

TEST_F(WorkspaceWindowViewTest, UndoOntoAnOccupiedPlaceShowsWhyNothingCameBack)
{
    openWindow();
    openImages({"a.png", "b.png"});
    ASSERT_TRUE(moveToTrash());
    TestFiles::write(path("a.png"), "a new file in its place");

    // a.png is in the trash and its old path is taken, so the undo can't put it back without
    // overwriting the new file. The checks below want the new file untouched and the session still
    // without a.png.
    store().fileUndo().undo();
    ASSERT_TRUE(waitUntil([&] { return errorAlert() != nullptr; }));
    EXPECT_TRUE(errorAlert()->text().startsWith("a.png: ")) << errorAlert()->text().toStdString();
    EXPECT_EQ(TestFiles::read(path("a.png")), "a new file in its place");
    EXPECT_EQ(shownNames(), QStringList{"b.png"});
}

TEST_F(WorkspaceWindowViewTest, CtrlZInTheEmptyWindowBringsBackTheLastImage)
{
    openWindow();
    openImages({"only.png"});
    ASSERT_TRUE(moveToTrash());
    // Trashing the only image ends the session, which brings the home page back.
    ASSERT_FALSE(store().session());
    EXPECT_EQ(m_view->page(), WorkspaceView::Page::home);
    // Focus rests on the view that stands for the empty window.
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == m_view->bridge().focusHolder(); }));

    // The key goes to the widget that really has the focus, so this also proves that undo can be
    // reached with no image open.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
    // The session can be back before the run is over, so the wait asks for both.
    ASSERT_TRUE(waitUntil([&] { return store().session().has_value() && !store().isMovingFiles(); }));
    EXPECT_EQ(shownNames(), QStringList{"only.png"});
    EXPECT_EQ(m_view->page(), WorkspaceView::Page::viewer);
}

TEST_F(WorkspaceWindowViewTest, KeyboardFocusFollowsTheModeBetweenTheGridAndTheCanvas)
{
    openWindow();
    openImages({"a.png", "b.png"});
    store().setMode(WorkspaceStore::Mode::grid);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<ThumbnailCollectionView *>(QApplication::focusWidget()); }));
    store().setMode(WorkspaceStore::Mode::viewer);
    EXPECT_TRUE(waitUntil([&] {
        QWidget *focused = QApplication::focusWidget();
        // The focus may rest on a child of the canvas, which counts as the canvas here.
        return focused && (focused == m_view->canvas() || m_view->canvas()->isAncestorOf(focused));
    })) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
}

// End and Home in the grid go to the last and the first image and scroll
// them into view, as the keys reach the grid through the window.
TEST_F(WorkspaceWindowViewTest, EndAndHomeInTheGridGoToTheLastAndFirstImage)
{
    openWindow();
    QStringList names;
    // Padding to three digits, image000.png to image119.png, makes the order by name equal to the
    // order by number.
    for (int index = 0; index < 120; ++index)
        names.append(QStringLiteral("image%1.png").arg(index, 3, 10, QLatin1Char('0')));
    openImages(names);
    store().setMode(WorkspaceStore::Mode::grid);
    ThumbnailCollectionView *grid = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        grid = qobject_cast<ThumbnailCollectionView *>(QApplication::focusWidget());
        return grid != nullptr;
    }));
    // The order is read from the store and not assumed from the names. Its last entry stands for
    // row 119 of the grid.
    const QStringList order = store().selection().order;
    ASSERT_EQ(order.size(), 120);
    // The whole tile has to lie inside the viewport, so a tile cut by the edge counts as out of
    // view.
    const auto inView = [&](int row) { return grid->viewport()->rect().contains(grid->itemRect(row)); };
    ASSERT_FALSE(inView(119)) << "the grid must be taller than its window for this test";

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    // The selection has to change with the key press itself, while the scrolling may take time and
    // is waited for.
    EXPECT_EQ(store().selection().activeID, order.last());
    EXPECT_EQ(store().selection().selectedIDs, QSet<QString>{order.last()});
    EXPECT_TRUE(waitUntil([&] { return inView(119); }));
    // Row 0 must have left the viewport, which shows that the grid scrolled and did not merely
    // grow to fit all rows.
    EXPECT_FALSE(inView(0));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
    EXPECT_EQ(store().selection().activeID, order.first());
    EXPECT_TRUE(waitUntil([&] { return inView(0); }));
    EXPECT_FALSE(inView(119));
}

TEST_F(WorkspaceWindowViewTest, TheCropBarShowsUnderTheHeaderWhileACropIsOpenAndEscapeCancels)
{
    openWindow();
    openImages({"a.png"});
    ASSERT_TRUE(waitUntil([&] { return store().canBeginEditing(); }));
    auto *bar = m_window->findChild<CropControls *>();
    ASSERT_NE(bar, nullptr);
    // The bar exists before any crop and is merely hidden, so finding it says nothing about a crop
    // being open.
    EXPECT_FALSE(bar->isVisible());

    store().toggleCrop();
    ASSERT_TRUE(store().crop());
    EXPECT_TRUE(bar->isVisible());
    QWidget *strip = m_view->shownSlot(WorkspaceView::Slot::editBars);
    ASSERT_NE(strip, nullptr);
    // The bar is visible at once, but the strip reaches the bar's height later, and after Escape
    // it takes time to return to 0.
    EXPECT_TRUE(waitUntil([&] { return strip->height() == bar->height(); }));

    m_view->canvas()->setFocus();
    QTest::keyClick(m_view->canvas(), Qt::Key_Escape);
    EXPECT_FALSE(store().crop());
    EXPECT_TRUE(waitUntil([&] { return strip->height() == 0; }));
}

TEST_F(WorkspaceWindowViewTest, ClosingWithUnsavedEditsFollowsTheAnswer)
{
    openWindow();
    openImages({"a.png"});
    store().transformImage(GeometryCommand::rotateLeft);
    ASSERT_TRUE(store().hasUnsavedEdits());
    // The window's modified mark follows the store's state with a delay, so it is waited for
    // separately.
    ASSERT_TRUE(waitUntil([&] { return m_window->isWindowModified(); }));

    int asked = 0;
    store().confirmUnsaved = [&] {
        ++asked;
        return UnsavedDecision::cancel;
    };
    m_window->close();
    QCoreApplication::processEvents();
    // The pointer is tested before the call because a window that closed in spite of the answer
    // could already be destroyed.
    EXPECT_TRUE(m_window && m_window->isVisible());
    EXPECT_EQ(asked, 1);

    // Save: the window waits for the save, then closes without a second
    // question.
    store().confirmUnsaved = [&] {
        ++asked;
        return UnsavedDecision::save;
    };
    int saves = 0;
    // Stands in for the real save and writes no file. Marking the current recipe as saved leaves
    // no unsaved edits, and the true result tells the store that the save succeeded.
    store().saveHandler = [this, &saves](ImageAsset asset, bool, bool) -> QCoro::Task<bool> {
        ++saves;
        ImageEditSession *edited = store().editSession(asset.id);
        edited->markSaved(edited->recipe());
        co_return true;
    };
    m_window->close();
    EXPECT_TRUE(waitUntil([&] { return !m_window; }));
    EXPECT_EQ(saves, 1);
    // One question came from the cancelled close and one from the close that saved; the closing
    // after the save adds none.
    EXPECT_EQ(asked, 2);
}

// The largest difference of one channel between two pictures of one size.
int largestDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 256;
    // Both pictures are brought to one format without alpha, so a difference in storage format
    // alone does not count as a difference.
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    int largest = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row), q = y.pixel(column, row);
            // Keeps the worst single channel, not a sum: differences of 3, 10 and 0 in one pixel
            // raise the result to 10 at most.
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return largest;
}

TEST_F(WorkspaceWindowViewTest, EditsOfAFileChangedOutsideGoToTheFileTheSavePanelNames)
{
    openWindow();
    TestImages::write(path("photo.jpg"), TestImageSpec{.width = 64, .height = 48, .format = QStringLiteral("jpg")});
    store().open({QUrl::fromLocalFile(path("photo.jpg"))}, false, OpenSource::filePanel);
    ASSERT_TRUE(waitForSession(store()));
    ASSERT_TRUE(waitUntil([&] { return store().isCurrentImageLoaded(); }));
    // Taken before the edit, so the wait below can ask for this image's edit session.
    const QString id = store().currentAsset()->id;
    store().transformImage(GeometryCommand::rotateLeft);
    ASSERT_TRUE(waitUntil([&] {
        // The file is 64 by 48, so a preview of 48 by 64 shows that the rotated picture has
        // arrived and not the one from before the edit.
        return store().editSession(id)->sourceSnapshot() && !store().isLoading()
            && store().session()->preview.image.size() == QSize(48, 64);
    }));
    // The edited picture as shown before the file changes. Both the preview after the refused save
    // and the exported file are compared with it.
    const QImage seen = store().session()->preview.image;
    // Another program writes another picture over the file.
    TestImages::write(path("photo.jpg"), TestImageSpec{.width = 40, .height = 40, .format = QStringLiteral("jpg")});
    QFile changedFile(path("photo.jpg"));
    ASSERT_TRUE(changedFile.open(QIODevice::ReadOnly));
    // The other program's bytes, kept to prove at the end that neither save touched photo.jpg.
    const QByteArray changed = changedFile.readAll();

    store().save(false, false);
    ASSERT_TRUE(waitUntil([&] { return errorAlert() != nullptr && !store().isWriting(); }));
    EXPECT_EQ(errorAlert()->text(),
              "The file changed outside Ostrani. Export to a different name to keep both versions.");
    QTest::mouseClick(errorAlert()->button(QMessageBox::Ok), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !store().isLoading(); }));
    // No difference is allowed: the preview must still come from the edited picture and not from
    // the 40 by 40 one now on disk.
    EXPECT_EQ(largestDifference(store().session()->preview.image, seen), 0) << "the edited picture stays";

    // Save As through the window's own panel: a name of another format is
    // refused in the panel, which stays open; nothing says "Saving…" yet.
    bool refusedInThePanel = false;
    bool savingShownWithThePanel = true;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *panel = m_window->findChild<ExportPanel *>();
        if (!panel || !panel->isVisible())
            return;
        // Stopped before the panel is used, so a later tick can't repeat these steps if accept()
        // runs an event loop of its own.
        poll.stop();
        savingShownWithThePanel =
            m_view->displays()->display(WorkspaceDisplayStack::Display::saving) != nullptr;
        // The image is a JPEG, so a .png name doesn't match the selected format and accept() has
        // to leave the panel open with its message.
        panel->selectFile(QStringLiteral("kept.png"));
        panel->accept();
        refusedInThePanel = panel->isVisible() && panel->message()->isVisibleTo(panel)
            && panel->message()->text() == "The filename extension must match the selected format.";
        panel->selectFile(QStringLiteral("kept.jpg"));
        // Full quality keeps the loss of the JPEG encoding small enough for the limit of 12 below.
        panel->qualitySlider()->setValue(100);
        // Anything the panel would still ask ends the test's run of it.
        QTimer::singleShot(2000, panel, [panel] {
            // Questions are rejected before the panel that owns them. With the panel as the
            // timer's context, nothing runs if the panel is destroyed within the two seconds.
            for (QDialog *question : panel->findChildren<QDialog *>())
                question->reject();
            panel->reject();
        });
        panel->accept();
    });
    // Started before save(), so the timer can answer the panel even if save() doesn't return while
    // the panel is open.
    poll.start();
    store().save(false, true);
    ASSERT_TRUE(waitUntil([&] { return !store().isWriting() && QFile::exists(path("kept.jpg")); }));
    EXPECT_TRUE(refusedInThePanel);
    EXPECT_FALSE(savingShownWithThePanel);
    EXPECT_FALSE(store().errorMessage()) << store().errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(store().currentAsset()->url.fileName(), "kept.jpg");
    // JPEG encoding changes pixels slightly, so a small difference is allowed here, unlike the
    // exact match asked of the preview.
    EXPECT_LE(largestDifference(QImage(path("kept.jpg")), seen), 12) << "the picture the user saw";
    QFile photo(path("photo.jpg"));
    ASSERT_TRUE(photo.open(QIODevice::ReadOnly));
    EXPECT_EQ(photo.readAll(), changed) << "the other program's file is left alone";
}

// The texts a display shows, in order.
QStringList textsOf(const QWidget *display)
{
    QStringList texts;
    // Searches nested children too, and skips empty labels so that they don't appear as blank
    // texts.
    for (const QLabel *label : display->findChildren<QLabel *>()) {
        if (!label->text().isEmpty())
            texts.append(label->text());
    }
    return texts;
}

TEST_F(WorkspaceWindowViewTest, ALongTrashRunShowsItsProgressAfterItsDelayAndStopsAfterTheFileUnderWay)
{
    openWindow(m_steps.service());
    QStringList names;
    // Two digits, 00.png to 19.png, keep the first file known by name: the checks at the end
    // expect 00.png to be the one that moved.
    for (int index = 0; index < 20; ++index)
        names.append(QStringLiteral("%1.png").arg(index, 2, 10, QChar(u'0')));
    openImages(names);
    store().selectAll();
    m_view->canvas()->moveToTrash();
    // The first file's step has begun and waits for a permit, so the run can't end while the delay
    // is being tested.
    ASSERT_TRUE(waitUntil([&] { return m_steps.entered() == 1; }));
    using Display = WorkspaceDisplayStack::Display;
    WorkspaceDisplayStack &displays = *m_view->displays();

    // One millisecond short of the delay: 299 ms must show nothing, and 299 + 1 = 300 ms must show
    // the progress. Handling the events in between gives a display that came too early the chance
    // to appear.
    m_clock.advance(299ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(displays.display(Display::files), nullptr);
    m_clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return displays.display(Display::files) != nullptr; }));
    StatusHUD *progress = displays.display(Display::files);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_TRUE(textsOf(progress).contains("Moving 20 Items to Trash…")) << textsOf(progress).join('|').toStdString();
    auto *bar = progress->findChild<QProgressBar *>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->maximum(), 20);

    // Stop while the first file is under way: it is completed, no other
    // file moves.
    auto *stop = progress->findChild<QPushButton *>();
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->text(), "Stop");
    QTest::mouseClick(stop, Qt::LeftButton);
    // Enough permits for all 20 files, so a count that stays at 1 is due to Stop and not to a lack
    // of permits.
    m_steps.permit(20);
    ASSERT_TRUE(waitUntil([&] { return !store().isMovingFiles(); }));
    EXPECT_EQ(m_steps.entered(), 1);
    // 20 images less the one that was completed.
    EXPECT_EQ(shownNames().size(), 19);
    EXPECT_FALSE(QFile::exists(path("00.png")));
    EXPECT_TRUE(waitUntil([&] { return displays.display(Display::files) == nullptr; }));
}

TEST_F(WorkspaceWindowViewTest, ABusyCloseShowsItsToastUntilItIsClicked)
{
    openWindow();
    openImages({"a.png"});
    // Makes the store report a running compression, which refuses the close and raises the toast.
    store().isCompressionBusy = [] { return true; };
    m_window->close();
    QCoreApplication::processEvents();
    ASSERT_TRUE(m_window && m_window->isVisible());

    WorkspaceDisplayStack &displays = *m_view->displays();
    ASSERT_TRUE(waitUntil([&] { return displays.toastView() != nullptr; }));
    ToastView *toast = displays.toastView();
    EXPECT_TRUE(toast->isVisible());
    EXPECT_EQ(toast->messageLabel()->text(), "Stop compression or wait for it to finish before closing.");
    // Once it has slid into place, a click anywhere on it, through the
    // window as the pointer gives it.
    ASSERT_TRUE(waitUntil([&] { return displays.rect().contains(toast->geometry()); }));
    // The click is sent to the native window, so the point has to be in window coordinates. Qt
    // then finds the widget under it, and anything lying over the toast would take the click
    // instead.
    const QPoint centre = toast->mapTo(m_window, toast->bodyRect().center());
    QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, Qt::NoModifier, centre);
    // The click has to remove the toast from the store, not merely hide its view.
    EXPECT_FALSE(store().toast());
    // Takes the busy answer away again, so the fixture doesn't tear down a store that still
    // reports a compression.
    store().isCompressionBusy = {};
}

} // namespace
