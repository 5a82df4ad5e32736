#pragma once

#include "workspace/StoreTask.h"

#include <QList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

// A window's opening of files: the running open task, the identifier of the
// newest open request (an open answers only while it is the newest) and the
// file-manager requests batched into one open. Main thread only.
class WorkspaceOpenController
{
public:
    // `taskChanged` runs whenever an open starts or ends.
    explicit WorkspaceOpenController(std::function<void()> taskChanged);
    // Stops the running open.
    ~WorkspaceOpenController();
    WorkspaceOpenController(const WorkspaceOpenController &) = delete;
    WorkspaceOpenController &operator=(const WorkspaceOpenController &) = delete;

    // A new open's task and request.
    struct Run
    {
        StoreTask task;
        QUuid requestID;
    };

    // Stops the running open and makes its request stale; the open still
    // counts as running until forget().
    void stop();
    // Starts an open under the newest request.
    Run start();
    // No open runs any more; the batch stays.
    void endTask();
    // No open runs any more, and the batch is forgotten.
    void forget();

    bool isNewest(const QUuid &requestID) const { return m_requestID == requestID; }
    const QUuid &requestID() const { return m_requestID; }
    const std::optional<StoreTask> &task() const { return m_task; }
    QList<QUrl> &finderBatch() { return m_finderBatch; }
    const QList<QUrl> &finderBatch() const { return m_finderBatch; }

private:
    void setTask(std::optional<StoreTask> task);

    std::function<void()> m_taskChanged;
    std::optional<StoreTask> m_task;
    QUuid m_requestID = QUuid::createUuid();
    QList<QUrl> m_finderBatch;
};
