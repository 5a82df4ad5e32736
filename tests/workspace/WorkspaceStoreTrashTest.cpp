/*
 * Runs a workspace store against real files and a real trash folder, and checks after each move,
 * undo or redo where the files are, which images are shown and selected, and what the store
 * reports. Tests that move files first build a store with makeTrashStore, directly or through
 * startHeldTrashOfThree, then open images, select some and start a run. The run is asynchronous,
 * so trash() and replay() wait for it to end, while tests that step into the middle of a run hold
 * it with m_steps or a file lock. Time for the progress display comes from m_clock, which tests
 * advance by hand.
 */
#include "TrashTestFiles.h"
#include "WorkspaceStoreFixture.h"

#include "model/edit/ImageEditSession.h"
#include "platform/FileCoordinator.h"
#include "platform/Trash.h"
#include "workspace/TrashConfirmation.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <filesystem>

namespace {

using namespace std::chrono_literals;
using TrashTestFiles::entryNames;
using TrashTestFiles::FileSteps;
using TrashTestFiles::read;
using TrashTestFiles::trashedNames;
using TrashTestFiles::write;

// The tests compare the whole message, the file's name and a colon followed by this text, so the
// store's wording and this one must change together.
const QString changedText =
    QStringLiteral("The file changed outside Ostrani. Export to a different name to keep both versions.");

class WorkspaceStoreTrashTest : public WorkspaceStoreTest
{
protected:
    ~WorkspaceStoreTrashTest() override
    {
        // A test that fails midway can leave a run waiting for a permit. A thousand is far more
        // than the 20 files of the longest run here, so nothing stays blocked during the teardown.
        m_steps.permit(1000);
        // The store has to go while this class's members still exist: its confirmTrash handler
        // uses m_asked and m_answer, and m_store belongs to the base class, which is destroyed
        // after them.
        m_store.reset();
        settle();
        // Tests compare complete lists of trashed names, so a file left behind here would show up
        // in the next test's lists.
        QDir(Trash::homeFolder()).removeRecursively();
    }

    // A store whose trash runs go through `service` (the user's trash when
    // none), answering the trash question with `m_answer`.
    void makeTrashStore(std::shared_ptr<const TrashService> service = {})
    {
        WorkspaceStoreServices services;
        // The store keeps plain pointers to fixture members, and a test moves its time forward
        // with m_clock.advance().
        services.clock = &m_clock;
        services.memoryPressure = &m_pressure;
        services.trashService = std::move(service);
        // This replaces any earlier store together with its open images, handlers and signal
        // connections, so call it before openImages() and before setting handlers on store().
        m_store = std::make_unique<WorkspaceStore>(&m_preferences, m_analytics, &m_recent, services);
        m_store->setFocusCoordinator(m_focus);
        // The count is noted before the answer is given, so a refused question is recorded too.
        // m_answer is read when the question comes up, which lets a test change it between runs on
        // the same store.
        m_store->confirmTrash = [this](int count) {
            m_asked.append(count);
            return TrashConfirmation::run(count, [this](const TrashConfirmation::Content &) { return m_answer; });
        };
    }

    // Opens images of these names, each with content of its own, and shows
    // the first.
    void openImages(const QStringList &names)
    {
        QList<QUrl> urls;
        // Widths count up from 40, so three names give images 40, 41 and 42 pixels wide. The test
        // with a single image relies on the first being 40 wide.
        int width = 40;
        for (const QString &name : names) {
            writeImage(name, TestImageSpec{.width = width++});
            urls.append(url(name));
        }
        // A failed ASSERT returns only from this helper; the test that called it carries on.
        ASSERT_TRUE(openAndShow(urls));
    }

    QString id(const QString &name) const { return ImageAsset::identifier(url(name)); }

    // Another program's new version of the image, moved over it in one
    // step: the window may still be decoding the old one from a memory map.
    void replaceImage(const QString &name)
    {
        // The size differs from whatever openImages() writes, whose widths start at 40, so the new
        // version cannot have the same content as the opened one.
        writeImage(name + ".new.png", TestImageSpec{.width = 20, .height = 20});
        // QFile::rename refuses to replace an existing file, whereas this call puts the new file
        // over the old name.
        std::filesystem::rename(QFile::encodeName(path(name + ".new.png")).toStdString(),
                                QFile::encodeName(path(name)).toStdString());
    }

