#include "chrome/views/ShareMenu.h"

#include "export/service/ImageTransferService.h"
#include "platform/FileManager.h"
#include "workspace/WorkspaceStore.h"

ShareMenu::ShareMenu(WorkspaceStore &store, QWidget *owner, Anchor anchor)
    : QObject(owner)
    , m_store(&store)
    , m_owner(owner)
    , m_anchor(std::move(anchor))
{
    const QPointer<ShareMenu> self(this);
    store.presentShare = [self] {
        if (self)
            self->request();
    };
}

ShareMenu::~ShareMenu()
{
    delete m_menu;
}

void ShareMenu::request()
{
    // One menu at a time; the store itself refuses while it prepares files.
    if (!m_store || m_menu)
        return;
    const QPointer<ShareMenu> self(this);
    m_store->prepareShareItems([self](std::shared_ptr<TransferFiles> files) {
        if (self)
            self->present(std::move(files));
    });
}

void ShareMenu::present(std::shared_ptr<TransferFiles> files)
{
    keep(files);
    if (!m_owner || !m_owner->isVisible())
        return;
    auto *menu = new QMenu(m_owner);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("shareMenu"));
    menu->addAction(tr("Email…", "Share menu"), this, [this, files] { email(files); });
    menu->addAction(tr("Open With…", "Share menu"), this, [this, files] { openWith(files); });
    menu->addAction(tr("Show in File Manager"), this, [this, files] { showInFileManager(files); });
    m_menu = menu;
    menu->popup(m_anchor ? m_anchor() : m_owner->mapToGlobal(m_owner->rect().center()));
}

void ShareMenu::keep(std::shared_ptr<TransferFiles> files)
{
    m_kept.append(files);
    if (!m_store)
        return;
    const std::weak_ptr<TransferFiles> kept = files;
    m_store->clock().callAt(m_store->clock().now() + keepTime, this, [this, kept] {
        if (const std::shared_ptr<TransferFiles> files = kept.lock())
            m_kept.removeAll(files);
    });
}

void ShareMenu::email(const std::shared_ptr<TransferFiles> &files)
{
    if (!FileManager::emailFiles(files->urls()) && m_store)
        m_store->setErrorMessage(tr("The email program could not be started.", "Share failure"));
}

void ShareMenu::openWith(const std::shared_ptr<TransferFiles> &files)
{
    const QPointer<WorkspaceStore> store = m_store;
    for (const QUrl &url : files->urls()) {
        FileManager::openWith(url, [store](FileManager::OpenWithOutcome outcome) {
            if (outcome == FileManager::OpenWithOutcome::failed && store)
                store->setErrorMessage(tr("No application could open the image.", "Share failure"));
        });
    }
}

void ShareMenu::showInFileManager(const std::shared_ptr<TransferFiles> &files)
{
    FileManager::showItems(files->urls());
}
