#pragma once

#include "model/pipeline/ImageRequestToken.h"
#include "workspace/StoreTask.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// The running work of a window's display: the run that shows the active
// image (every compared image in compare mode) and the run that decodes its
// neighbours ahead, each with the tokens its pipeline requests carry. The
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

    // The run decoding ahead: its task and one token per neighbour, so that
    // the decode of one neighbour can outlive the others.
    struct Preheat
    {
        StoreTask task;
        QHash<QString, ImageRequestToken> tokens;
    };

    WorkspaceDisplayController() = default;
    // Stops both runs.
    ~WorkspaceDisplayController();
    WorkspaceDisplayController(const WorkspaceDisplayController &) = delete;
    WorkspaceDisplayController &operator=(const WorkspaceDisplayController &) = delete;

    // A new display run under the current display token. Call stop() first
    // to end the former one.
    Run startDisplay() { return m_display.start(); }
    // A new run decoding the neighbours `assetIDs` ahead, each under a token
    // of its own; a former one ends with the next stop().
    Preheat startPreheat(const QStringList &assetIDs);
    // Stops both runs and gives the display a fresh token. The decode ahead
    // of `shown`, the asset the next display shows, goes on: its token passes
    // to the display, whose next stop ends it, so that the display can wait
    // for that decode instead of starting it again.
    void stop(const std::optional<QString> &shown = std::nullopt);

    const ImageRequestToken &displayToken() const { return m_display.token; }
    // The latest display run's task, finished or not; none before the first.
    const std::optional<StoreTask> &displayTask() const { return m_display.task; }
    // The token of the running decode ahead of `assetID`; none when there is
    // no such decode.
    std::optional<ImageRequestToken> preheatToken(const QString &assetID) const;

private:
    struct Lane
    {
        std::optional<StoreTask> task;
        ImageRequestToken token;
        // Tokens of decodes ahead passed over to this run.
        QList<ImageRequestToken> adopted;

        Run start();
        // Cancels the task, the token and the adopted tokens; the token is
        // then renewed.
        void stop();
    };

    Lane m_display;
    std::optional<StoreTask> m_preheatTask;
    QHash<QString, ImageRequestToken> m_preheatTokens;
};
