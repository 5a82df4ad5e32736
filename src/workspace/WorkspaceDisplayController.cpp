/*
 * Hands out the tasks and tokens that a window's display and decode-ahead runs work under, and
 * cancels them. Starting a run does not end the former one, so stop() has to come first; stop() is
 * also the step where a decode ahead can pass to the display.
 */
#include "workspace/WorkspaceDisplayController.h"

WorkspaceDisplayController::~WorkspaceDisplayController()
{
    stop();
}

WorkspaceDisplayController::Preheat WorkspaceDisplayController::startPreheat(const QStringList &assetIDs)
{
    const StoreTask started;
    m_preheatTask = started;
    Preheat preheat{started, {}};
    for (const QString &id : assetIDs) {
        const ImageRequestToken token;
        preheat.tokens.insert(id, token);
        m_preheatTokens.insert(id, token);
    }
    return preheat;
}

void WorkspaceDisplayController::stop(const std::optional<QString> &shown)
{
    // The display stops first, because its stop cancels the adopted tokens: a token adopted below
    // before this call would be cancelled at once.
    m_display.stop();
    if (m_preheatTask)
        m_preheatTask->cancel();
    for (auto entry = m_preheatTokens.cbegin(); entry != m_preheatTokens.cend(); ++entry) {
        if (shown && entry.key() == *shown && !entry.value().isCancelled())
            m_display.adopted.append(entry.value());
        else
            entry.value().cancel();
    }
    m_preheatTokens.clear();
}

std::optional<ImageRequestToken> WorkspaceDisplayController::preheatToken(const QString &assetID) const
{
    const auto found = m_preheatTokens.constFind(assetID);
    if (found == m_preheatTokens.cend())
        return std::nullopt;
    return *found;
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
    for (const ImageRequestToken &handedOver : std::as_const(adopted))
        handedOver.cancel();
    adopted.clear();
}
