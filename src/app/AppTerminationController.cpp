/*
 * Decides whether the program may quit, at once or later through stored replies. Without an active
 * compression, closeChain() asks the close gates of the workspaces one after another. With one,
 * the user must confirm first, the runs are cancelled, and waitForQueues() starts the same chain
 * when the queues have stopped. A gate that begins a save suspends the chain, and its callback
 * resumes it at the next workspace. m_isPreparing marks these waits, and finish() gives the one
 * result to the stored replies.
 */
#include "app/AppTerminationController.h"

#include "compression/queue/CompressionQueue.h"
#include "workspace/WorkspaceStore.h"

#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <memory>

namespace {

// Replaying the history counts as compressing, although no run is going on. A missing queue never
// does.
bool isCompressing(const CompressionQueue *queue)
{
    return queue && (queue->isRunning() || queue->history().isReplaying());
}

// Stricter than the opposite of isCompressing(): a queue that no longer runs but still has its run
// task is not finished yet. A queue deleted during the wait reads as null and counts as stopped.
bool hasStopped(const CompressionQueue *queue)
{
    return !queue || (!queue->isRunning() && !queue->hasRunTask() && !queue->history().isReplaying());
}

// The window's own close gate.
bool askWindow(WorkspaceStore &store, std::function<void()> beforeSaving, std::function<void(bool)> thenClose)
{
    return store.shouldClose(std::move(beforeSaving), std::move(thenClose));
}

} // namespace

AppTerminationController::AppTerminationController(QObject *parent)
    : QObject(parent)
    , confirmStopCompression(&AppTerminationController::runStopCompressionAlert)
    , closeGate(&askWindow)
{
}

AppTerminationController::~AppTerminationController() = default;

bool AppTerminationController::refusesToClose(const Workspace &workspace)
{
    const WorkspaceStore *store = workspace.store;
    // Not the same list as in hasRunningWork(): the resize sheet blocks closing without being
    // work, while background removal and erasing count as work there but do not refuse here.
    if (store
        && (store->conversionProgress() || store->isPreparingCompression() || store->isWriting()
            || store->isTransferring() || store->isMovingFiles() || store->isResizePresented()))
        return true;
    return isCompressing(workspace.queue);
}

bool AppTerminationController::hasRunningWork() const
{
    const QList<Workspace> list = workspaces ? workspaces() : QList<Workspace>();
    return std::any_of(list.cbegin(), list.cend(), [](const Workspace &workspace) {
        const WorkspaceStore *store = workspace.store;
        if (store
            && (store->isWriting() || store->isTransferring() || store->isMovingFiles()
                || store->isPreparingCompression() || store->conversionProgress() || store->isRemovingBackground()
                || store->eraseTask()))
            return true;
        return isCompressing(workspace.queue);
    });
}

AppTerminationController::Answer AppTerminationController::shouldTerminate(std::function<void(bool)> reply)
{
    if (m_isPreparing) {
        // Answered with the quit under way, never dropped.
        if (reply)
            m_replies.append(std::move(reply));
        return Answer::later;
    }
    const QList<Workspace> list = workspaces ? workspaces() : QList<Workspace>();
    QList<QPointer<CompressionQueue>> active;
    for (const Workspace &workspace : list) {
        if (isCompressing(workspace.queue))
            active.append(workspace.queue);
    }
    if (active.isEmpty()) {
        // While this flag is set, closeChain() only records its result, because the caller gets it
        // as the return value. It is cleared right afterwards, so a chain resumed by a save
        // reports through finish().
        m_chainRunsSynchronously = true;
        closeChain(list, 0);
        m_chainRunsSynchronously = false;
        // For an immediate answer the reply is dropped uncalled; the return value already says it
        // all.
        if (m_chainAnswer == Answer::later && reply)
            m_replies.append(std::move(reply));
        return m_chainAnswer;
    }
    // With no function to ask, the quit is cancelled rather than work stopped unasked.
    if (!confirmStopCompression || !confirmStopCompression())
        return Answer::cancel;
    m_isPreparing = true;
    if (reply)
        m_replies.append(std::move(reply));
    for (const QPointer<CompressionQueue> &queue : std::as_const(active)) {
        // A queue that only replays an undo is waited for, not stopped.
        if (queue->isRunning())
            queue->cancelRun();
    }
    waitForQueues(active, list);
    return Answer::later;
}

