#include "workspace/WorkspaceDisplayController.h"

WorkspaceDisplayController::~WorkspaceDisplayController()
{
    if (m_displayTask)
        m_displayTask->cancel();
    if (m_preheatTask)
        m_preheatTask->cancel();
    m_displayToken.cancel();
    m_preheatToken.cancel();
}

WorkspaceDisplayController::Run WorkspaceDisplayController::startDisplay()
{
    const StoreTask task;
    m_displayTask = task;
    return {task, m_displayToken};
}

WorkspaceDisplayController::Run WorkspaceDisplayController::startPreheat()
{
    const StoreTask task;
    m_preheatTask = task;
    return {task, m_preheatToken};
}

void WorkspaceDisplayController::stop()
{
    if (m_displayTask)
        m_displayTask->cancel();
    m_displayToken.cancel();
    m_displayToken = ImageRequestToken();
    if (m_preheatTask)
        m_preheatTask->cancel();
    m_preheatToken.cancel();
    m_preheatToken = ImageRequestToken();
}