    // The list is empty without a session, so a test that cares about the home screen has to look
    // at session() as well.
    QStringList shownNames() const
    {
        QStringList names;
        if (m_store->session()) {
            for (const ImageAsset &asset : m_store->session()->assets)
                names.append(asset.url.fileName());
        }
        return names;
    }

    void select(const QStringList &names)
    {
        // The changes are made on a copy and set once, so the store never sees a half-built
        // selection. The first name replaces what was selected, the others add to it, and the last
        // one ends up active, which several tests depend on. The list must hold at least one name.
        SelectionState selection = m_store->selection();
        selection.select(id(names.first()), false, false);
        for (const QString &name : names.mid(1))
            selection.select(id(name), true, false);
        m_store->setSelection(selection);
    }

    // Moves `names` to the trash (the selection as it is when none).
    bool trash(const QStringList &names)
    {
        if (!names.isEmpty())
            select(names);
        detachTask(m_store->moveSelectionToTrash());
        // True means only that no run is under way any more. It is also the result when a question
        // was refused or a file failed, so callers check the names and the error themselves.
        return waitUntil([this] { return !m_store->isMovingFiles(); });
    }

    // Undo or Redo as the window's commands send them.
    bool replay(bool undo)
    {
        UndoManager *manager = m_store->fileUndo().activeUndoManager(m_store->currentEditSession());
        // False means that the current image's own edit history takes the command. A test that
        // wants the file step then has to page to an image without edits first.
        if (manager != &m_store->fileUndo())
            return false;
        undo ? manager->undo() : manager->redo();
        // A replay that was refused or moved nothing also ends with true; only a timeout gives
        // false here.
        return waitUntil([this] { return !m_store->fileUndo().isReplaying() && !m_store->isMovingFiles(); });
    }

    // Starts moving a, b and c to the trash, each file held until permitted.
    void startHeldTrashOfThree()
    {
        // Without the question the run goes straight to its first file, where it stops until
        // m_steps.permit() is called.
        m_preferences.setAskBeforeTrash(false);
        makeTrashStore(m_steps.service());
        openImages({"a.png", "b.png", "c.png"});
        select({"a.png", "b.png", "c.png"});
        // This returns while the run is still going. Callers wait until entered() is 1 before they
        // act, so that they are sure to interrupt the first file and not the time before it.
        detachTask(m_store->moveSelectionToTrash());
    }

    // The image must already have an edit session, since the pointer is used unchecked. Tests call
    // page() for an image before they edit it the first time.
    ImageEditSession &edit(const QString &name) { return *m_store->editSession(id(name)); }

