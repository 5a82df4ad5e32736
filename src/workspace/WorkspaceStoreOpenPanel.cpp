// The open panel of a window and opening a recent item.

#include "workspace/WorkspaceStore.h"


void WorkspaceStore::setOpenPanel(std::unique_ptr<OpenPanel> panel)
{
    const bool wasShown = m_openPanel != nullptr;
    // Released after the field is cleared: a panel released inside its own
    // completion must find the store consistent.
    std::unique_ptr<OpenPanel> released = std::exchange(m_openPanel, std::move(panel));
    if (wasShown != (m_openPanel != nullptr)) {
        reportPresentation(QStringLiteral("open"), m_openPanel != nullptr);
        Q_EMIT openPanelChanged();
    }
}

void WorkspaceStore::presentOpenPanel(bool foldersOnly)
{
    if (!isIdle() || m_markup)
        return;
    if (m_openPanel) {
        m_openPanel->bringToFront();
        return;
    }
    if (!makeOpenPanel)
        return;
    std::unique_ptr<OpenPanel> panel = makeOpenPanel(OpenPanel::Options::forOpening(foldersOnly));
    if (!panel)
        return;
    OpenPanel *shown = panel.get();
    setOpenPanel(std::move(panel));
    shown->show([store = QPointer(this), foldersOnly](const std::optional<QList<QUrl>> &chosen) {
        // Copies: releasing the panel releases this closure.
        const std::optional<QList<QUrl>> urls = chosen;
        const QPointer<WorkspaceStore> owner = store;
        const OpenSource source = foldersOnly ? OpenSource::folderPanel : OpenSource::filePanel;
        if (!owner)
            return;
        owner->setOpenPanel(nullptr);
        if (!urls || !owner)
            return;
        owner->m_open.finderBatch().clear();
        owner->open(*urls, false, source);
    });
}

void WorkspaceStore::openRecentItem(const QUrl &url)
{
    if (!isIdle() || m_markup || m_open.task())
        return;
    if (revealRecentItem) {
        revealRecentItem(url);
        return;
    }
    m_open.finderBatch().clear();
    open({url}, false, OpenSource::recent);
}
