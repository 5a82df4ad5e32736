/*
 * Turns each change of the store's text request into at most one detached run of
 * ImageTextActions::performTextRequest(), cancelling the run before it.
 */
#include "workspace/ImageTextPresentation.h"

#include "workspace/ImageTextActions.h"
#include "workspace/StoreTask.h"
#include "workspace/WorkspaceStore.h"

ImageTextPresentation::ImageTextPresentation(WorkspaceStore &store, Pasteboard &pasteboard, QObject *parent)
    : QObject(parent), m_store(&store), m_pasteboard(pasteboard)
{
    connect(&store, &WorkspaceStore::imageTextRequestChanged, this, &ImageTextPresentation::requestChanged);
    // Picks up a request published before the connection existed.
    requestChanged();
}

ImageTextPresentation::~ImageTextPresentation()
{
    m_run.cancel();
}

void ImageTextPresentation::requestChanged()
{
    if (!m_store)
        return;
    const std::optional<ImageTextRequest> &request = m_store->imageTextRequest();
    const std::optional<QUuid> key = request ? std::optional<QUuid>(request->id) : std::nullopt;
    // A signal for the same request must not restart its run.
    if (key == m_key)
        return;
    m_key = key;
    m_run.cancel();
    // A cancelled token stays cancelled, so the next run needs its own.
    m_run = CancellationToken();
    if (request)
        detachTask(ImageTextActions::performTextRequest(m_store, *request, &m_pasteboard, m_run));
}