    // The first button is the one that moves the images, so by default every question is answered
    // with yes.
    TrashConfirmation::Response m_answer = TrashConfirmation::Response::firstButton;
    // One entry for each time the trash question came up, holding the number of images it asked
    // about. An empty list shows that it was not asked.
    QList<int> m_asked;
    // Takes effect only in a store made with m_steps.service(). It lets files through one permit
    // at a time, and entered() tells how many have been started.
    FileSteps m_steps;
};

// A full round trip: the same facts are checked after the move, after undo and after redo, so a
// step that restores the files but not the window, or the reverse, is noticed.
TEST_F(WorkspaceStoreTrashTest, TwoOfFiveGoToTheTrashAndUndoAndRedoMoveThemBackAndForth)
{
    makeTrashStore();
    const QStringList names{"a.png", "b.png", "c.png", "d.png", "e.png"};
    openImages(names);
    QHash<QString, QByteArray> contents;
    for (const QString &name : names)
        contents[name] = read(path(name));

    // Selecting here puts b and d, with d active, into the copy that undo must bring back. The
    // later call of trash() makes the same selection again.
    select({"b.png", "d.png"});
    const SelectionState before = store().selection();
    const LibrarySession session = *store().session();
    ASSERT_TRUE(trash({"b.png", "d.png"}));

    EXPECT_EQ(m_asked, QList<int>{2});
    EXPECT_EQ(trashedNames(), QStringList({"b.png", "d.png"}));
    // Each trashed file has an entry of its own beside it. Both lists are compared here and after
    // undo, because a file put back must not leave its entry in the trash.
    EXPECT_EQ(entryNames(), QStringList({"b.png.trashinfo", "d.png.trashinfo"}));
    EXPECT_EQ(shownNames(), QStringList({"a.png", "c.png", "e.png"}));
    // The image that took the active one's (d's) place is the only one
    // selected.
    EXPECT_EQ(store().selection().activeID, id("e.png"));
    EXPECT_EQ(store().selection().selectedIDs, QSet<QString>({id("e.png")}));
    // The session stays the same one when images leave it or return; only its list of assets
    // changes.
    EXPECT_EQ(store().session()->id, session.id);
    EXPECT_FALSE(store().errorMessage());
    EXPECT_EQ(store().fileUndo().undoActionName(), "Move to Trash");
    const QList<RecordingTransport::Captured> uses = eventsOf("trash");
    ASSERT_EQ(uses.size(), 2);
    EXPECT_EQ(uses[0].event, "feature_started");
    EXPECT_EQ(uses[0].properties.value("count"), 2);
    // One run gives two events, a start with the number asked for and an end with the results. The
    // end is named feature_failed instead as soon as one file fails, as the next test shows.
    EXPECT_EQ(uses[1].event, "feature_completed");
    EXPECT_EQ(uses[1].properties.value("completed_count"), 2);
    EXPECT_EQ(uses[1].properties.value("failed_count"), 0);
    // The transaction holds no decoded pixels.
    EXPECT_EQ(store().fileUndo().undoFiles().last().library.preview.image.size(), QSize(1, 1));

    ASSERT_TRUE(replay(true));
    EXPECT_TRUE(trashedNames().isEmpty());
    EXPECT_TRUE(entryNames().isEmpty());
    for (const QString &name : names)
        EXPECT_EQ(read(path(name)), contents[name]) << name.toStdString();
    EXPECT_EQ(shownNames(), names);
    EXPECT_EQ(store().selection(), before);
    EXPECT_EQ(store().session()->id, session.id);
    EXPECT_FALSE(store().fileUndo().canUndo());
    EXPECT_TRUE(store().fileUndo().canRedo());
    EXPECT_EQ(eventsOf("undo").size(), 1);

    ASSERT_TRUE(replay(false));
    EXPECT_EQ(trashedNames(), QStringList({"b.png", "d.png"}));
    EXPECT_EQ(shownNames(), QStringList({"a.png", "c.png", "e.png"}));
    EXPECT_TRUE(store().fileUndo().canUndo());
    EXPECT_FALSE(store().fileUndo().canRedo());
    EXPECT_EQ(eventsOf("redo").size(), 1);
    // Redo records no new usage of the trash.
    EXPECT_EQ(eventsOf("trash").size(), 2);
}

// The version check works file by file. Of a, b and c only b differs from what was opened, so two
// files go, one stays with a message, and the undo step holds two records, not three.
TEST_F(WorkspaceStoreTrashTest, AFileChangedSinceItWasOpenedStaysAndTheOthersGo)
{
    m_preferences.setAskBeforeTrash(false);
    makeTrashStore();
    openImages({"a.png", "b.png", "c.png"});
    const QString changed = id("b.png");
    select({"a.png", "b.png", "c.png"});
    replaceImage("b.png");
    const QByteArray changedContent = read(path("b.png"));

    // The empty list keeps the selection made before b was replaced, so the store still has to
    // find out about the change on its own.
    ASSERT_TRUE(trash({}));

    EXPECT_TRUE(m_asked.isEmpty());
    EXPECT_EQ(trashedNames(), QStringList({"a.png", "c.png"}));
    EXPECT_EQ(read(path("b.png")), changedContent);
    EXPECT_EQ(store().errorMessage(), "b.png: " + changedText);
    EXPECT_EQ(shownNames(), QStringList({"b.png"}));
    // The image that stayed is still selected.
    EXPECT_EQ(store().selection().selectedIDs, QSet<QString>({changed}));
    ASSERT_EQ(store().fileUndo().undoFiles().size(), 1);
    EXPECT_EQ(store().fileUndo().undoFiles().last().records.size(), 2);
    const QList<RecordingTransport::Captured> uses = eventsOf("trash");
    ASSERT_EQ(uses.size(), 2);
    EXPECT_EQ(uses[1].event, "feature_failed");
    EXPECT_EQ(uses[1].properties.value("completed_count"), 2);
    EXPECT_EQ(uses[1].properties.value("failed_count"), 1);
}

// Undo must not overwrite a file that now has the old name. The trashed file, its entry and the
// undo step all stay as they were, so the user can free the name and try again.
TEST_F(WorkspaceStoreTrashTest, UndoOntoATakenPlaceMovesNothingAndStaysAvailable)
{
    makeTrashStore();
    openImages({"a.png", "b.png"});
    ASSERT_TRUE(trash({"a.png"}));
    write(path("a.png"), "a new file in its place");

    ASSERT_TRUE(replay(true));
    EXPECT_EQ(read(path("a.png")), "a new file in its place");
    EXPECT_EQ(trashedNames(), QStringList({"a.png"}));
    EXPECT_EQ(entryNames(), QStringList({"a.png.trashinfo"}));
    ASSERT_TRUE(store().errorMessage());
    EXPECT_TRUE(store().errorMessage()->startsWith("a.png: ")) << store().errorMessage()->toStdString();
    EXPECT_EQ(shownNames(), QStringList({"b.png"}));
    EXPECT_TRUE(store().fileUndo().canUndo());
    EXPECT_FALSE(store().fileUndo().canRedo());

    // Once the place is free, the same step puts the file back.
    ASSERT_TRUE(QFile::remove(path("a.png")));
    ASSERT_TRUE(replay(true));
    EXPECT_EQ(shownNames(), QStringList({"a.png", "b.png"}));
    EXPECT_TRUE(trashedNames().isEmpty());
}

// Redo checks the file's version just as a first move does. Since b was replaced after undo had
// put it back, it stays in the folder, and the step neither disappears nor changes to the undo
// stack.
TEST_F(WorkspaceStoreTrashTest, RedoOfAFileChangedSinceItCameBackFailsAndStaysOnTheRedoStack)
{
    makeTrashStore();
    openImages({"a.png", "b.png"});
    ASSERT_TRUE(trash({"b.png"}));
    ASSERT_TRUE(replay(true));
    replaceImage("b.png");

    ASSERT_TRUE(replay(false));
    EXPECT_EQ(store().errorMessage(), "b.png: " + changedText);
    EXPECT_TRUE(trashedNames().isEmpty());
    EXPECT_EQ(shownNames(), QStringList({"a.png", "b.png"}));
    EXPECT_TRUE(store().fileUndo().canRedo());
    EXPECT_FALSE(store().fileUndo().canUndo());
}

// A store that is writing refuses the replay before touching a file and keeps the step, so the
// very same undo works once the writing is over.
TEST_F(WorkspaceStoreTrashTest, UndoWhileTheWindowIsBusyLeavesTheStep)
{
    makeTrashStore();
    openImages({"a.png", "b.png"});
    ASSERT_TRUE(trash({"b.png"}));
    store().setWriting(true);
    ASSERT_TRUE(replay(true));
    EXPECT_EQ(trashedNames(), QStringList{"b.png"});
    EXPECT_EQ(shownNames(), QStringList{"a.png"});
    EXPECT_TRUE(store().fileUndo().canUndo());

    store().setWriting(false);
    ASSERT_TRUE(replay(true));
    EXPECT_EQ(shownNames(), QStringList({"a.png", "b.png"}));
}

TEST_F(WorkspaceStoreTrashTest, ProgressAppearsAfterItsDelayAndCountsEveryFile)
{
    m_preferences.setAskBeforeTrash(false);
    makeTrashStore(m_steps.service());
    QStringList names;
    // Two digits with a leading zero give 00.png to 20.png, which keeps the order by name equal to
    // the order by number.
    for (int index = 0; index < 21; ++index)
        names.append(QStringLiteral("%1.png").arg(index, 2, 10, QChar(u'0')));
    openImages(names);
    QList<std::optional<WorkspaceStore::FileProgress>> shown;
    // Each signal stores the value at that moment, so the list shows repeated, skipped and late
    // updates as well.
    QObject::connect(&store(), &WorkspaceStore::fileProgressChanged,
                     [&] { shown.append(store().fileProgress()); });

    // All but 00.png are selected: 20 of the 21 images go and one is left to be shown and
    // selected.
    select(names.mid(1));
    detachTask(store().moveSelectionToTrash());
    ASSERT_NE(store().fileOperationQueue(), nullptr);
    // Each file takes 200 ms.
    for (int file = 1; file <= 20; ++file) {
        // The time passes before the file gets its permit, so it counts as time spent on that
        // file. Nothing shows after the first 200 ms; by 400 ms the progress appears with the one
        // file already done.
        m_clock.advance(200ms);
        settle();
        if (file == 1) {
            EXPECT_TRUE(shown.isEmpty());
        }
        m_steps.permit();
        // Waits for the store to count the file, not just for the file to
        // reach the trash: once the progress shows, each count adds to it;
        // before, the count is on its way once the run enters the next file.
        ASSERT_TRUE(waitUntil([&] { return file == 1 ? m_steps.entered() == 2 : shown.size() >= file; }));
        settle();
    }
    ASSERT_TRUE(waitUntil([&] { return !store().isMovingFiles(); }));

    QList<std::optional<WorkspaceStore::FileProgress>> expected;
    // The first value is therefore 1 of 20, then each file adds one up to 20 of 20, and the empty
    // value at the end takes the display away. The false marks a move to the trash; a restore has
    // true there.
    for (int completed = 1; completed <= 20; ++completed)
        expected.append(WorkspaceStore::FileProgress{completed, 20, false});
    expected.append(std::nullopt);
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(store().fileOperationQueue(), nullptr);
    EXPECT_EQ(shownNames(), QStringList{"00.png"});
    EXPECT_EQ(store().selection().selectedIDs, QSet<QString>({id("00.png")}));
}

TEST_F(WorkspaceStoreTrashTest, CancelDuringTheFirstOfThreeFilesMovesOnlyThatOne)
{
    startHeldTrashOfThree();
    ASSERT_TRUE(waitUntil([&] { return m_steps.entered() == 1; }));

    store().fileOperationQueue()->cancel();
    // There are permits for all three files, so entered() staying at 1 proves that the cancel
    // stopped the run and not a lack of permits.
    m_steps.permit(3);
    ASSERT_TRUE(waitUntil([&] { return !store().isMovingFiles(); }));

    EXPECT_EQ(m_steps.entered(), 1);
    EXPECT_EQ(trashedNames(), QStringList{"a.png"});
    EXPECT_EQ(shownNames(), QStringList({"b.png", "c.png"}));
    // Cancelling is no error. The file that was under way is finished and becomes an undo step
    // with one record, while b and c are not started.
    EXPECT_FALSE(store().errorMessage());
    ASSERT_EQ(store().fileUndo().undoFiles().size(), 1);
    EXPECT_EQ(store().fileUndo().undoFiles().last().records.size(), 1);
    EXPECT_EQ(store().fileOperationQueue(), nullptr);
    EXPECT_FALSE(store().fileProgress());
}

TEST_F(WorkspaceStoreTrashTest, ClosingTheWindowDuringARunStopsItAfterTheFileUnderWay)
{
    startHeldTrashOfThree();
    ASSERT_TRUE(waitUntil([&] { return m_steps.entered() == 1; }));

    // The store is destroyed while a.png is still held, so the file has to finish with no store
    // left to report to.
    m_store.reset();
    m_steps.permit(3);
    // With the store gone there is no isMovingFiles() to ask, so the trash folder itself tells
    // when the file has arrived.
    ASSERT_TRUE(waitUntil([] { return trashedNames().size() == 1; }));
    settle();
    // Checked only after settle(), which gives a wrongly started second file the chance to show up
    // in the count.
    EXPECT_EQ(m_steps.entered(), 1);
    EXPECT_EQ(trashedNames(), QStringList{"a.png"});
    EXPECT_TRUE(QFileInfo::exists(path("b.png")) && QFileInfo::exists(path("c.png")));
}

TEST_F(WorkspaceStoreTrashTest, ARestoreCancelledDuringItsFirstFileLeavesTheOthersForTheNextUndo)
{
    m_preferences.setAskBeforeTrash(false);
    makeTrashStore();
    openImages({"a.png", "b.png", "c.png", "d.png"});
    ASSERT_TRUE(trash({"a.png", "b.png", "c.png"}));

    // The first file waits for its lock, which the test holds.
    std::optional<FileCoordinator::Access> held(FileCoordinator::access(path("a.png")));
    // Called directly, because replay() would wait for an end that the held lock prevents.
    store().fileUndo().undo();
    // The progress's delay starts with the run, which may be later than undo().
    ASSERT_TRUE(waitUntil([&] { return store().fileOperationQueue() != nullptr; }));
    QThread::msleep(200);
    m_clock.advance(300ms);
    ASSERT_TRUE(waitUntil([&] { return store().fileProgress().has_value(); }));
    // No file is done yet, three are to come, and true marks a restore.
    EXPECT_EQ(store().fileProgress(), (WorkspaceStore::FileProgress{0, 3, true}));
    store().fileOperationQueue()->cancel();
    // Let go only after the cancel: a.png, already under way, still comes back, and the run ends
    // before b and c.
    held.reset();
    ASSERT_TRUE(waitUntil([&] { return !store().fileUndo().isReplaying(); }));

    EXPECT_EQ(shownNames(), QStringList({"a.png", "d.png"}));
    EXPECT_EQ(trashedNames(), QStringList({"b.png", "c.png"}));
    EXPECT_FALSE(store().errorMessage());
    EXPECT_FALSE(store().fileProgress());
    // The step is split in two. The undo stack keeps b and c, which are still in the trash, and
    // the redo stack gets a, which came back; the next undo therefore restores just the missing
    // two.
    ASSERT_EQ(store().fileUndo().undoFiles().size(), 1);
    EXPECT_EQ(store().fileUndo().undoFiles().last().records.size(), 2);
    ASSERT_EQ(store().fileUndo().redoFiles().size(), 1);
    EXPECT_EQ(store().fileUndo().redoFiles().last().records.first().asset.url, url("a.png"));

    ASSERT_TRUE(replay(true));
    EXPECT_EQ(shownNames(), QStringList({"a.png", "b.png", "c.png", "d.png"}));
}

TEST_F(WorkspaceStoreTrashTest, AQuickRunNeverShowsProgress)
{
    m_preferences.setAskBeforeTrash(false);
    makeTrashStore();
    openImages({"a.png", "b.png"});
    int changes = 0;
    QObject::connect(&store(), &WorkspaceStore::fileProgressChanged, [&] { ++changes; });

    ASSERT_TRUE(trash({"b.png"}));
    // A second is well past the progress delay, so a timer that outlived the run would send its
    // signal now.
    m_clock.advance(1s);
    settle();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(trashedNames(), QStringList{"b.png"});
}

// Undo follows the latest change. The rotation comes after the trash and takes the command over,
// although the file step is still there to be undone.
TEST_F(WorkspaceStoreTrashTest, AnEditAfterTheTrashTakesUndoUntilItHasNothingLeft)
{
    makeTrashStore();
    openImages({"a.png", "b.png", "c.png"});
    ASSERT_TRUE(trash({"b.png"}));
    page("a.png");
    edit("a.png").applyGeometry(GeometryCommand::rotateLeft);
    EXPECT_FALSE(store().fileUndo().prefersFiles());

    UndoManager *manager = store().fileUndo().activeUndoManager(store().currentEditSession());
    ASSERT_EQ(manager, &edit("a.png").undoManager());
    manager->undo();
    EXPECT_TRUE(edit("a.png").recipe().steps.isEmpty());
    EXPECT_EQ(shownNames(), QStringList({"a.png", "c.png"}));
    // The edit can still be redone, so Undo stays with the image.
    EXPECT_EQ(store().fileUndo().activeUndoManager(store().currentEditSession()), &edit("a.png").undoManager());

    // From an image without edit steps, Undo reaches the file step.
    page("c.png");
    // c.png has no edits to undo or redo, so replay() finds the file steps in charge and brings b
    // back.
    ASSERT_TRUE(replay(true));
    EXPECT_EQ(shownNames(), QStringList({"a.png", "b.png", "c.png"}));
}

// A new edit cuts off the redo of file steps, as a new change does within a single history. The
// undo before it is needed to have something to redo at all.
TEST_F(WorkspaceStoreTrashTest, AnEditForgetsTheFileStepsToRedo)
{
    makeTrashStore();
    openImages({"a.png", "b.png"});
    ASSERT_TRUE(trash({"b.png"}));
    ASSERT_TRUE(replay(true));
    ASSERT_TRUE(store().fileUndo().canRedo());
    page("a.png");
    edit("a.png").applyGeometry(GeometryCommand::flipHorizontal);
    EXPECT_FALSE(store().fileUndo().canRedo());
    EXPECT_FALSE(store().fileUndo().prefersFiles());
}

TEST_F(WorkspaceStoreTrashTest, TrashingTheOnlyImageShowsHomeAndUndoBringsTheSessionBack)
{
    makeTrashStore();
    openImages({"only.png"});
    const QUuid sessionID = store().session()->id;
    ASSERT_EQ(store().session()->leases.size(), 1);
    // A weak pointer, so that the test itself cannot be what keeps the lease alive after the
    // session is gone.
    const std::weak_ptr<const FileAccessLease> lease = store().session()->leases.first();

    ASSERT_TRUE(trash({"only.png"}));
    EXPECT_FALSE(store().session());
    EXPECT_TRUE(store().isShowingHome());
    // The undo step keeps the lease.
    EXPECT_FALSE(lease.expired());

    ASSERT_TRUE(replay(true));
    ASSERT_TRUE(store().session());
    EXPECT_EQ(store().session()->id, sessionID);
    EXPECT_EQ(shownNames(), QStringList{"only.png"});
    ASSERT_EQ(store().session()->leases.size(), 1);
    // The pointers are compared because undo must return the very lease the step kept, not a new
    // one for the same file.
    EXPECT_EQ(store().session()->leases.first().get(), lease.lock().get());
    // The undo step has no decoded pixels, so seeing the picture again means that the restored
    // file was decoded. The width of 40 comes from openImages().
    EXPECT_TRUE(waitForPicture("only.png", QSize(40, 48)));
}

TEST_F(WorkspaceStoreTrashTest, DiscardedEditsComeBackUnsavedWithTheFile)
{
    makeTrashStore();
    openImages({"a.png", "b.png"});
    page("b.png");
    edit("b.png").applyGeometry(GeometryCommand::rotateRight);
    const QByteArray onDisk = read(path("b.png"));
    int saves = 0;
    // The handler only counts its calls. The count must stay 0, since discarding edits may not
    // write the file.
    store().saveHandler = [&saves](ImageAsset, bool, bool) -> QCoro::Task<bool> {
        ++saves;
        co_return true;
    };
    store().confirmUnsaved = [] { return UnsavedDecision::discard; };

    ASSERT_TRUE(trash({"b.png"}));
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(trashedNames(), QStringList{"b.png"});
    EXPECT_FALSE(store().hasUnsavedEdits());

    ASSERT_TRUE(replay(true));
    EXPECT_EQ(read(path("b.png")), onDisk);
    EXPECT_EQ(shownNames(), QStringList({"a.png", "b.png"}));
    EXPECT_TRUE(edit("b.png").hasUnsavedEdits());
    EXPECT_EQ(edit("b.png").recipe().steps.size(), 1);
    EXPECT_TRUE(store().hasUnsavedEdits());
    // The edit session must know the version now on disk, or the restored file would look as if it
    // had changed since it was opened.
    EXPECT_EQ(edit("b.png").fileVersion(), FileVersion::readIfAvailable(url("b.png")));
}

TEST_F(WorkspaceStoreTrashTest, QuestionsThatAreNotAnsweredYesMoveNothing)
{
    // Escape and closing the alert answer other than its first button; so
    // does a cancelled unsaved-edits question, or a failed save.
    struct Case
    {
        const char *name;
        TrashConfirmation::Response answer;
        // Empty where the trash question is already refused, so that the unsaved question should
        // not matter; the handler below then falls back to cancel.
        std::optional<UnsavedDecision> unsaved;
        bool saves = true;
    };
    const Case cases[] = {
        {"Escape", TrashConfirmation::Response::secondButton, std::nullopt},
        {"closed", TrashConfirmation::Response::other, std::nullopt},
        {"unsaved cancelled", TrashConfirmation::Response::firstButton, UnsavedDecision::cancel},
        {"save failed", TrashConfirmation::Response::firstButton, UnsavedDecision::save, false},
    };
    makeTrashStore();
    openImages({"a.png", "b.png"});
    page("b.png");
    edit("b.png").applyGeometry(GeometryCommand::rotateRight);
    // The cases share one store and its unsaved edit, which works because each of them has to
    // leave everything as it was.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_answer = c.answer;
        store().confirmUnsaved = [c] { return c.unsaved.value_or(UnsavedDecision::cancel); };
        // The lambda is a coroutine, and its captures live in the stored handler. Replacing it
        // here is fine because trash() waited for the previous case to end.
        store().saveHandler = [c](ImageAsset, bool, bool) -> QCoro::Task<bool> { co_return c.saves; };
        m_focus->presentations.clear();
        ASSERT_TRUE(trash({"a.png", "b.png"}));
        EXPECT_TRUE(trashedNames().isEmpty());
        EXPECT_EQ(shownNames(), QStringList({"a.png", "b.png"}));
        EXPECT_FALSE(store().fileUndo().canUndo());
        // Usage is recorded only once the questions are settled, so a refused move leaves not even
        // a start event.
        EXPECT_TRUE(eventsOf("trash").isEmpty());
        // The trash question is shown and put away first. Only these two entries are compared,
        // since the unsaved question may add its own after them.
        EXPECT_EQ(m_focus->presentations.mid(0, 2),
                  (QList<QPair<QString, bool>>{{"trash", true}, {"trash", false}}));
    }
    // The trash question comes up in all four cases, each time for both images, even where the
    // unsaved edits stop the move later.
    EXPECT_EQ(m_asked, QList<int>({2, 2, 2, 2}));
}