void AppTerminationController::waitForQueues(QList<QPointer<CompressionQueue>> queues, QList<Workspace> list)
{
    // Serves as the context of the connections below, so deleting it ends them all together. As a
    // child of this object it also goes when the controller goes.
    auto *waiter = new QObject(this);
    QPointer<AppTerminationController> self(this);
    auto done = std::make_shared<bool>(false);
    auto check = [self, waiter, queues, list, done] {
        if (*done)
            return;
        if (!std::all_of(queues.cbegin(), queues.cend(),
                         [](const QPointer<CompressionQueue> &queue) { return hasStopped(queue); }))
            return;
        // Once only; calls already queued find it done.
        *done = true;
        waiter->deleteLater();
        if (!self)
            return;
        // Cleared before the chain runs; closeChain() sets it again if a window starts to save.
        self->m_isPreparing = false;
        self->closeChain(list, 0);
    };
    for (const QPointer<CompressionQueue> &queue : std::as_const(queues)) {
        if (!queue)
            continue;
        // Queued, so the check runs after the sender has finished its change. After destroyed the
        // pointer is already null by then, and the queue counts as stopped.
        connect(queue, &CompressionQueue::busyChanged, waiter, check, Qt::QueuedConnection);
        connect(queue, &CompressionQueue::isRunningChanged, waiter, check, Qt::QueuedConnection);
        connect(queue, &CompressionQueue::historyChanged, waiter, check, Qt::QueuedConnection);
        connect(queue, &QObject::destroyed, waiter, check, Qt::QueuedConnection);
    }
    // Covers queues that had stopped before they were connected and may send nothing more. Being
    // queued, it also lets shouldTerminate() return "later" before any reply is called.
    QMetaObject::invokeMethod(waiter, check, Qt::QueuedConnection);
}

void AppTerminationController::closeChain(QList<Workspace> list, qsizetype from)
{
    const auto answer = [this](Answer result) {
        m_chainAnswer = result;
        if (m_chainRunsSynchronously || result == Answer::later)
            return;
        finish(result == Answer::now);
    };
    // No window is asked to discard or save while another cannot close: the
    // quit would stop there, after the first window's edits were gone.
    const bool anyRefuses = std::any_of(list.cbegin() + from, list.cend(),
                                        [](const Workspace &workspace) { return refusesToClose(workspace); });
    // Repeated at each resumption, since a workspace may have become busy during a save. Those
    // before `from` have already agreed and are not looked at again.
    if (anyRefuses) {
        answer(Answer::cancel);
        return;
    }
    for (qsizetype index = from; index < list.size(); ++index) {
        WorkspaceStore *store = list[index].store;
        if (!store)
            continue;
        // Tells apart the two meanings of false from a gate: the window stays open, or it is
        // saving. The gate sets it through the first callback before it returns.
        auto beganSaving = std::make_shared<bool>(false);
        QPointer<AppTerminationController> self(this);
        const bool mayClose = closeGate(
            *store, [beganSaving] { *beganSaving = true; },
            [self, list, index](bool saved) {
                if (!self)
                    return;
                self->m_isPreparing = false;
                if (saved)
                    self->closeChain(list, index + 1);
                else
                    self->finish(false);
            });
        // The chain moves on at once past a window that may close. If the first of three windows
        // saves instead, the loop ends here and the callback starts a new chain at index 1.
        if (mayClose)
            continue;
        m_isPreparing = *beganSaving;
        answer(*beganSaving ? Answer::later : Answer::cancel);
        return;
    }
    answer(Answer::now);
}

void AppTerminationController::finish(bool terminate)
{
    // The list is emptied before the calls, so a reply that asks to quit again adds to a fresh
    // list and not to the one being walked.
    const QList<std::function<void(bool)>> replies = std::exchange(m_replies, {});
    for (const std::function<void(bool)> &reply : replies)
        reply(terminate);
}

bool AppTerminationController::runStopCompressionAlert()
{
    QMessageBox alert;
    alert.setIcon(QMessageBox::Warning);
    alert.setText(tr("Stop compression and quit?", "Quit with compression"));
    alert.setInformativeText(
        tr("Completed files will be kept. The current file will finish safely before Brevlo quits.", "Quit safety"));
    QPushButton *stop = alert.addButton(tr("Stop and Quit", "Quit action"), QMessageBox::AcceptRole);
    QPushButton *keep = alert.addButton(tr("Keep Working", "Cancel quit"), QMessageBox::RejectRole);
    // Return stops and quits, while Escape or closing the alert keeps working, because only a
    // click on the stop button yields true.
    alert.setDefaultButton(stop);
    alert.setEscapeButton(keep);
    alert.exec();
    return alert.clickedButton() == stop;
}
