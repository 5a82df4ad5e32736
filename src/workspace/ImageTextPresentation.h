#pragma once

#include "platform/Cancellation.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <optional>

class Pasteboard;
class WorkspaceStore;

// Runs the text requests a window's store publishes: one run per request,
// keyed by its identifier, so that a new request cancels the run of the
// previous one and clearing the request cancels it too. Destroying the
// presentation (its window's content going away) cancels the run. Main
// thread only.
class ImageTextPresentation : public QObject
{
    Q_OBJECT

public:
    // Copied text goes to `pasteboard`; both must outlive the presentation.
    ImageTextPresentation(WorkspaceStore &store, Pasteboard &pasteboard, QObject *parent = nullptr);
    ~ImageTextPresentation() override;

private:
    void requestChanged();

    QPointer<WorkspaceStore> m_store;
    Pasteboard &m_pasteboard;
    std::optional<QUuid> m_key;
    CancellationToken m_run;
};
