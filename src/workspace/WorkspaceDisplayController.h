#pragma once

#include "model/pipeline/ImageRequestToken.h"
#include "workspace/StoreTask.h"

#include <optional>

// The running work of a window's display: the run that shows the active
// image (every compared image in compare mode) and the run that decodes its
// neighbours ahead, each with the token its pipeline requests carry. The
// store starts the runs' coroutines with what this hands out; stopping here
// is what makes their answers unwanted. Main thread only.
class WorkspaceDisplayController
{
public:
    // A run's task and the token of its pipeline requests.
    struct Run
    {
        StoreTask task;
        ImageRequestToken token;
    };

    WorkspaceDisplayController() = default;
    // Stops both runs.
    ~WorkspaceDisplayController();
    WorkspaceDisplayController(const WorkspaceDisplayController &) = delete;
    WorkspaceDisplayController &operator=(const WorkspaceDisplayController &) = delete;

    // A new display run under the current display token. Call stop() first
    // to end the former one.
    Run startDisplay();
    // A new run decoding ahead under the current preheat token; a former
    // one ends with the next stop().
    Run startPreheat();
    // Stops both runs and gives each kind a fresh token.
    void stop();

    const ImageRequestToken &displayToken() const { return m_displayToken; }
    const ImageRequestToken &preheatToken() const { return m_preheatToken; }

private:
    std::optional<StoreTask> m_displayTask;
    ImageRequestToken m_displayToken;
    std::optional<StoreTask> m_preheatTask;
    ImageRequestToken m_preheatToken;
};
