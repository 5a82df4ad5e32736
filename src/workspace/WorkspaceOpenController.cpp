/*
 * Keeps the running open's task and the newest request identifier. Only stop() renews the
 * identifier, so it must come before start() for earlier answers to become stale.
 */
#include "workspace/WorkspaceOpenController.h"

WorkspaceOpenController::WorkspaceOpenController(std::function<void()> taskChanged)
    : m_taskChanged(std::move(taskChanged))
{
}

WorkspaceOpenController::~WorkspaceOpenController()
{
    if (m_task)
        m_task->cancel();
}

void WorkspaceOpenController::stop()
{
    if (m_task)
        m_task->cancel();
    m_requestID = QUuid::createUuid();
}

WorkspaceOpenController::Run WorkspaceOpenController::start()
{
    const StoreTask task;
    setTask(task);
    return {task, m_requestID};
}

void WorkspaceOpenController::endTask()
{
    setTask(std::nullopt);
}

void WorkspaceOpenController::forget()
{
    endTask();
    m_finderBatch.clear();
}

void WorkspaceOpenController::setTask(std::optional<StoreTask> task)
{
    // Replacing one task by a different one also notifies; setting an equal one does not.
    const bool changed = m_task.has_value() != task.has_value() || (task && !(*m_task == *task));
    m_task = std::move(task);
    if (changed && m_taskChanged)
        m_taskChanged();
}
