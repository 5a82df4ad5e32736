// The quit handler: running compressions, unsaved edits asked window by
// window, busy windows, and quits requested while one is under way.
#include "ShellFixture.h"

#include "app/AppTerminationController.h"
#include "compression/queue/CompressionQueue.h"
#include "model/edit/ImageEditSession.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

namespace {

using Answer = AppTerminationController::Answer;

// Sends quit requests to AppTerminationController with two windows open and checks the answer:
// now, cancel, or later, where the outcome follows through the reply callback. The controller
// finds the windows and their compression queues through a hook set in SetUp, and the tests script
// the user through its other hooks or through a store's own question. A compression is dealt with
// before the windows are asked. The fixture's backend holds it until release(), so a test can look
// at a quit that is still waiting.
class AppTerminationControllerTest : public ShellTest
{
protected:
    void SetUp() override
    {
        makeRegistry();
        first = &workspaces->store(workspaces->primaryID());
        second = &workspaces->store(QUuid::createUuid());
        // The list is built anew at each call, so windows that a test adds later are seen by the
        // controller as well.
        controller.workspaces = [this] {
            QList<AppTerminationController::Workspace> list;
            for (WorkspaceStore *store : workspaces->orderedStores())
                list.append({store, workspaces->compressionQueue(store)});
            return list;
        };
        // Fixed at this point: windows added later are not in it. Tests compare it with the order
        // in which windows were asked.
        ordered = workspaces->orderedStores();
    }

    // A compression run in the first window, held at its first file.
    CompressionQueue &startCompression()
    {
        CompressionQueue &queue = *workspaces->compressionQueue(first);
        queue.add({writeImage("a.jpg"), writeImage("b.jpg")});
        // Set before the start, or the first file could be through before anything holds it.
        backend->holdStages = true;
        queue.start(true);
        EXPECT_TRUE(queue.isRunning());
        // A running queue may not have reached the backend yet, so this waits until a stage is
        // really held.
        EXPECT_TRUE(waitUntil([this] { return !backend->held.isEmpty(); }));
        return queue;
    }

    // The callback keeps a reference, so the list must outlive the quit. A list rather than a flag
    // also shows a reply that comes twice or not at all.
    std::function<void(bool)> recordReply(QList<bool> &into)
    {
        return [&into](bool terminate) { into.append(terminate); };
    }

    AppTerminationController controller;
    WorkspaceStore *first = nullptr;
    WorkspaceStore *second = nullptr;
    QList<WorkspaceStore *> ordered;
};

TEST_F(AppTerminationControllerTest, WithNothingToProtectTheProgramQuitsAtOnce)
{
    QList<bool> replies;
    EXPECT_EQ(controller.shouldTerminate(recordReply(replies)), Answer::now);
    // With the answer now the callback stays unused, so a caller must act on the returned answer
    // and not wait for a reply.
    EXPECT_TRUE(replies.isEmpty());
    EXPECT_FALSE(controller.hasRunningWork());
}

TEST_F(AppTerminationControllerTest, EscapeInTheStopCompressionAlertKeepsEverythingRunning)
{
    controller.confirmStopCompression = &AppTerminationController::runStopCompressionAlert;
    CompressionQueue &queue = startCompression();
    QString shownText;
    QString shownInformation;
    // Queued before the quit is requested, because shouldTerminate() blocks inside the alert and
    // only the alert's own event loop can run this.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000));
        auto *alert = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(alert, nullptr);
        // Both texts are copied before Escape closes the alert. If an assertion above fails it
        // leaves only this lambda, and the comparisons below then see empty strings.
        shownText = alert->text();
        shownInformation = alert->informativeText();
        QTest::keyClick(alert, Qt::Key_Escape);
    });
    QList<bool> replies;
    EXPECT_EQ(controller.shouldTerminate(recordReply(replies)), Answer::cancel);
    EXPECT_EQ(shownText, QStringLiteral("Stop compression and quit?"));
    EXPECT_EQ(shownInformation,
              QStringLiteral("Completed files will be kept. The current file will finish safely before Brevlo quits."));
    EXPECT_TRUE(queue.isRunning());
    EXPECT_FALSE(queue.isCancelling());
    EXPECT_TRUE(controller.hasRunningWork());
    // The run was not cancelled, so its held stage has to be let go before the test ends.
    backend->release();
}

