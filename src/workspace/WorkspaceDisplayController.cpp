#include "workspace/WorkspaceDisplayController.h"

WorkspaceDisplayController::~WorkspaceDisplayController()
{
    stop();
}

void WorkspaceDisplayController::stop()
{
    m_display.stop();
    m_preheat.stop();
}

WorkspaceDisplayController::Run WorkspaceDisplayController::Lane::start()
{
    const StoreTask started;
    task = started;
    return {started, token};
}

void WorkspaceDisplayController::Lane::stop()
{
    if (task)
        task->cancel();
    token.cancel();
    token = ImageRequestToken();
}
