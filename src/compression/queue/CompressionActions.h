#pragma once

#include "export/service/TransferImage.h"
#include "workspace/StoreTask.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

class CompressionQueue;
class WorkspaceStore;

// How a workspace window hands its images to its own compression queue and
// brings up the compression window. Lives as a child of its store, so that
// the menus, the toolbar and the title bar find it with `of(store)`.
//
// Main thread only. The save-then-queue task is kept: a newer request or the
// end of this object (its store, the window) cancels it, and a cancelled task
// queues nothing and shows nothing.
class CompressionActions : public QObject
{
    Q_OBJECT

public:
    CompressionActions(WorkspaceStore *store, CompressionQueue *queue);
    ~CompressionActions() override;

    // The actions of `store`; none when its window has no compression queue.
    static CompressionActions *of(const WorkspaceStore &store);

    // Not edit-locked: a still image, not Photoshop, not camera raw.
    static bool isCompressible(const ImageAsset &asset);

    // A current image is loaded, the store is idle, no markup is open and
    // the queue neither runs nor replays its history.
    bool canCompress() const;
    // canCompress, and the selection (else the current image) holds at
    // least one compressible image.
    bool canCompressSelection() const;
    // Queues the images and shows the compression window. Nothing happens
    // unless one of them is compressible. Unsaved edits are saved first when
    // the user agrees (confirmCompressionSave); then the images are queued
    // in list order under the URLs the session holds after the saves.
    void compress(const QList<TransferImage> &images);
    // The selection, else the current image, through compress.
    void compressSelection();
    // Queues the current image alone, recording where the request came from
    // (`source`); nothing for an image that cannot be compressed.
    void compressTargets(const QString &source);

    // The save-then-queue task, while it runs.
    const std::optional<StoreTask> &task() const { return m_task; }

private:
    static QCoro::Task<> saveEditsAndCompress(QPointer<CompressionActions> self, StoreTask task,
                                              QList<TransferImage> images, std::optional<QUuid> expectedSession);
    // Whether the task `task` should go on: its owner and store remain, it is
    // the newest and not cancelled, and the store shows the same session.
    bool continues(const StoreTask &task, const std::optional<QUuid> &expectedSession) const;
    void endTask(const StoreTask &task);
    std::optional<QUuid> sessionID() const;
    // Hands the URLs to the queue and reveals the window.
    void queue(const QList<QUrl> &urls);

    QPointer<WorkspaceStore> m_store;
    QPointer<CompressionQueue> m_queue;
    std::optional<StoreTask> m_task;
};