TEST_F(WorkspaceStoreTrashTest, TheQuestionNamesOneImageOrTheirNumber)
{
    const TrashConfirmation::Content one = TrashConfirmation::content(1);
    EXPECT_EQ(one.message, "Move this image to the Trash?");
    EXPECT_EQ(one.informativeText, "You can undo this action to put the files back.");
    EXPECT_EQ(one.moveButton, "Move to Trash");
    EXPECT_EQ(one.cancelButton, "Cancel");
    EXPECT_EQ(TrashConfirmation::content(3).message, "Move 3 images to the Trash?");
    // With nothing to present the question, the answer counts as no.
    EXPECT_FALSE(TrashConfirmation::run(1, {}));
}

TEST_F(WorkspaceStoreTrashTest, UndoKeepsImagesAddedAfterTheTrash)
{
    makeTrashStore();
    openImages({"a.png", "b.png", "c.png"});
    ASSERT_TRUE(trash({"b.png"}));
    // An image joins the window afterwards, as converted images do.
    writeImage("added.png", TestImageSpec{.width = 30});
    LibrarySession grown = *store().session();
    // The temporary session serves only to make an asset from the URL.
    grown.assets.append(LibrarySession({url("added.png")}, 64).assets);
    store().setSession(grown);
    SelectionState selection = store().selection();
    // The selection has its own order of ids beside the session's assets, so the new image has to
    // be added to both.
    selection.updateOrder(selection.order + QStringList{id("added.png")});
    store().setSelection(selection);

    ASSERT_TRUE(replay(true));
    // b returns to its place between a and c, and the later image stays at the end. Putting back
    // the old list as a whole would have lost it.
    EXPECT_EQ(shownNames(), QStringList({"a.png", "b.png", "c.png", "added.png"}));
    EXPECT_EQ(store().selection().order,
              QStringList({id("a.png"), id("b.png"), id("c.png"), id("added.png")}));
}

} // namespace

