// The inspector's metadata: read on the loader for the active image or the
// selection, newest request only.

#include "workspace/WorkspaceStore.h"

#include "model/edit/ImageEditSession.h"
#include "workspace/StoreRequest.h"
#include "workspace/TaskOutcome.h"

#include <QSet>

// Cancels the previous read and starts a new one on the loader's queue, or clears the entries when
// the inspector is hidden or nothing is selected. Each call sets a fresh request ID, and a result
// is shown only while its ID is still the current one. The read works on copies of the assets and
// edit steps, so it needs no access to the store.
void WorkspaceStore::reloadMetadata()
{
    if (m_metadataTask)
        m_metadataTask->cancel();
    m_metadataRequest = QUuid::createUuid();
    if (m_metadataError)
        setMetadataError(std::nullopt);

    if (m_isInspectorPresented && m_session) {
        QSet<QString> wanted;
        // Several selected images take precedence over the active one; with one or none selected,
        // only the active image is read.
        if (m_selection.selectedIDs.size() > 1)
            wanted = m_selection.selectedIDs;
        else if (m_selection.activeID)
            wanted.insert(*m_selection.activeID);
        QList<ImageAsset> targets;
        // Walking the session's list keeps the targets in its order, which a QSet does not have,
        // and drops IDs that are no longer in it.
        for (const ImageAsset &asset : std::as_const(m_session->assets)) {
            if (wanted.contains(asset.id))
                targets.append(asset);
        }
        if (!targets.isEmpty()) {
            QHash<QString, QList<EditRecipe::Step>> steps;
            for (auto edit = m_edits.all().cbegin(); edit != m_edits.all().cend(); ++edit)
                steps.insert(edit.key(), edit.value()->recipe().steps);
            setMetadataIsLoading(true);
            const StoreTask task;
            m_metadataTask = task;
            detachTask(runMetadataLoad(QPointer(this), task, targets, steps, m_metadataRequest));
            return;
        }
    }
    setMetadataIsLoading(false);
    if (!m_metadataEntries.isEmpty())
        setMetadataEntries({});
}

QCoro::Task<> WorkspaceStore::runMetadataLoad(QPointer<WorkspaceStore> store, StoreTask task,
                                              QList<ImageAsset> targets,
                                              QHash<QString, QList<EditRecipe::Step>> steps, QUuid request)
{
    const StoreTask::Scope scope(task);
    if (!store)
        co_return;
    QFuture<ImageMetadata> reading =
        store->m_loader->queue().run([read = store->readMetadata, targets, steps, cancellation = task.cancellation()] {
            return read(targets, steps, cancellation);
        });
    const Settled<ImageMetadata> metadata = co_await settled(futureResult(std::move(reading)));
    if (!StoreRequest(store, task).withMetadataRequest(request).isWanted())
        co_return;
    if (!metadata.failure) {
        store->setMetadataEntries(metadata.value->entries());
        store->setMetadataIsLoading(false);
        co_return;
    }
    const TaskOutcome outcome = TaskOutcome::of(metadata.failure);
    // A cancelled read is not an error, so the entries shown stay as they are.
    if (outcome.isCancelled())
        co_return;
    store->setMetadataError(outcome.message());
    // Old entries would describe another request, so they go when an error is shown.
    store->setMetadataEntries({});
    store->setMetadataIsLoading(false);
}
