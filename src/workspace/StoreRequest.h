#pragma once

#include "workspace/WorkspaceStore.h"

#include <QPointer>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

// What a task of a workspace store was started for. After each suspension
// the task asks isWanted() whether its answer is still wanted: the store
// still exists, and every part the request names still holds. Each kind of
// task names its parts once, where it starts:
//   opening   task, open request
//   display   token, mode, and per image its revision (and for the viewer's
//             preview, that the image is still the active one)
//   metadata  task, metadata request
//   markup    task, token, markup session
//   erase     task, erase request, erase session, active image, its edit
//             session and revision
// A value; copies are independent.
class StoreRequest
{
public:
    StoreRequest(QPointer<WorkspaceStore> store, StoreTask task) : m_store(std::move(store)), m_task(std::move(task))
    {
    }

    // The request with one more part.
    // The image request token is not cancelled.
    StoreRequest withToken(const ImageRequestToken &token) const;
    // The store's newest open request is `id`.
    StoreRequest withOpenRequest(const QUuid &id) const;
    // The store's newest metadata request is `id`.
    StoreRequest withMetadataRequest(const QUuid &id) const;
    // The store is in `mode`.
    StoreRequest withMode(WorkspaceStore::Mode mode) const;
    // The asset `assetID` is the active one.
    StoreRequest withActiveAsset(const QString &assetID) const;
    // The edit session of `assetID` is still at `revision`.
    StoreRequest withRevision(const QString &assetID, qint64 revision) const;
    // The store's markup session is still `state`.
    StoreRequest withMarkup(const std::weak_ptr<MarkupState> &state) const;
    // The store's newest erase request is `id`.
    StoreRequest withEraseRequest(const QUuid &id) const;
    // The store's erase session is still `state`.
    StoreRequest withErase(const std::weak_ptr<EraseState> &state) const;
    // The current image's edit session is still the object `edit`.
    StoreRequest withCurrentEditSession(const QPointer<ImageEditSession> &edit) const;

    // The one check.
    bool isWanted() const;

    // The store, while it exists.
    WorkspaceStore *store() const { return m_store.data(); }
    const StoreTask &task() const { return m_task; }

private:
    QPointer<WorkspaceStore> m_store;
    StoreTask m_task;
    std::optional<ImageRequestToken> m_token;
    std::optional<QUuid> m_openRequest;
    std::optional<QUuid> m_metadataRequest;
    std::optional<WorkspaceStore::Mode> m_mode;
    std::optional<QString> m_activeAsset;
    std::optional<std::pair<QString, qint64>> m_revision;
    std::optional<std::weak_ptr<MarkupState>> m_markup;
    std::optional<QUuid> m_eraseRequest;
    std::optional<std::weak_ptr<EraseState>> m_erase;
    std::optional<QPointer<ImageEditSession>> m_currentEditSession;
};
