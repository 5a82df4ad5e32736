/*
 * Collects the conditions under which a task's answer still counts and tests them against the
 * store's present state. Each with... method copies the request and fills in one part, so a common
 * base can be extended in several ways without the results affecting each other. isWanted() skips
 * parts that were not set and stops at the first one that no longer holds.
 */
#include "workspace/StoreRequest.h"

#include "model/edit/ImageEditSession.h"

StoreRequest StoreRequest::withToken(const ImageRequestToken &token) const
{
    StoreRequest request = *this;
    request.m_token = token;
    return request;
}

StoreRequest StoreRequest::withOpenRequest(const QUuid &id) const
{
    StoreRequest request = *this;
    request.m_openRequest = id;
    return request;
}

StoreRequest StoreRequest::withMetadataRequest(const QUuid &id) const
{
    StoreRequest request = *this;
    request.m_metadataRequest = id;
    return request;
}

StoreRequest StoreRequest::withMode(WorkspaceStore::Mode mode) const
{
    StoreRequest request = *this;
    request.m_mode = mode;
    return request;
}

StoreRequest StoreRequest::withActiveAsset(const QString &assetID) const
{
    StoreRequest request = *this;
    request.m_activeAsset = assetID;
    return request;
}

StoreRequest StoreRequest::withRevision(const QString &assetID, qint64 revision) const
{
    StoreRequest request = *this;
    // There is room for one pair, so a second call replaces the first image instead of adding
    // another.
    request.m_revision = std::pair(assetID, revision);
    return request;
}

StoreRequest StoreRequest::withMarkup(const std::weak_ptr<MarkupState> &state) const
{
    StoreRequest request = *this;
    // Held weakly, so a suspended task does not keep the session alive.
    request.m_markup = state;
    return request;
}

StoreRequest StoreRequest::withEraseRequest(const QUuid &id) const
{
    StoreRequest request = *this;
    request.m_eraseRequest = id;
    return request;
}

StoreRequest StoreRequest::withErase(const std::weak_ptr<EraseState> &state) const
{
    StoreRequest request = *this;
    request.m_erase = state;
    return request;
}

StoreRequest StoreRequest::withCurrentEditSession(const QPointer<ImageEditSession> &edit) const
{
    StoreRequest request = *this;
    request.m_currentEditSession = edit;
    return request;
}

bool StoreRequest::isWanted() const
{
    const WorkspaceStore *store = m_store.data();
    // The store comes first because the checks below dereference it; the QPointer is null once the
    // store is destroyed.
    if (!store || m_task.isCancelled())
        return false;
    if (m_token && m_token->isCancelled())
        return false;
    if (m_openRequest && !store->m_open.isNewest(*m_openRequest))
        return false;
    if (m_metadataRequest && store->m_metadataRequest != *m_metadataRequest)
        return false;
    if (m_mode && store->m_mode != *m_mode)
        return false;
    // With nothing active the optional is empty and differs from every named asset, so the request
    // fails.
    if (m_activeAsset && store->m_selection.activeID != *m_activeAsset)
        return false;
    if (m_revision) {
        const ImageEditSession *edit = store->editSession(m_revision->first);
        // An image without an edit session counts as changed, as does a request made at revision 4
        // when the session is now at 5.
        if (!edit || edit->revision() != m_revision->second)
            return false;
    }
    if (m_markup) {
        const std::shared_ptr<MarkupState> state = m_markup->lock();
        // The null test matters: an expired session locks to null, which would otherwise equal a
        // store that has no markup session.
        if (!state || store->m_markup != state)
            return false;
    }
    if (m_eraseRequest && store->m_eraseRequest != *m_eraseRequest)
        return false;
    if (m_erase) {
        const std::shared_ptr<EraseState> state = m_erase->lock();
        // As for markup, an expired session must not match an absent one.
        if (!state || store->m_erase != state)
            return false;
    }
    // The optional says whether this part was asked for, the QPointer whether the session still
    // exists. Without the second test a destroyed session would match a store with no current one.
    if (m_currentEditSession && (!*m_currentEditSession || store->currentEditSession() != *m_currentEditSession))
        return false;
    return true;
}
