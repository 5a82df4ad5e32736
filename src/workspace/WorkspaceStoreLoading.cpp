// Load control: stopping and awaiting the work that loads images, and the
// tools it closes.

#include "workspace/WorkspaceStore.h"

#include "model/usage/ProductAnalytics.h"
#include "workspace/StoreRequest.h"

// Stops the open task and the display's requests, then brings selection and mode back in line with
// the session that remains. The loading flag is raised by a separate delayed task, so that a quick
// open can end before it shows. installPreview puts a rendered picture straight into the session,
// ahead of the display's own rendering.
void WorkspaceStore::cancelLoading()
{
    closeEnhance();
    storeImageSelection(std::nullopt);
    m_open.stop();
    cancelImageRequests();
    m_open.forget();

    // The selection follows the image actually on screen.
    if (m_mode != Mode::grid && m_session && m_selection.order.contains(m_session->activeAssetID)) {
        SelectionState realigned = m_selection;
        realigned.activeID = m_session->activeAssetID;
        setSelection(realigned);
    }
    // A comparison needs exactly two images; with none, one or three the window falls back to the
    // viewer.
    if (m_mode == Mode::compare && m_comparison.size() != 2) {
        storeMode(Mode::viewer);
        handFocusToOwner();
    }
    setLoading(false);
}

void WorkspaceStore::cancelImageRequests()
{
    m_display.stop();
    setLoading(false);
}

QCoro::Task<> WorkspaceStore::showLoading(StoreRequest request, StoreTask task)
{
    const StoreTask::Scope scope(task);
    WorkspaceStore *store = request.store();
    if (!store)
        co_return;
    // The request is tested again after the wait, since it may have been replaced meanwhile.
    const bool elapsed = co_await task.sleep(store->clock(), loadingIndicatorDelay, store);
    if (elapsed && request.isWanted())
        request.store()->setLoading(true);
}

QCoro::Task<> WorkspaceStore::waitForPendingOpen()
{
    if (!m_open.task())
        co_return;
    // A copy, because m_open may forget or replace its task during the wait.
    const StoreTask running = *m_open.task();
    co_await running.finished();
}

void WorkspaceStore::installPreview(const OpenedImage &image, const QString &assetID)
{
    if (m_session && std::any_of(m_session->assets.cbegin(), m_session->assets.cend(),
                                 [&](const ImageAsset &asset) { return asset.id == assetID; })) {
        LibrarySession updated = *m_session;
        updated.preview = image;
        updated.activeAssetID = assetID;
        setSession(updated);
        return;
    }
    setSession(m_session);
}

void WorkspaceStore::replacePreview(const OpenedImage &image, const QString &assetID)
{
    installPreview(image, assetID);
}