TEST_F(AppTerminationControllerTest, StopAndQuitEndsTheProgramOnlyAfterTheRunHasEnded)
{
    controller.confirmStopCompression = [] { return true; };
    QList<WorkspaceStore *> asked;
    controller.closeGate = [&asked](WorkspaceStore &store, auto, auto) {
        asked.append(&store);
        return true;
    };
    CompressionQueue &queue = startCompression();
    QList<bool> replies;
    EXPECT_EQ(controller.shouldTerminate(recordReply(replies)), Answer::later);
    // Cancelling does not end the run at once: the held file still has to finish, which is why the
    // answer is later.
    EXPECT_TRUE(queue.isCancelling());
    EXPECT_TRUE(controller.isPreparing());
    // Gives a premature reply or question time to show up. Windows must not be asked while the run
    // is still ending, since they could give up their edits too early.
    QTest::qWait(50);
    EXPECT_TRUE(replies.isEmpty());
    EXPECT_TRUE(asked.isEmpty());

    // Asked again meanwhile: answered with the same quit, never dropped.
    QList<bool> secondReplies;
    EXPECT_EQ(controller.shouldTerminate(recordReply(secondReplies)), Answer::later);

    backend->release();
    ASSERT_TRUE(waitUntil([&] { return !replies.isEmpty(); }));
    EXPECT_FALSE(queue.isRunning());
    EXPECT_EQ(replies, QList<bool>{true});
    EXPECT_EQ(secondReplies, QList<bool>{true});
    // Two requests were made, yet each window was asked once, so the second joined the first quit
    // and started no round of its own.
    EXPECT_EQ(asked, ordered);
    EXPECT_FALSE(controller.isPreparing());
}

