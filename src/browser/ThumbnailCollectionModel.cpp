/*
 * Mirrors the store's session as rows and decides which of them may load a picture. Store signals
 * lead to update(), which either resets the rows or announces changed selection roles, and then to
 * refreshLoads(), which hands the rows in view to ThumbnailLoads. Finished pictures come back
 * through pictureChanged and reach the view as dataChanged. The filmstrip form also delays new
 * loads while the store is changing, loading or displaying an image, and has two ways of resuming
 * them: a queued call and a coroutine awaiting the display.
 */
#include "ThumbnailCollectionModel.h"

#include "browser/ThumbnailAccessibility.h"
#include "workspace/WorkspaceStore.h"

#include <algorithm>

ThumbnailCollectionModel::ThumbnailCollectionModel(WorkspaceStore &store, bool grid, QObject *parent)
    : QAbstractListModel(parent), m_store(&store), m_grid(grid), m_loads(new ThumbnailLoads(store.pipeline(), this))
{
    connect(m_loads, &ThumbnailLoads::pictureChanged, this, [this](const QString &id) {
        const int row = rowOf(id);
        // The id may no longer be among the rows, in which case rowOf() gives -1.
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row), {Qt::DecorationRole, Qt::AccessibleDescriptionRole, errorRole});
    });
    connect(&store, &WorkspaceStore::sessionChanged, this, &ThumbnailCollectionModel::update);
    connect(&store, &WorkspaceStore::selectionChanged, this, &ThumbnailCollectionModel::update);
    connect(&store, &WorkspaceStore::editGenerationChanged, this, &ThumbnailCollectionModel::update);
    connect(&store, &WorkspaceStore::isLoadingChanged, this, &ThumbnailCollectionModel::refreshLoads);
    // The signals report only later changes, so the state the store already has is read here.
    update();
}

int ThumbnailCollectionModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_ids.size());
}

QString ThumbnailCollectionModel::fileName(int row) const
{
    // The name comes from the live session, not from m_ids, and the session may be gone or shorter
    // before update() has run, hence the bounds check.
    const auto &session = m_store->session();
    if (!session || row >= session->assets.size())
        return {};
    return session->assets[row].url.fileName();
}

QVariant ThumbnailCollectionModel::data(const QModelIndex &index, int role) const
{
    if (!m_store || !index.isValid() || index.row() >= m_ids.size())
        return {};
    const int row = index.row();
    const QString &id = m_ids[row];
    const SelectionState &selection = m_store->selection();
    const bool active = selection.activeID == id;
    const bool selected = selection.selectedIDs.contains(id);
    const auto picture = m_loads->picture(id);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return fileName(row);
    case Qt::DecorationRole:
        return picture ? picture->image : QImage();
    case Qt::AccessibleTextRole:
        return thumbnailAccessibleValue(row + 1, static_cast<int>(m_ids.size()), active, selected);
    case Qt::AccessibleDescriptionRole:
    case errorRole:
        return picture ? picture->error : QString();
    case activeRole:
        return active;
    case selectedRole:
        return selected;
    case multipleRole:
        return selection.selectedIDs.size() > 1;
    case idRole:
        return id;
    default:
        return {};
    }
}

void ThumbnailCollectionModel::update()
{
    if (!m_store)
        return;
    const auto &session = m_store->session();
    QStringList ids;
    if (session) {
        for (const ImageAsset &asset : session->assets)
            ids.append(asset.id);
    }
    const std::optional<QUuid> sessionID = session ? std::optional<QUuid>(session->id) : std::nullopt;
    // The session id is compared too, because a new session can list the same ids and still needs
    // its pictures loaded afresh.
    if (ids != m_ids || sessionID != m_sessionID) {
        beginResetModel();
        m_ids = ids;
        m_sessionID = sessionID;
        // Cleared before the reset ends, so that a view rereading its rows finds no picture of the
        // previous session under an id both share.
        m_loads->clear();
        endResetModel();
        Q_EMIT contentReset();
    } else if (!m_ids.isEmpty()) {
        // Only roles that depend on the selection are named; pictures and errors are announced by
        // the pictureChanged handler.
        Q_EMIT dataChanged(index(0), index(static_cast<int>(m_ids.size()) - 1),
                           {Qt::AccessibleTextRole, activeRole, selectedRole, multipleRole});
    }
    // The store tells of a new session or selection before it starts the
    // display that follows from it, in the same call: the filmstrip holds its
    // new loads until the event loop turns, and then until that display ends.
    if (!m_grid && !m_storeChanging) {
        m_storeChanging = true;
        // The flag lets several store changes in one turn of the event loop share a single queued
        // call. With this object as context, the call is dropped if the model is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_storeChanging = false;
                refreshLoads();
            },
            Qt::QueuedConnection);
    }
    refreshLoads();
}

void ThumbnailCollectionModel::setRowsInView(int first, int last)
{
    m_firstInView = first;
    m_lastInView = last;
    refreshLoads();
}

void ThumbnailCollectionModel::refreshLoads()
{
    if (!m_store)
        return;
    const auto &session = m_store->session();
    QList<ThumbnailLoads::Request> requests;
    if (session) {
        // The range in view is the last one the view reported and can reach past a shorter
        // session: 0 to 20 with 12 assets stops at 12.
        const int last = std::min<int>(m_lastInView, static_cast<int>(session->assets.size()));
        // The filmstrip starts no new load while the viewer loads its image
        // and decodes it in full, so that they never compete.
        const std::optional<StoreTask> &display = m_store->displayTask();
        const bool displaying = display && !display->isFinished();
        const bool holdNew = !m_grid && (m_storeChanging || m_store->isLoading() || displaying);
        // One waiter is enough: further refreshes during the same display find the flag set and do
        // not start another.
        if (holdNew && displaying && !m_awaitsDisplay) {
            m_awaitsDisplay = true;
            detachTask(refreshAfter(this, *display));
        }
        for (int row = std::max(m_firstInView, 0); row < last; ++row) {
            // A row that already has an entry, even one still loading, must stay in the list,
            // since show() cancels and erases whatever is left out.
            if (holdNew && !m_loads->picture(session->assets[row].id))
                continue;
            const ImageAsset asset = m_store->assetWithSource(session->assets[row]);
            requests.append({asset, m_grid, session->leases, m_store->recipe(asset.id), m_store->revision(asset.id),
                             session->id, !m_grid});
        }
    }
    m_loads->show(requests);
}

QCoro::Task<> ThumbnailCollectionModel::refreshAfter(QPointer<ThumbnailCollectionModel> self, StoreTask display)
{
    co_await display.finished();
    if (!self)
        co_return;
    // Cleared before the refresh, so that refreshLoads() can wait again if another display is
    // already running.
    self->m_awaitsDisplay = false;
    self->refreshLoads();
}

WorkspaceStore *ThumbnailCollectionModel::store() const
{
    return m_store.data();
}
