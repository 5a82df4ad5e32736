/*
 * Decides whether a workspace's images may be compressed now and brings their files to the queue.
 * The public requests end in compress, which queues the URLs at once when each image uses its
 * original, and otherwise asks the user and starts a coroutine that saves the edits one by one.
 * The question and the saves let other events run, so the conditions are checked again afterwards
 * against the session id taken at the start and the task kept in m_task. Both routes finish in
 * queue.
 */
#include "compression/queue/CompressionActions.h"

#include "compression/queue/CompressionHistory.h"
#include "compression/queue/CompressionQueue.h"
#include "model/usage/ProductAnalytics.h"
#include "workspace/WorkspaceStore.h"

#include <QHash>

CompressionActions::CompressionActions(WorkspaceStore *store, CompressionQueue *queue)
    : QObject(store), m_store(store), m_queue(queue)
{
}

CompressionActions::~CompressionActions()
{
    // A save still under way ends on its own; nothing is queued after it.
    if (m_task)
        m_task->cancel();
}

CompressionActions *CompressionActions::of(const WorkspaceStore &store)
{
    return store.findChild<CompressionActions *>(QString(), Qt::FindDirectChildrenOnly);
}

bool CompressionActions::isCompressible(const ImageAsset &asset)
{
    return !asset.isEditLocked();
}

bool CompressionActions::canCompress() const
{
    if (!m_store || !m_queue)
        return false;
    const WorkspaceStore &store = *m_store;
    return store.currentAsset() && store.isCurrentImageLoaded() && store.isIdle() && !store.markup()
        && !m_queue->isRunning() && !m_queue->history().isReplaying();
}

bool CompressionActions::canCompressSelection() const
{
    if (!canCompress())
        return false;
    const WorkspaceStore &store = *m_store;
    const QSet<QString> &selected = store.selection().selectedIDs;
    // Without a selection the current image alone decides.
    if (selected.isEmpty()) {
        const std::optional<ImageAsset> current = store.currentAsset();
        return current && isCompressible(*current);
    }
    if (!store.session())
        return false;
    for (const ImageAsset &asset : store.session()->assets) {
        if (selected.contains(asset.id) && isCompressible(asset))
            return true;
    }
    return false;
}

void CompressionActions::compressSelection()
{
    if (canCompressSelection())
        compress(m_store->transferImages(std::nullopt, false));
}

void CompressionActions::compressTargets(const QString &source)
{
    if (!canCompress())
        return;
    const std::optional<ImageAsset> current = m_store->currentAsset();
    if (!current || !isCompressible(*current))
        return;
    // Recorded only once the request has passed the checks, but before the question about saving,
    // so a declined save still counts as opened.
    m_store->analytics().captureEvent(AnalyticsEvent::toolOpened, AnalyticsFeature::compress,
                                      {{AnalyticsProperty::source, source}});
    compress(m_store->transferImages(std::nullopt, true));
}

void CompressionActions::compress(const QList<TransferImage> &images)
{
    if (!canCompress() || images.isEmpty())
        return;
    // One compressible image is enough, and the others are not filtered out: a list of one
    // compressible and one locked image is passed on whole.
    if (std::none_of(images.begin(), images.end(),
                     [](const TransferImage &image) { return isCompressible(image.asset); }))
        return;
    // Taken before the question, to notice a session that was replaced while it was open.
    const std::optional<QUuid> expectedSession = sessionID();
    if (std::all_of(images.begin(), images.end(), [](const TransferImage &image) { return image.usesOriginal; })) {
        QList<QUrl> urls;
        for (const TransferImage &image : images)
            urls.append(image.asset.url);
        queue(urls);
        return;
    }
    // A missing callback counts as a refusal, so no edits are saved here without asking.
    if (!m_store->confirmCompressionSave || !m_store->confirmCompressionSave())
        return;
    // The alert ran an event loop: the window may have changed meanwhile.
    if (!canCompress() || sessionID() != expectedSession)
        return;
    const StoreTask task;
    // Takes the place of any earlier task, which then fails the comparison in continues and stops.
    // The task and the preparing state must be set before the coroutine starts, because it runs at
    // once up to its first wait and checks m_task straight away.
    m_task = task;
    m_store->setPreparingCompression(true);
    detachTask(saveEditsAndCompress(QPointer(this), task, images, expectedSession));
}

// Static, with its arguments held by value, because the actions object may be destroyed during a
// save. The guarded pointer is tested after each wait before any member is used.
QCoro::Task<> CompressionActions::saveEditsAndCompress(QPointer<CompressionActions> self, StoreTask task,
                                                       QList<TransferImage> images,
                                                       std::optional<QUuid> expectedSession)
{
    const StoreTask::Scope scope(task);
    for (const TransferImage &image : images) {
        if (!self || !self->continues(task, expectedSession))
            break;
        if (image.usesOriginal)
            continue;
        QPointer<WorkspaceStore> store = self->m_store;
        const bool saved = co_await store->performSave(image.asset, true, false);
        // One failed save gives up the whole request: cancelling makes the check below fail, so
        // nothing is queued. Saves already finished are not undone here.
        if (!saved || !self) {
            task.cancel();
            break;
        }
    }
    if (!self)
        co_return;
    if (self->continues(task, expectedSession)) {
        // A save may have moved an image into another file: the session
        // knows where each one is now.
        QHash<QString, QUrl> present;
        if (self->m_store->session()) {
            for (const ImageAsset &asset : self->m_store->session()->assets)
                present.insert(asset.id, asset.url);
        }
        QList<QUrl> urls;
        for (const TransferImage &image : images) {
            if (present.contains(image.asset.id))
                urls.append(present.value(image.asset.id));
        }
        // Ends the task first, so that the store is no longer marked as preparing when the queue
        // receives the files.
        self->endTask(task);
        // All or nothing: if three images were asked for and one has left the session, none is
        // queued.
        if (urls.size() == images.size())
            self->queue(urls);
        co_return;
    }
    // Reached after a failed save, a cancellation or a change of session.
    self->endTask(task);
}

bool CompressionActions::continues(const StoreTask &task, const std::optional<QUuid> &expectedSession) const
{
    return m_store && m_task && *m_task == task && !task.isCancelled() && sessionID() == expectedSession;
}

void CompressionActions::endTask(const StoreTask &task)
{
    // An older task that ends late must not clear the preparing state that a newer one has set.
    if (!m_task || !(*m_task == task))
        return;
    m_task.reset();
    if (m_store)
        m_store->setPreparingCompression(false);
}

std::optional<QUuid> CompressionActions::sessionID() const
{
    if (!m_store || !m_store->session())
        return std::nullopt;
    return m_store->session()->id;
}

void CompressionActions::queue(const QList<QUrl> &urls)
{
    if (m_queue)
        m_queue->replaceFiles(urls);
    if (m_store && m_store->revealCompression)
        m_store->revealCompression();
}