TEST_F(WorkspaceStoreTrashTest, MoveToTrashAfterPagingTrashesTheImageOnScreen)
{
    makeTrashStore();
    openImages({"a.png", "b.png", "c.png"});
    // Paging one step on from a.png makes b.png current, and the empty list below leaves the
    // choice of image to the store.
    store().moveSelection(1, false, QStringLiteral("keyboard"));
    ASSERT_TRUE(trash({}));
    EXPECT_EQ(shownNames(), (QStringList{"a.png", "c.png"})) << "the image paged to went, not the first one";
}

TEST_F(WorkspaceStoreTrashTest, InCompareOnlyTheActivePanesImageGoesToTheTrash)
{
    makeTrashStore();
    openImages({"a.png", "b.png", "c.png"});
    // The order matters: c.png is named last and so becomes the active one of the pair.
    select({"a.png", "c.png"});
    store().setMode(WorkspaceStore::Mode::compare);
    ASSERT_EQ(store().mode(), WorkspaceStore::Mode::compare);
    ASSERT_EQ(store().selection().activeID, id("c.png"));

    ASSERT_TRUE(trash({}));
    // Two images are selected, but the question counts one, because in compare mode only the
    // active image is meant.
    EXPECT_EQ(m_asked, QList<int>{1});
    EXPECT_EQ(trashedNames(), QStringList{"c.png"});
    EXPECT_EQ(shownNames(), (QStringList{"a.png", "b.png"}));
    EXPECT_EQ(store().mode(), WorkspaceStore::Mode::viewer) << "one image left of the pair";

    ASSERT_TRUE(replay(true));
    EXPECT_EQ(shownNames(), (QStringList{"a.png", "b.png", "c.png"}));
    EXPECT_TRUE(trashedNames().isEmpty());
}