TEST_F(AppTerminationControllerTest, WindowsWithUnsavedEditsAreAskedInTurn)
{
    struct Row
    {
        const char *name;
        // What each window's question answers: 's' save (then `saves`),
        // 'd' discard, 'c' cancel.
        QString answers;
        bool saves;
        Answer answer;
        // What arrives through the callback afterwards, while the field above it is the value
        // returned directly. It is empty for now and cancel.
        QList<bool> replies;
        int askedWindows;
    };
    // In the first row the save makes the answer later, then its success lets the second window be
    // asked, whose discard gives the reply true. In the second row the save fails, so the reply is
    // false and the second window is never asked.
    const Row rows[] = {
        {"save in the first, discard in the second", "sd", true, Answer::later, {true}, 2},
        {"save fails in the first", "sd", false, Answer::later, {false}, 1},
        {"cancel in the first", "cd", true, Answer::cancel, {}, 1},
        {"discard, then cancel", "dc", true, Answer::cancel, {}, 2},
        {"discard in both", "dd", true, Answer::now, {}, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        int asked = 0;
        std::function<void(bool)> pendingSave;
        // Cancel and save both return false here. They differ in that a save first calls
        // beforeSaving and keeps thenClose for its outcome.
        controller.closeGate = [&](WorkspaceStore &, std::function<void()> beforeSaving,
                                   std::function<void(bool)> thenClose) {
            // Counts the question and picks its letter in one step, so a third question would run
            // past the two letters.
            const QChar answer = row.answers.at(asked++);
            if (answer == 'c')
                return false;
            if (answer == 'd')
                return true;
            beforeSaving();
            pendingSave = std::move(thenClose);
            return false;
        };
        QList<bool> replies;
        EXPECT_EQ(controller.shouldTerminate(recordReply(replies)), row.answer);
        if (pendingSave) {
            EXPECT_TRUE(controller.isPreparing());
            EXPECT_EQ(asked, 1);
            // The slot is emptied before the call, because a successful save goes on to the next
            // window through the same gate, which may fill the slot again.
            std::exchange(pendingSave, {})(row.saves);
        }
        EXPECT_EQ(replies, row.replies);
        EXPECT_EQ(asked, row.askedWindows);
        // The same controller serves the next row, so no quit may be left under way.
        EXPECT_FALSE(controller.isPreparing());
    }
}

TEST_F(AppTerminationControllerTest, EachWindowsOwnQuestionIsAskedAndCancelKeepsTheProgramRunning)
{
    QList<WorkspaceStore *> asked;
    // Taken from the front, one for each window in order. There is none to spare for a repeated
    // question.
    QList<UnsavedDecision> answers{UnsavedDecision::discard, UnsavedDecision::cancel};
    for (WorkspaceStore *store : ordered) {
        store->open({writeImage(QUuid::createUuid().toString(QUuid::WithoutBraces) + ".jpg")}, false,
                    OpenSource::filePanel);
        ASSERT_TRUE(waitForSession(*store));
        // The edit session comes later than the file's session, and the next line uses its pointer
        // unchecked.
        ASSERT_TRUE(waitUntil([store] { return store->currentEditSession() != nullptr; }));
        store->currentEditSession()->applyGeometry(GeometryCommand::rotateLeft);
        ASSERT_TRUE(store->hasUnsavedEdits());
        store->confirmUnsaved = [&asked, &answers, store] {
            asked.append(store);
            return answers.takeFirst();
        };
    }
    QList<bool> replies;
    EXPECT_EQ(controller.shouldTerminate(recordReply(replies)), Answer::cancel);
    EXPECT_EQ(asked, ordered);
    // The discard in the first window stands although the second window then cancelled the quit.
    EXPECT_FALSE(ordered.first()->hasUnsavedEdits());
    EXPECT_TRUE(ordered.last()->hasUnsavedEdits());
    EXPECT_TRUE(replies.isEmpty());
}

TEST_F(AppTerminationControllerTest, NoWindowIsAskedWhileAnotherCannotClose)
{
    int asked = 0;
    controller.closeGate = [&asked](WorkspaceStore &, auto, auto) {
        ++asked;
        return true; // e.g. its edits discarded
    };
    // The later window is busy writing a file: the quit stops before any
    // window gives up its edits.
    ordered.last()->setWriting(true);
    QList<bool> replies;
    EXPECT_EQ(controller.shouldTerminate(recordReply(replies)), Answer::cancel);
    EXPECT_EQ(asked, 0);
    ordered.last()->setWriting(false);
    // A presented resize blocks the quit in the same way as writing does.
    ordered.last()->setResizePresented(true);
    EXPECT_EQ(controller.shouldTerminate(recordReply(replies)), Answer::cancel);
    EXPECT_EQ(asked, 0);
    ordered.last()->setResizePresented(false);
    EXPECT_EQ(controller.shouldTerminate(recordReply(replies)), Answer::now);
    // The counter runs across all three attempts, so both questions belong to the last one.
    EXPECT_EQ(asked, 2);
}

TEST_F(AppTerminationControllerTest, RunningWorkOfAnyWindowIsReported)
{
    struct Row
    {
        const char *name;
        std::function<void(WorkspaceStore &)> start;
    };
    const Row rows[] = {
        {"writing", [](WorkspaceStore &store) { store.setWriting(true); }},
        {"transferring", [](WorkspaceStore &store) { store.setTransferring(true); }},
        {"moving files", [](WorkspaceStore &store) { store.setMovingFiles(true); }},
        {"preparing a compression", [](WorkspaceStore &store) { store.setPreparingCompression(true); }},
        {"converting", [](WorkspaceStore &store) { store.setConversionProgress(WorkspaceStore::ConversionProgress{0, 2}); }},
        {"removing a background", [](WorkspaceStore &store) { store.setRemovingBackground(true); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh window for each row, so that one kind of work is not masked by the flag of
        // another.
        WorkspaceStore &store = workspaces->store(QUuid::createUuid());
        EXPECT_FALSE(controller.hasRunningWork());
        row.start(store);
        EXPECT_TRUE(controller.hasRunningWork());
        // Closed with its work still flagged. The check at the top of the next row shows that a
        // closed window no longer counts.
        workspaces->workspaceDidClose(*workspaces->identifier(&store));
    }
    CompressionQueue &queue = startCompression();
    EXPECT_TRUE(controller.hasRunningWork());
    // Cancelled before the release, so that the run ends with the held file instead of going on to
    // the second one.
    queue.cancelRun();
    backend->release();
    EXPECT_TRUE(waitUntil([&] { return !controller.hasRunningWork(); }));
}

} // namespace
