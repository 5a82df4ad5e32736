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
    Run startDisplay() { return m_display.start(); }
    // A new run decoding ahead under the current preheat token; a former
    // one ends with the next stop().
    Run startPreheat() { return m_preheat.start(); }
    // Stops both runs and gives each kind a fresh token.
    void stop();

    const ImageRequestToken &displayToken() const { return m_display.token; }
    // The latest display run's task, finished or not; none before the first.
    const std::optional<StoreTask> &displayTask() const { return m_display.task; }
    const ImageRequestToken &preheatToken() const { return m_preheat.token; }

private:
    // One kind of run: its latest task and its token.
    struct Lane
    {
        std::optional<StoreTask> task;
        ImageRequestToken token;

        Run start();
        // Cancels the task and the token; the token is then renewed.
        void stop();
    };

    Lane m_display;
    Lane m_preheat;
};
